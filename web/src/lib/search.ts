// The search box's and the web results panel's rules, kept apart from the markup.
import { fromTheWeb } from "./catalogue-about";

/** One catalogue suggestion as the service sends it. */
export interface SiteSuggestion {
  name: string;
  detail?: string | null;
  thumb?: string | null;
  target: string;
  kind?: string | null;
}

/** What the service answers for a typed text. */
export interface SuggestAnswer {
  site: SiteSuggestion[];
  brand: { name: string; annotation: string } | null;
  query: string;
  web: string[];
}

export type Row =
  | { kind: "site"; label: string; detail: string; thumb: string; target: string; suggestion: SiteSuggestion }
  | { kind: "brand"; label: string; detail: string; text: string }
  | { kind: "web"; label: string; text: string };

export const MAX_SITE_ROWS = 5;
export const WEB_ROWS_WITH_SITE = 4;
export const WEB_ROWS_ALONE = 6;
/** Below this many characters nothing is suggested. */
export const MIN_SUGGEST_CHARS = 2;
export const SUGGEST_DELAY_MS = 150;
/** Long enough for a click on a row to land before the dropdown goes. */
export const BLUR_CLOSE_MS = 120;
export const AUTOFOCUS_DELAY_MS = 30;

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null;
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

function readSite(value: unknown): SiteSuggestion | null {
  if (!isObject(value) || typeof value.name !== "string") return null;
  return {
    name: value.name,
    detail: textOf(value.detail),
    thumb: textOf(value.thumb),
    target: textOf(value.target),
    kind: textOf(value.kind),
  };
}

/** The suggestion answer with every member in its expected shape; malformed entries are left out. */
export function readSuggestions(data: unknown): SuggestAnswer {
  const answer = isObject(data) ? data : {};
  const site = Array.isArray(answer.site) ? answer.site.map(readSite).filter((s) => s !== null) : [];
  const brand = isObject(answer.brand)
    ? { name: textOf(answer.brand.name), annotation: textOf(answer.brand.annotation) }
    : null;
  const web = Array.isArray(answer.web) ? answer.web.filter((w): w is string => typeof w === "string") : [];
  return { site, brand, query: textOf(answer.query), web };
}

function uniqueByName(site: SiteSuggestion[]): SiteSuggestion[] {
  const seen = new Set<string>();
  return site.filter((s) => {
    const key = s.name.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The dropdown's rows: site rows, else the brand row, then web rows. */
export function buildRows(answer: SuggestAnswer | null): Row[] {
  if (!answer) return [];
  const site: Row[] = uniqueByName(answer.site)
    .slice(0, MAX_SITE_ROWS)
    .map((s) => ({
      kind: "site",
      label: s.name,
      detail: s.detail ?? "",
      thumb: s.thumb ?? "",
      target: s.target,
      suggestion: s,
    }));
  const lead: Row[] =
    site.length === 0 && answer.brand
      ? [{ kind: "brand", label: answer.brand.name, detail: answer.brand.annotation, text: answer.query }]
      : site;
  const web: Row[] = answer.web
    .slice(0, site.length > 0 ? WEB_ROWS_WITH_SITE : WEB_ROWS_ALONE)
    .map((w) => ({ kind: "web", label: w, text: w }));
  return [...lead, ...web];
}

/** A run of rows of one kind, with the title shown above it (none for the brand row). */
export interface Section {
  title: string;
  rows: { row: Row; index: number }[];
}

/** `webSource`: where the web rows come from, as the service names it (none: not named). */
export function sectionsOf(rows: Row[], brand: string, webSource: string | null = "Bing"): Section[] {
  const sections: Section[] = [];
  rows.forEach((row, index) => {
    const last = sections[sections.length - 1];
    if (last && last.rows[0].row.kind === row.kind) last.rows.push({ row, index });
    else sections.push({ title: sectionTitle(row, brand, webSource), rows: [{ row, index }] });
  });
  return sections;
}

function sectionTitle(row: Row, brand: string, webSource: string | null): string {
  if (row.kind === "site") return `From ${brand}`;
  if (row.kind === "web") return fromTheWeb(webSource);
  return "";
}

/** The state of the dropdown that the keys act on. */
export interface KeyState {
  rows: readonly Row[];
  active: number;
  open: boolean;
}

export type KeyAction = { type: "none" } | { type: "choose"; row: Row } | { type: "submit" };

export interface KeyOutcome {
  active: number;
  open: boolean;
  action: KeyAction;
  /** Whether the key's default action in the field is suppressed. */
  prevent: boolean;
}

const NONE: KeyAction = { type: "none" };

/** What a key in the field does to the dropdown, and what it asks the box to do. */
export function onKey(state: KeyState, key: string): KeyOutcome {
  const { rows, active, open } = state;
  const unchanged = { active, open, action: NONE, prevent: false };
  const listed = open && rows.length > 0;
  if (!listed) return key === "Enter" ? { ...unchanged, action: { type: "submit" } } : unchanged;
  const count = rows.length;
  switch (key) {
    case "Escape":
      return { ...unchanged, open: false };
    case "ArrowDown":
      return { ...unchanged, active: (active + 1) % count, prevent: true };
    case "ArrowUp":
      return { ...unchanged, active: active <= 0 ? count - 1 : active - 1, prevent: true };
    case "Enter": {
      const row = active >= 0 && active < count ? rows[active] : null;
      return { ...unchanged, action: row ? { type: "choose", row } : { type: "submit" }, prevent: true };
    }
    default:
      return unchanged;
  }
}

export interface WebResult {
  title: string;
  snippet: string;
  link: string;
  source: string;
  thumbnail: string;
}

export interface WebAnswer {
  sponsored: WebResult[];
  results: WebResult[];
  related: string[];
}

function readResult(value: unknown): WebResult | null {
  if (!isObject(value)) return null;
  return {
    title: textOf(value.title),
    snippet: textOf(value.snippet),
    link: textOf(value.link),
    source: textOf(value.source),
    thumbnail: textOf(value.thumbnail),
  };
}

function readResults(value: unknown): WebResult[] {
  return Array.isArray(value) ? value.map(readResult).filter((r) => r !== null) : [];
}

/** The web results answer with every member in its expected shape. */
export function readWebAnswer(data: unknown): WebAnswer {
  const answer = isObject(data) ? data : {};
  return {
    sponsored: readResults(answer.sponsored),
    results: readResults(answer.results),
    related: Array.isArray(answer.related) ? answer.related.filter((r): r is string => typeof r === "string") : [],
  };
}

/** The source line of a result: its own source, else its link's host without a leading "www.". */
export function sourceOf(result: Pick<WebResult, "source" | "link">): string {
  if (result.source) return result.source;
  try {
    return new URL(result.link).hostname.replace(/^www\./, "");
  } catch {
    return "";
  }
}

/** The `type` and `id` a site suggestion's target points at, e.g. "/title?type=tv&id=1". */
export function targetTitle(target: string): { type: string; id: string } {
  const at = target.indexOf("?");
  const params = new URLSearchParams(at < 0 ? "" : target.slice(at + 1));
  return { type: params.get("type") ?? "", id: params.get("id") ?? "" };
}

/** The title route of a site suggestion; its values are encoded so that they stay one parameter each. */
export function targetRoute(target: string): string {
  const { type, id } = targetTitle(target);
  return `/title?type=${encodeURIComponent(type)}&id=${encodeURIComponent(id)}`;
}

export const webRoute = (text: string): string => "/web?q=" + encodeURIComponent(text);
