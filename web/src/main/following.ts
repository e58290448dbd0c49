// The Following screen's status line for one watchlist row.
import { daysUntil, relativeDay } from "../lib/dates";
import { present } from "../lib/titles";
import type { WatchItem } from "../lib/types";

export interface StatusLine {
  text: string;
  tone: "next" | "muted";
}

export function statusLine(item: WatchItem, now: Date = new Date()): StatusLine {
  // A film has no episodes, whatever a stored row says.
  if (item.type !== "tv") return { text: "On your list", tone: "muted" };
  if (item.nextAirDate) {
    const when = relativeDay(daysUntil(item.nextAirDate, now));
    return {
      text: `S${item.nextSeason}E${item.nextEpisode} “${item.nextEpName ?? ""}” · ${when} (${item.nextAirDate})`,
      tone: "next",
    };
  }
  let text = item.status || "No upcoming episode announced";
  if (present(item.seasons)) text += ` · ${item.seasons} seasons`;
  if (item.lastAirDate) text += ` · last aired ${item.lastAirDate}`;
  return { text, tone: "muted" };
}

/** "TV · 2019" beside the title. */
export function rowKind(item: WatchItem): string {
  return (item.type === "tv" ? "TV" : "Movie") + (present(item.year) ? ` · ${item.year}` : "");
}
