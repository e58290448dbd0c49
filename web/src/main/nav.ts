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

/** The one screen a route shows, with what it takes from the route; unknown paths show Tonight. */
export type Screen =
  | { name: "find"; q: string }
  | { name: "title"; kind: string; id: number }
  | { name: "web"; q: string }
  | { name: "watchlist" | "trending" | "settings" | "extension" | "webapp" }
  | { name: "tonight"; nudge: boolean };

const PLAIN = ["/watchlist", "/trending", "/settings", "/extension", "/webapp"] as const;

export function screenFor(path: string, params: Record<string, string>): Screen {
  switch (path) {
    case "/find":
      return { name: "find", q: params.q ?? "" };
    case "/title":
      return { name: "title", kind: params.type ?? "movie", id: Number(params.id) };
    case "/web":
      return { name: "web", q: params.q ?? "" };
  }
  const plain = PLAIN.find((p) => p === path);
  if (plain) return { name: plain.slice(1) as "watchlist" };
  return { name: "tonight", nudge: path === "/tonight" };
}

/**
 * Screens are made afresh when this changes: another screen or other parameters. Nudge mode is
 * left out, so "/" and "/tonight" share one Tonight screen.
 */
export function screenKey(screen: Screen): string {
  if (screen.name === "tonight") return "tonight";
  return JSON.stringify(screen);
}
