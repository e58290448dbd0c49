// A stand-in native side: answers bridge calls from a table of handlers, the way
// the desktop backend does (status 200 + JSON answer, or 500 + JSON failure text).
import { tick } from "svelte";
import { vi } from "vitest";
import { createBridge } from "../src/lib/bridge";
import { createApi } from "../src/lib/api";

export type Handlers = Record<string, (args: Record<string, unknown>) => unknown>;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export function fakeNative(handlers: Handlers = {}) {
  const calls: Call[] = [];
  let answered = 0;
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const command = String(url).replace(/^ipc:\/\/localhost\//, "");
    const args = JSON.parse(String(init?.body ?? "{}"));
    calls.push({ command, args });
    const handler = handlers[command];
    if (!handler) return new Response(JSON.stringify(`unknown command ${command}`), { status: 404 });
    try {
      return new Response(JSON.stringify((await handler(args)) ?? null), { status: 200 });
    } catch (err) {
      return new Response(JSON.stringify(String(err)), { status: 500 });
    } finally {
      answered++;
    }
  });
  const host: { __ferrow?: { dispatch(name: string, payload: unknown): void } } = {};
  const reported: unknown[] = [];
  const bridge = createBridge({
    location: new URL("ferrow://localhost/index.html"),
    fetch: fetch as unknown as typeof globalThis.fetch,
    host,
    reportError: (err) => reported.push(err),
  });
  return {
    bridge,
    api: createApi(bridge),
    calls,
    handlers,
    reported,
    /** What the native side does to send an event to this page. */
    fire: (name: string, payload: unknown = null) => host.__ferrow!.dispatch(name, payload),
    callsOf: (command: string) => calls.filter((c) => c.command === command),
    /**
     * Resolves once the page has gone quiet: a turn of the event loop brought no new call and no new
     * answer (answers a test holds back stay pending). For checking that something did not happen.
     */
    async settled(): Promise<void> {
      for (let turn = 0; turn < 100; turn++) {
        const before = `${calls.length} ${answered}`;
        await new Promise((next) => setTimeout(next, 0));
        await tick();
        if (`${calls.length} ${answered}` === before) return;
      }
      throw new Error("the page never went quiet");
    },
  };
}

export const INFO = {
  id: "duskreel",
  brand: "Duskreel",
  base: "https://svc.example",
  color: "#5B4BE8",
  emoji: "🎬",
  tagline: "What to watch tonight",
  scheme: "ferrow-duskreel",
  packaged: false,
  version: "0.2.3",
};

/** A local date "YYYY-MM-DD" `days` from `now`. */
export function dateIn(days: number, now = new Date()): string {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function watchItem(tmdbId: number, title: string, nextAirDate: string | null, extra = {}) {
  return {
    tmdbId,
    type: "tv",
    title,
    poster: null,
    year: "2024",
    rating: 8,
    seasons: 2,
    nextEpName: nextAirDate ? `Episode of ${title}` : null,
    nextAirDate,
    nextSeason: nextAirDate ? 2 : null,
    nextEpisode: nextAirDate ? 4 : null,
    lastAirDate: null,
    status: "Returning Series",
    lastChecked: null,
    addedAt: 1,
    ...extra,
  };
}
