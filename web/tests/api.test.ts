import { afterEach, describe, expect, it, vi } from "vitest";
import { bingUrl, type Api } from "../src/lib/api";
import { fakeNative, INFO } from "./helpers";

afterEach(() => {
  vi.useRealTimers();
});

describe("command wrappers send the wire names", () => {
  const details = { id: 42, type: "tv", title: "Severance", poster: "https://img/p.jpg", year: "2022", rating: 8.7, overview: "x" };
  it.each<[string, (api: Api) => Promise<unknown>, string, Record<string, unknown>]>([
    ["settings.all", (a) => a.settings.all(), "settings_all", {}],
    ["settings.set", (a) => a.settings.set("notify.tonight_time", "19:30"), "settings_set", { key: "notify.tonight_time", value: "19:30" }],
    ["jobs.run", (a) => a.jobs.run("episode-check"), "run_job", { id: "episode-check" }],
    ["startup.get", (a) => a.startup.get(), "startup_get", {}],
    ["startup.set", (a) => a.startup.set(true), "startup_set", { enabled: true }],
    ["browser.status", (a) => a.browser.status(), "browser_status", {}],
    ["browser.open default profile", (a) => a.browser.open("chrome", "https://x.test/"), "browser_open", { browser: "chrome", profile: null, url: "https://x.test/" }],
    ["browser.open with profile", (a) => a.browser.open("edge", "", "Profile 1"), "browser_open", { browser: "edge", profile: "Profile 1", url: "" }],
    ["catalogue.list", (a) => a.catalogue.list(), "watchlist_list", {}],
    ["catalogue.count", (a) => a.catalogue.count(), "watchlist_count", {}],
    ["catalogue.add", (a) => a.catalogue.add(details), "watchlist_add", {
      item: { tmdbId: 42, type: "tv", title: "Severance", poster: "https://img/p.jpg", year: "2022", rating: 8.7, addedAt: 0 },
    }],
    ["catalogue.remove", (a) => a.catalogue.remove(42, "tv"), "watchlist_remove", { tmdbId: 42, kind: "tv" }],
    ["catalogue.details", (a) => a.catalogue.details("movie", 7), "title_details", { kind: "movie", id: 7 }],
    ["catalogue.widgetGet", (a) => a.catalogue.widgetGet(), "widget_get", {}],
    ["catalogue.widgetSet", (a) => a.catalogue.widgetSet(false), "widget_set", { on: false }],
    ["catalogue.trending", (a) => a.catalogue.trending(), "api_get", { path: "/api/trending", maxAgeSec: 21600 }],
    ["catalogue.picks", (a) => a.catalogue.picks("laugh", "movie"), "api_get", { path: "/api/picks?mood=laugh&type=movie", maxAgeSec: 21600 }],
    ["catalogue.search", (a) => a.catalogue.search("star wars & co"), "api_get", { path: "/api/search?q=star%20wars%20%26%20co", maxAgeSec: 3600 }],
    ["catalogue.similar", (a) => a.catalogue.similar("tv", 5), "api_get", { path: "/api/similar/tv/5", maxAgeSec: 86400 }],
    ["search.suggest", (a) => a.search.suggest("the office"), "api_get", { path: "/suggest?format=site&q=the%20office", maxAgeSec: 300 }],
    ["search.web", (a) => a.search.web("a&b"), "api_get", { path: "/api/websearch?q=a%26b", maxAgeSec: 3600 }],
    ["windows.show", (a) => a.windows.show("main"), "window_show", { label: "main" }],
    ["shell.ready", (a) => a.shell.ready(), "frontend_ready", {}],
  ])("%s", async (_name, call, command, args) => {
    const native = fakeNative({ [command]: () => ({ data: "d" }) });
    await call(native.api);
    expect(native.calls).toEqual([{ command, args }]);
  });

  it("service reads answer the data member only", async () => {
    const native = fakeNative({ api_get: () => ({ data: { query: "x" }, source: "stale", fetchedAt: 5 }) });
    await expect(native.api.search.suggest("xy")).resolves.toEqual({ query: "x" });
  });

  it.each([
    ["a list", { results: [{ id: 1 }] }, [{ id: 1 }]],
    ["no results member", {}, []],
    ["results not a list", { results: { id: 1 } }, []],
    ["no data", null, []],
  ])("title lists: %s", async (_name, data, titles) => {
    const native = fakeNative({ api_get: () => ({ data, source: "live", fetchedAt: 5 }) });
    await expect(native.api.catalogue.trending()).resolves.toEqual(titles);
  });

  it("links open through the shell's open-URL call", async () => {
    const native = fakeNative({ "__shell/open_url": () => null });
    await native.api.links.bing("watch Dune: Part Two");
    await native.api.links.open("https://www.themoviedb.org/");
    expect(native.calls.map((c) => c.args.url)).toEqual([
      "https://www.bing.com/search?q=watch%20Dune%3A%20Part%20Two&form=FERROW",
      "https://www.themoviedb.org/",
    ]);
    expect(bingUrl("a b", false)).toBe("https://www.bing.com/search?q=a%20b");
  });
});

describe("product.info", () => {
  it("retries while the native side starts, 150 ms apart", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const native = fakeNative({
      product_info: () => {
        if (++calls < 5) throw "state not managed";
        return INFO;
      },
    });
    const info = native.api.product.info();
    await vi.advanceTimersByTimeAsync(4 * 150);
    await expect(info).resolves.toEqual(INFO);
    expect(calls).toBe(5);
  });

  it("passes the last failure on after 40 attempts", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const native = fakeNative({
      product_info: () => {
        throw `down ${++calls}`;
      },
    });
    const info = native.api.product.info();
    const settled = expect(info).rejects.toBe("down 40");
    await vi.advanceTimersByTimeAsync(39 * 150);
    await settled;
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(40);
  });
});

describe("shell.log", () => {
  it("sends the level and message and drops its own failures", async () => {
    const native = fakeNative({ js_log: () => { throw "log down"; } });
    native.api.shell.log("error", "something broke");
    native.api.shell.log("info", "hello");
    await vi.waitFor(() => expect(native.calls).toHaveLength(2));
    expect(native.calls[0]).toEqual({ command: "js_log", args: { level: "error", msg: "something broke" } });
    // A rejected log call would surface as an unhandled rejection and fail this run.
    await native.settled();
  });
});

describe("catalogue.list", () => {
  // A native side whose watchlist answers wait until the test lets them go, one at a time.
  function heldList() {
    const held: { answer: (v: unknown) => void; fail: (e: unknown) => void }[] = [];
    const native = fakeNative({
      watchlist_list: () => new Promise((answer, fail) => held.push({ answer, fail })),
    });
    const asked = async (n: number) => vi.waitFor(() => expect(native.callsOf("watchlist_list")).toHaveLength(n));
    return { native, held, asked };
  }

  it("callers that ask while a read is under way share it; a change or a settled read starts afresh", async () => {
    const { native, held, asked } = heldList();
    const first = native.api.catalogue.list();
    const second = native.api.catalogue.list();
    await asked(1);
    // Asked after a change: the read under way may predate it.
    native.fire("watchlist-changed");
    const afterChange = native.api.catalogue.list();
    await asked(2);
    held[0].answer(["before"]);
    held[1].answer(["after"]);
    expect(await first).toEqual(["before"]);
    expect(await second).toEqual(["before"]);
    expect(await afterChange).toEqual(["after"]);

    const later = native.api.catalogue.list();
    await asked(3);
    held[2].answer([]);
    expect(await later).toEqual([]);
  });

  it("a failed read fails every caller that shared it, and the next call reads again", async () => {
    const { native, held, asked } = heldList();
    const both = [native.api.catalogue.list(), native.api.catalogue.list()];
    await asked(1);
    held[0].fail("database is locked");
    for (const call of both) await expect(call).rejects.toBe("database is locked");
    const again = native.api.catalogue.list();
    await asked(2);
    held[1].answer(["x"]);
    expect(await again).toEqual(["x"]);
  });
});

describe("service reads", () => {
  it("the same read asked while one is under way is one call; another address or age, or a later read, is its own", async () => {
    const held: ((v: unknown) => void)[] = [];
    const native = fakeNative({ api_get: () => new Promise((answer) => held.push(answer)) });
    const trending = () => native.api.catalogue.trending();
    const shared = [trending(), trending()];
    const other = [native.api.catalogue.picks("laugh", "tv"), native.api.search.web("laugh")];
    await vi.waitFor(() => expect(native.callsOf("api_get")).toHaveLength(3));
    held[0]({ data: { results: [{ id: 1 }] }, source: "live", fetchedAt: 1 });
    for (const read of shared) expect(await read).toEqual([{ id: 1 }]);
    held[1]({ data: { results: [] }, source: "live", fetchedAt: 1 });
    held[2]({ data: {}, source: "live", fetchedAt: 1 });
    await Promise.all(other);

    const later = trending();
    await vi.waitFor(() => expect(native.callsOf("api_get")).toHaveLength(4));
    held[3]({ data: { results: [] }, source: "cache", fetchedAt: 1 });
    expect(await later).toEqual([]);
  });
});
