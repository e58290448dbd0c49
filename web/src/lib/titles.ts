// How titles read on the screens: facts lines, where-to-watch text and the facts for questions.
import { bingUrl } from "./api";
import type { Providers, TitleCard, TitleDetails } from "./types";

/** How the texts name the where-to-watch region (the service's about answer says). */
export interface RegionWords {
  regionName: string;
  regionAdjective: string;
}

const US: RegionWords = { regionName: "the US", regionAdjective: "US" };

/** A value the service sent that should be shown: not missing, not empty, not zero. */
export function present<T>(value: T | null | undefined | "" | 0): value is T {
  return value !== null && value !== undefined && value !== "" && value !== 0;
}

export function titleRoute(type: string, id: number | string): string {
  return `/title?type=${type}&id=${id}`;
}

/** "TV · 2024 · ★ 8.1" under a poster. */
export function cardFacts(card: Pick<TitleCard, "type" | "year" | "rating">): string {
  let text = card.type === "tv" ? "TV" : "Movie";
  if (present(card.year)) text += ` · ${card.year}`;
  if (present(card.rating)) text += ` · ★ ${card.rating}`;
  return text;
}

/** "TV show · 2019 · 48 min · 3 seasons" above a title's heading. */
export function heroFacts(d: TitleDetails): string {
  let text = d.type === "tv" ? "TV show" : "Movie";
  if (present(d.year)) text += ` · ${d.year}`;
  if (present(d.runtime)) text += ` · ${d.runtime} min`;
  if (present(d.seasons)) text += ` · ${d.seasons} seasons`;
  return text;
}

const FIRST_RENTS = 3;

function streams(p: Providers | null | undefined) {
  return Array.isArray(p?.stream) ? p.stream : [];
}

function rents(p: Providers | null | undefined): string[] {
  return Array.isArray(p?.rent) ? p.rent.slice(0, FIRST_RENTS) : [];
}

export function streamProviders(d: TitleDetails) {
  return streams(d.providers);
}

/** The line shown when nothing streams the title. */
export function notStreamingLine(d: TitleDetails, region: RegionWords = US): string {
  const rent = rents(d.providers);
  return `Not streaming in ${region.regionName} right now` + (rent.length ? " · rent on " + rent.join(", ") : "") + ".";
}

/** Where a provider button leads: the where-to-watch page, else a plain web search. */
export function providerUrl(d: TitleDetails, provider: string): string {
  const link = d.providers?.link;
  return link ? link : bingUrl(`watch ${d.title} on ${provider}`, false);
}

/** What the follow button was asked to do, for the note when that is refused: "follow Severance". */
export function followWhat(d: Pick<TitleDetails, "type" | "title">, follow: boolean): string {
  if (!follow) return `unfollow ${d.title}`;
  return d.type === "tv" ? `follow ${d.title}` : `add ${d.title} to your list`;
}

/** The questions offered before anything is asked. */
export function askStarters(d: TitleDetails): string[] {
  return [
    "Is it worth watching?",
    d.type === "tv" ? "Will there be another season?" : "Ending explained (spoiler-free)",
    "Something similar",
    "Who is it for?",
  ];
}

function episodeFact(d: TitleDetails): string {
  if (d.nextEpisode) return `next episode "${d.nextEpisode.name ?? ""}" airs ${d.nextEpisode.air_date ?? ""}`;
  if (d.lastEpisode) return `last episode "${d.lastEpisode.name ?? ""}" aired ${d.lastEpisode.air_date ?? ""}`;
  return "";
}

function streamingFact(d: TitleDetails, region: RegionWords): string {
  const names = streams(d.providers).map((p) => p.name);
  if (names.length) return `streaming in ${region.regionName} on ` + names.join(", ");
  const rent = rents(d.providers);
  return (
    `not on a ${region.regionAdjective} streaming subscription right now` +
    (rent.length ? " (rent: " + rent.join(", ") + ")" : "")
  );
}

/** What the assistant is told about the title, one text. */
export function titleFacts(d: TitleDetails, region: RegionWords = US): string {
  const genres = Array.isArray(d.genres) ? d.genres : [];
  return [
    d.type === "tv" ? "TV show" : "Movie",
    present(d.year) ? `year ${d.year}` : "",
    present(d.rating) ? `TMDB rating ${d.rating}` : "",
    genres.length ? "genres: " + genres.join(", ") : "",
    present(d.runtime) ? `${d.runtime} min` : "",
    present(d.seasons) ? `${d.seasons} seasons` : "",
    episodeFact(d),
    streamingFact(d, region),
    "overview: " + (d.overview ?? ""),
  ]
    .filter((part) => part !== "")
    .join("; ");
}
