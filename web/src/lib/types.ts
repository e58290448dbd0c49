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

/** One title of the service's lists (trending, picks, search, similar). */
export interface TitleCard {
  id: number;
  type: string;
  title: string;
  year?: string | number | null;
  rating?: number | string | null;
  poster?: string | null;
}

export interface Episode {
  name?: string | null;
  air_date?: string | null;
}

export interface Providers {
  stream?: { name: string; logo?: string | null }[];
  rent?: string[];
  link?: string | null;
}

/** A title details record as `title_details` answers it. */
export interface TitleDetails extends TitleCard {
  genres?: string[];
  runtime?: number | null;
  seasons?: number | null;
  overview?: string | null;
  nextEpisode?: Episode | null;
  lastEpisode?: Episode | null;
  providers?: Providers | null;
  inWatchlist?: boolean;
}

/** The service's list answers carry their titles in `results`. */
export interface ResultList<T> {
  results?: T[];
}

export interface CachedResult<T> {
  data: T;
  source: "live" | "cache" | "stale";
  fetchedAt: number;
}

export type Settings = Record<string, string>;

/** The catalogue service's parts as `duskreel-service show` prints them (paths of key files only). */
export interface ServiceFields {
  catalogue: "demo" | "tmdb";
  tmdbTokenFile: string;
  tmdbRegion: string;
  tmdbLanguage: string;
  web: "none" | "searxng";
  searxngUrl: string;
  assistant: "demo" | "openai";
  openaiUrl: string;
  openaiModel: string;
  openaiKeyFile: string;
}

/** Either no service program beside the application, or its parts and whether it runs from here. */
export type ServiceParts = { installed: false } | ({ installed: true; startedHere: boolean } & ServiceFields);

export interface SetupOutcome {
  ok: boolean;
  checks: { ok: boolean; text: string }[];
  text: string;
}
