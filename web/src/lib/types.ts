/** The product info record, members as the native side sends them. */
export interface ProductInfo {
  id: string;
  brand: string;
  base: string;
  color: string;
  emoji: string;
  tagline: string;
  scheme: string;
  packaged: boolean;
  version: string;
}

/** A followed title as the native watchlist sends it. */
export interface WatchItem {
  tmdbId: number;
  type: string;
  title: string;
  poster: string | null;
  year: string | null;
  rating: number | null;
  seasons: number | null;
  nextEpName: string | null;
  nextAirDate: string | null;
  nextSeason: number | null;
  nextEpisode: number | null;
  lastAirDate: string | null;
  status: string | null;
  lastChecked: number | null;
  addedAt: number;
}

/** The fields of a title details record that following a title needs. */
export interface TitleDetails {
  id: number;
  type: string;
  title: string;
  poster: string | null;
  year: string | null;
  rating: number | null;
  [more: string]: unknown;
}

export interface CachedResult<T> {
  data: T;
  source: "live" | "cache" | "stale";
  fetchedAt: number;
}

export type Settings = Record<string, string>;
