// Stand-ins for the outside of the panels: the service's own endpoints and the window the link state watches.
import { vi } from "vitest";
import { fakeNative, INFO, type Handlers } from "./helpers";
import { LinkState } from "../src/lib/link.svelte";
import { savedItem, type BrowserProfile } from "../src/lib/link-rules";

export interface ServiceAnswer {
  status?: number;
  body?: unknown;
  /** A raw body instead of JSON. */
  text?: string;
  /** The request fails as a dropped connection does. */
  fail?: boolean;
  /** A body sent in these network chunks. */
  chunks?: (string | Uint8Array)[];
  /** After the chunks the connection drops. */
  dropAfterChunks?: boolean;
  /** The body waits for this before it ends. */
  hold?: Promise<void>;
}

const bytes = (c: string | Uint8Array) => (typeof c === "string" ? new TextEncoder().encode(c) : c);

/** A body that arrives in pieces, as the network hands them over. */
export function chunkedBody(answer: ServiceAnswer): ReadableStream<Uint8Array> {
  const chunks = [...(answer.chunks ?? [])];
  return new ReadableStream({
    async pull(controller) {
      const next = chunks.shift();
      if (next !== undefined) return controller.enqueue(bytes(next));
      await answer.hold;
      if (answer.dropAfterChunks) controller.error(new TypeError("network error"));
      else controller.close();
    },
  });
}

export type Route = (body: Record<string, unknown>) => ServiceAnswer | Promise<ServiceAnswer>;

export interface Sent {
  method: string;
  path: string;
  body: Record<string, unknown> | null;
}

/** The service's direct endpoints: answers from a table of routes, every request recorded. */
export function fakeService(routes: Record<string, Route> = {}) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const u = new URL(String(url));
    const method = init?.method ?? "GET";
    const body = init?.body ? JSON.parse(String(init.body)) : null;
    sent.push({ method, path: u.pathname + u.search, body });
    const route = routes[`${method} ${u.pathname}`];
    if (!route) return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
    const answer = await route(body ?? {});
    if (answer.fail) throw new TypeError("Failed to fetch");
    if (answer.chunks) return new Response(chunkedBody(answer), { status: answer.status ?? 200 });
    const text = answer.text ?? JSON.stringify(answer.body ?? {});
    return new Response(text, { status: answer.status ?? 200 });
  });
  return {
    fetch: fetch as unknown as typeof globalThis.fetch,
    routes,
    sent,
    posts: (path: string) => sent.filter((s) => s.method === "POST" && s.path === path),
  };
}

/** The window as the link state sees it: focus, hash changes and visibility. */
export function fakeWindow(hash = "") {
  const target = new EventTarget();
  return Object.assign(target, {
    location: { hash },
    document: { visibilityState: "visible" as DocumentVisibilityState },
    setHash(next: string) {
      this.location.hash = next;
      target.dispatchEvent(new Event("hashchange"));
    },
  });
}

export function profile(dir: string, installedAt: number, extra: Partial<BrowserProfile> = {}): BrowserProfile {
  return { browser: "chrome", dir, name: dir === "Default" ? "Person 1" : dir, hasExt: true, installedAt, ...extra };
}

export const TOKEN_A = "0123456789abcdef0123456789abcdef";
export const TOKEN_B = "fedcba9876543210fedcba9876543210";

export interface LinkSetup {
  settings?: Record<string, string>;
  profiles?: BrowserProfile[];
  chrome?: boolean;
  routes?: Record<string, Route>;
  native?: Handlers;
  hash?: string;
}

/** A link state over a fake native side, service and window; not started. */
export function linkSetup(setup: LinkSetup = {}) {
  const state = {
    settings: { ...(setup.settings ?? {}) } as Record<string, string>,
    profiles: setup.profiles ?? [],
    chrome: setup.chrome ?? true,
    items: [] as unknown[],
  };
  const native = fakeNative({
    settings_all: () => ({ ...state.settings }),
    settings_set: ({ key, value }) => {
      state.settings[key as string] = value as string;
    },
    browser_status: () => ({ chrome: state.chrome, edge: false, profiles: state.profiles }),
    browser_open: () => null,
    watchlist_list: () => state.items,
    "__shell/open_url": () => null,
    ...setup.native,
  });
  const service = fakeService({
    "GET /api/ext-info": () => ({ body: { cwsUrl: null, page: "https://svc.example/extension", tryWord: "lantern" } }),
    "POST /api/link/sync": () => ({ body: { browser: false, items: 0, recent: [] } }),
    "POST /api/link/merge": () => ({ body: { ok: true } }),
    "POST /api/link/unlink": () => ({ body: { ok: true } }),
    ...setup.routes,
  });
  const win = fakeWindow(setup.hash);
  const routes: string[] = [];
  let counter = 0;
  const link = new LinkState(native.api, (r) => routes.push(r), {
    win: win as never,
    fetch: service.fetch,
    random: (bytes) => bytes.map(() => (counter++ * 37) & 0xff),
  });
  const provider = async () => (await native.api.catalogue.list()).map(savedItem);
  return { state, native, service, win, routes, link, start: () => link.start(INFO, provider) };
}
