import { daysUntil } from "../lib/dates";
import type { WatchItem } from "../lib/types";

export const MAX_ROWS = 3;

/** Followed series with a next episode today or later, in the order given, at most three. */
export function upcoming(items: WatchItem[], now: Date = new Date()): WatchItem[] {
  return items
    .filter((item) => {
      const days = daysUntil(item.nextAirDate, now);
      return !!item.nextAirDate && days !== null && days >= 0;
    })
    .slice(0, MAX_ROWS);
}

export interface Countdown {
  value: string;
  unit: string;
}

export function countdown(days: number | null): Countdown {
  const n = days ?? 0;
  if (n === 0) return { value: "tonight", unit: "" };
  return { value: String(n), unit: n === 1 ? "day" : "days" };
}

export function titleRoute(item: Pick<WatchItem, "type" | "tmdbId">): string {
  return `/title?type=${item.type}&id=${item.tmdbId}`;
}
