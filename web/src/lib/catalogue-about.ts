// What the service says of its catalogue and web results (its about answer, through the native
// side), and the texts that name them. With the defaults — the US, Bing — every text reads as it
// always has.
import type { WatchItem } from "./types";

/** A switch of catalogue, told once: the titles followed in `from` are kept, not updated. */
export interface CatalogueNotice {
  from: string;
  to: string;
  kept: number;
}

export interface About {
  /** The catalogue the followed titles come from now; "" before the service named one. */
  catalogue: string;
  region: string;
  /** The region as the texts say it after "in": "the US". */
  regionName: string;
  /** The region before "streaming subscription": "US". */
  regionAdjective: string;
  /** One small line crediting the where-to-watch data, or null. */
  attribution: string | null;
  /** Where the web results come from ("Bing"), or null when there are none. */
  webSource: string | null;
  /** Titles followed in other catalogues, kept. */
  kept: number;
  notice: CatalogueNotice | null;
}

/** A title kept from another catalogue, as `watchlist_kept` answers it. */
export type KeptItem = WatchItem & { catalogue: string };

export const DEFAULT_ABOUT: Readonly<About> = Object.freeze({
  catalogue: "",
  region: "US",
  regionName: "the US",
  regionAdjective: "US",
  attribution: null,
  webSource: "Bing",
  kept: 0,
  notice: null,
});

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const textOrNull = (v: unknown, fallback: string | null) =>
  v === null ? null : typeof v === "string" && v.trim() !== "" ? v : fallback;
const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : 0);

function readNotice(v: unknown): CatalogueNotice | null {
  if (!isObject(v) || typeof v.from !== "string" || typeof v.to !== "string" || v.from === "") return null;
  return { from: v.from, to: v.to, kept: count(v.kept) };
}

/**
 * The `catalogue_about` answer, member by member: what is missing or malformed keeps its default,
 * so a service that says nothing of itself reads like the one the texts were written for. The
 * region's words come with its code: a code without words is named by itself.
 */
export function readAbout(answer: unknown): About {
  const state = isObject(answer) ? answer : {};
  const about = isObject(state.about) ? state.about : {};
  const region = text(about.region, DEFAULT_ABOUT.region);
  const sameRegion = region === DEFAULT_ABOUT.region;
  return {
    catalogue: typeof state.catalogue === "string" ? state.catalogue : "",
    region,
    regionName: text(about.regionName, sameRegion ? DEFAULT_ABOUT.regionName : region),
    regionAdjective: text(about.regionAdjective, sameRegion ? DEFAULT_ABOUT.regionAdjective : region),
    attribution: textOrNull(about.attribution, null),
    webSource: "webSource" in about ? textOrNull(about.webSource, DEFAULT_ABOUT.webSource) : DEFAULT_ABOUT.webSource,
    kept: count(state.kept),
    notice: readNotice(state.notice),
  };
}

// --- the texts that name the web results' source ---

/** Above web rows and web results: "From the web · Bing". */
export function fromTheWeb(source: string | null): string {
  return source ? `From the web · ${source}` : "From the web";
}

/** The search box's footer. */
export function searchFooter(source: string | null, brand: string): string {
  return `One search, two worlds — ${source ? `${source} results` : "web results"} open right inside ${brand}`;
}

/** The web screen before a query. */
export function webScreenHint(source: string | null): string {
  return `${source ? `${source} results` : "Web results"} render right here — titles you pick open on Duskreel.`;
}

/** Above the Ask box's search chips. */
export function askSearchesLine(source: string | null): string {
  return source ? `Search suggestions from ${source}` : "Search suggestions";
}

/** The Ask box's web results button's tooltip. */
export function askWebTooltip(source: string | null, brand: string): string {
  return `${source ? `${source} web results` : "Web results"}, inside ${brand}`;
}

/** The Ask box's closing line. */
export function askClosingLine(source: string | null, brand: string): string {
  return `Answers by ${brand}. Web results and suggestions${source ? ` from ${source}` : ""} open inside the app.`;
}

// --- a switch of catalogue ---

const CATALOGUE_NAMES: Record<string, string> = {
  demo: "the demo catalogue",
  tmdb: "The Movie Database (TMDB)",
};

/** A catalogue as a sentence names it: "the demo catalogue", "The Movie Database (TMDB)". */
export function catalogueName(name: string): string {
  return CATALOGUE_NAMES[name] ?? `the “${name}” catalogue`;
}

const titles = (n: number) => (n === 1 ? "1 title" : `${n.toLocaleString("en-US")} titles`);

/** The notice of a switch: a heading and what it means for the titles followed before. */
export function noticeTexts(notice: CatalogueNotice): { heading: string; body: string } {
  const from = catalogueName(notice.from);
  const to = catalogueName(notice.to);
  const heading = `Titles now come from ${to}`;
  const body =
    notice.kept > 0
      ? `The catalogue service switched from ${from}. The ${titles(notice.kept)} you followed there ` +
        `${notice.kept === 1 ? "is" : "are"} kept in Following, but not updated while ${to} is in use.`
      : `The catalogue service switched from ${from}. Nothing you followed came from there.`;
  return { heading, body };
}

/** The heading of the titles kept from one catalogue on the Following screen. */
export function keptHeading(catalogue: string): string {
  return `Kept from ${catalogueName(catalogue)}`;
}

/** What a kept title's row says instead of its next episode. */
export function keptLine(current: string): string {
  return current ? `Not updated while ${catalogueName(current)} is in use` : "Not updated";
}
