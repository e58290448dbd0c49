export interface NavEntry {
  label: string;
  route: string;
}

export const NAV: NavEntry[] = [
  { label: "Tonight", route: "/" },
  { label: "Trending", route: "/trending" },
  { label: "Following", route: "/watchlist" },
  { label: "Search", route: "/web" },
  { label: "Extension", route: "/extension" },
  { label: "Settings", route: "/settings" },
];

const TONIGHT_PATHS = ["/", "/tonight", "/find", "/title"];

export function isCurrent(entry: NavEntry, path: string): boolean {
  if (entry.route === "/") return TONIGHT_PATHS.includes(path);
  if (entry.route === "/web") return path === "/web";
  return path.startsWith(entry.route);
}

export function navLabel(entry: NavEntry, followed: number): string {
  return entry.route === "/watchlist" && followed > 0 ? `${entry.label}· ${followed}` : entry.label;
}

export type ScreenName =
  | "find"
  | "title"
  | "watchlist"
  | "trending"
  | "web"
  | "settings"
  | "extension"
  | "webapp"
  | "tonight";

export interface Screen {
  name: ScreenName;
  props: Record<string, string | number | boolean>;
}

/** The one screen a route shows; unknown paths fall back to Tonight. */
export function screenFor(path: string, params: Record<string, string>): Screen {
  switch (path) {
    case "/find":
      return { name: "find", props: { q: params.q ?? "" } };
    case "/title":
      return { name: "title", props: { kind: params.type ?? "movie", id: Number(params.id) } };
    case "/web":
      return { name: "web", props: { q: params.q ?? "" } };
    case "/watchlist":
    case "/trending":
    case "/settings":
    case "/extension":
    case "/webapp":
      return { name: path.slice(1) as ScreenName, props: {} };
    default:
      return { name: "tonight", props: { nudge: path === "/tonight" } };
  }
}
