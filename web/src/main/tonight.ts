// The Tonight screen's rules: moods, how many picks show, and the up-next cards.
import type { Api } from "../lib/api";
import { daysUntil, relativeDay } from "../lib/dates";
import type { TitleCard, WatchItem } from "../lib/types";

export const MOODS = [
  { id: "laugh", label: "😂 Laugh" },
  { id: "thrill", label: "😱 Thrill" },
  { id: "feelgood", label: "🥰 Feel-good" },
  { id: "epic", label: "⚔️ Epic" },
  { id: "family", label: "👨👩👧 Family" },
  { id: "drama", label: "🎭 Drama" },
] as const;

export const KINDS = [
  { id: "movie", label: "Movies" },
  { id: "tv", label: "Shows" },
] as const;

/** The choice the screen opens with. */
export const START_MOOD = "feelgood";
export const START_KIND = "movie";

/** Asks for the picks the screen opens with, so that they are on their way while the page sets up. */
export function askStartPicks(api: Api): void {
  api.catalogue.picks(START_MOOD, START_KIND).catch(() => {}); // the screen's own ask reports it
}

const NUDGE_PICKS = 3;
const PICKS = 12;
const UP_NEXT = 6;
export const TRENDING_RANKED = 5;

/** The picks shown, and whether "More picks →" leads to the rest. */
export function visiblePicks(picks: TitleCard[], nudge: boolean): { shown: TitleCard[]; more: boolean } {
  const limit = nudge ? NUDGE_PICKS : PICKS;
  return { shown: picks.slice(0, limit), more: nudge && picks.length > NUDGE_PICKS };
}

export interface UpNextCard {
  card: TitleCard;
  next: string;
}

/** Followed titles with a next air date, in the order given, as poster cards with their episode line. */
export function upNextCards(items: WatchItem[], now: Date = new Date()): UpNextCard[] {
  return items
    .filter((item) => !!item.nextAirDate)
    .slice(0, UP_NEXT)
    .map((item) => ({
      card: { id: item.tmdbId, type: item.type, title: item.title, year: item.year, rating: item.rating, poster: item.poster },
      next: `S${item.nextSeason}E${item.nextEpisode} · ${relativeDay(daysUntil(item.nextAirDate, now))}`,
    }));
}

/** "#1 this weekend" for the first five trending titles. */
export function trendingRank(index: number): string {
  return index < TRENDING_RANKED ? `#${index + 1} this weekend` : "";
}
