// Hash routes: "#/title?type=tv&id=5" → { path: "/title", params: { type: "tv", id: "5" } }.

export interface Route {
  path: string;
  params: Record<string, string>;
}

export function parseRoute(hash: string): Route {
  let text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (text === "") text = "/";
  const [rawPath, query = ""] = text.split("?");
  let path = ("/" + rawPath.replace(/^\/+/, "")).replace(/\/+$/, "");
  if (path === "") path = "/";
  const params: Record<string, string> = {};
  for (const [key, value] of new URLSearchParams(query)) {
    if (!(key in params)) params[key] = value;
  }
  return { path, params };
}

/** The location hash for a route text: "#" is added unless it is there. */
export function hashFor(route: string): string {
  return route.startsWith("#") ? route : "#" + route;
}

type HashWindow = Pick<Window, "addEventListener" | "removeEventListener"> & {
  location: Pick<Location, "hash">;
};

/** The page's route state; it follows the location hash. */
export class Router {
  route: Route = $state({ path: "/", params: {} });
  #win: HashWindow;
  #onHash = () => this.sync();

  constructor(win: HashWindow) {
    this.#win = win;
  }

  /** Reads the current hash and follows every later change. */
  start(): () => void {
    this.sync();
    this.#win.addEventListener("hashchange", this.#onHash);
    return () => this.#win.removeEventListener("hashchange", this.#onHash);
  }

  sync(): void {
    this.route = parseRoute(this.#win.location.hash);
  }

  /** Sends the page to a route, taken at once (the hash change event comes later). */
  navigate = (route: string): void => {
    this.#win.location.hash = hashFor(route);
    this.sync();
  };
}
