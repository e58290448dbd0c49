// Rules of the browser-extension link that need no state: profile keys, the
// connected test, tokens, the saved items sent to the service and recent titles.
import type { CommandArgs } from "./native.gen";
import type { WatchItem } from "./types";

export type BrowserKind = CommandArgs["browser_open"]["browser"];
// Every kind the native side knows, and only those: the compiler holds it to the command table.
const BROWSER_KINDS = { chrome: true, edge: true } satisfies Record<BrowserKind, true>;

export function isBrowserKind(value: unknown): value is BrowserKind {
  return typeof value === "string" && Object.hasOwn(BROWSER_KINDS, value);
}

export interface BrowserProfile {
  browser: BrowserKind;
  dir: string;
  name: string;
  hasExt: boolean;
  installedAt: number;
}

export interface BrowserStatus {
  chrome: boolean;
  edge: boolean;
  profiles: BrowserProfile[];
}

/** A title opened from the address bar, as the service reports it. */
export interface RecentTitle {
  title: string;
  path: string;
  image: string;
  at: number;
}

/** One saved item as the service lists it in the address bar. */
export interface SavedItem {
  title: string;
  path: string;
  sub: string;
  image: string;
  kind: "follow";
}

/** A reinstall within this window still counts as the same install. */
export const SAME_INSTALL_MS = 600_000;

export const TOKEN_BYTES = 16;
const TOKEN_RE = /^[0-9a-f]{32}/;
const LINK_HASH_PREFIXES = ["#/link?t=", "#/link/?t="];

export function profileKey(p: Pick<BrowserProfile, "browser" | "dir" | "installedAt">): string {
  return `${p.browser}|${p.dir}|${p.installedAt}`;
}

/** Connected: linked, and a stored key names this browser and folder with about the same install time. */
export function isConnected(profile: BrowserProfile, token: string, keys: readonly string[]): boolean {
  if (!token) return false;
  const prefix = `${profile.browser}|${profile.dir}|`;
  return keys.some((key) => {
    if (!key.startsWith(prefix)) return false;
    const rest = key.slice(prefix.length);
    if (!/^-?\d+$/.test(rest)) return false;
    return Math.abs(Number(rest) - profile.installedAt) < SAME_INSTALL_MS;
  });
}

/** The stored keys with this profile's older keys (and its bare key) replaced by its current one. */
export function withProfileKey(keys: readonly string[], profile: BrowserProfile): string[] {
  const prefix = `${profile.browser}|${profile.dir}|`;
  const bare = `${profile.browser}|${profile.dir}`;
  return [...keys.filter((k) => !k.startsWith(prefix) && k !== bare), profileKey(profile)];
}

/** The stored profile list; anything but a JSON array counts as empty, non-texts are dropped. */
export function parseProfileKeys(stored: string | undefined): string[] {
  try {
    const value: unknown = JSON.parse(stored ?? "[]");
    return Array.isArray(value) ? value.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return [];
  }
}

export type RandomFill = (bytes: Uint8Array) => Uint8Array;

/** A new link token: 16 bytes of the platform's cryptographic random source as 32 hex digits. */
export function newToken(fill: RandomFill = (b) => crypto.getRandomValues(b)): string {
  const bytes = fill(new Uint8Array(TOKEN_BYTES));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The token carried by "#/link?t=…" (the first 32 characters), or null. */
export function tokenFromHash(hash: string): string | null {
  for (const prefix of LINK_HASH_PREFIXES) {
    if (!hash.startsWith(prefix)) continue;
    const match = TOKEN_RE.exec(hash.slice(prefix.length));
    return match ? match[0] : null;
  }
  return null;
}

export function browserName(browser: string): string {
  return browser === "chrome" ? "Chrome" : "Edge";
}

export function profileLabel(p: Pick<BrowserProfile, "browser" | "name">): string {
  return `${browserName(p.browser)} · ${p.name}`;
}

export function linkPageUrl(base: string, token: string, source: string): string {
  return `${base}/link?t=${token}&src=${encodeURIComponent(source)}`;
}

export function titlePath(type: string, id: number | string): string {
  return `/title?type=${type}&id=${id}`;
}

/** A followed title as the address bar shows it. */
export function savedItem(item: WatchItem): SavedItem {
  let sub = "Following";
  if (item.nextAirDate && item.nextSeason != null) sub += ` · S${item.nextSeason}E${item.nextEpisode ?? ""} ${item.nextAirDate}`;
  else if (item.year) sub += ` · ${item.year}`;
  return { title: item.title, path: titlePath(item.type, item.tmdbId), sub, image: item.poster ?? "", kind: "follow" };
}

/** "just now", "{n} min ago", "{n} h ago" or "{n} d ago". */
export function relativeTime(at: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86_400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86_400)} d ago`;
}

const text = (v: unknown, fallback = "") => (typeof v === "string" ? v : fallback);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object";

/** `browser_status` as the page uses it; malformed entries are dropped, not trusted. */
export function readStatus(value: unknown): BrowserStatus {
  const v = isObject(value) ? value : {};
  const profiles = (Array.isArray(v.profiles) ? v.profiles : [])
    .filter(isObject)
    .filter((p) => isBrowserKind(p.browser) && typeof p.dir === "string")
    .map((p) => ({
      browser: p.browser as BrowserKind,
      dir: p.dir as string,
      name: text(p.name, p.dir as string),
      hasExt: p.hasExt === true,
      installedAt: num(p.installedAt),
    }));
  return { chrome: v.chrome === true, edge: v.edge === true, profiles };
}

/** The service's recent titles: well-formed entries only, one per path, in the order received. */
export function readRecent(value: unknown): RecentTitle[] {
  const seen = new Set<string>();
  const out: RecentTitle[] = [];
  for (const r of Array.isArray(value) ? value : []) {
    if (!isObject(r) || typeof r.path !== "string" || seen.has(r.path)) continue;
    seen.add(r.path);
    out.push({ title: text(r.title), path: r.path, image: text(r.image), at: num(r.at) });
  }
  return out;
}
