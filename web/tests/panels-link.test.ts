import { afterEach, describe, expect, it, vi } from "vitest";
import {
  isConnected,
  newToken,
  parseProfileKeys,
  readRecent,
  readStatus,
  relativeTime,
  savedItem,
  tokenFromHash,
  withProfileKey,
} from "../src/lib/link-rules";
import { CHROME_DOWNLOAD_URL } from "../src/lib/link.svelte";
import { linkSetup, profile, TOKEN_A, TOKEN_B } from "./panels-fakes";
import { watchItem } from "./helpers";

let cleanups: (() => void)[] = [];
afterEach(() => {
  cleanups.forEach((c) => c());
  cleanups = [];
  vi.useRealTimers();
});

function started(setup: Parameters<typeof linkSetup>[0] = {}) {
  const s = linkSetup(setup);
  cleanups.push(() => s.link.stop());
  return s;
}

const MIN = 60_000;

describe("link rules", () => {
  it.each([
    ["same install time", 1_000_000, true],
    ["reinstalled 9 minutes later", 1_000_000 + 9 * MIN, true],
    ["reinstalled 9 minutes earlier", 1_000_000 - 9 * MIN, true],
    ["reinstalled 11 minutes later", 1_000_000 + 11 * MIN, false],
    ["exactly 10 minutes later", 1_000_000 + 10 * MIN, false],
  ])("connected: %s", (_name, installedAt, expected) => {
    const keys = ["chrome|Default|1000000"];
    expect(isConnected(profile("Default", installedAt), TOKEN_A, keys)).toBe(expected);
  });

  it.each([
    ["no token", "", ["chrome|Default|5"]],
    ["another folder", TOKEN_A, ["chrome|Profile 1|5"]],
    ["another browser", TOKEN_A, ["edge|Default|5"]],
    ["the bare key", TOKEN_A, ["chrome|Default"]],
    ["a folder whose name extends this one", TOKEN_A, ["chrome|Default|x|5"]],
  ])("not connected: %s", (_name, token, keys) => {
    expect(isConnected(profile("Default", 5), token, keys)).toBe(false);
  });

  it("a new key replaces older keys of the same profile, bare key included", () => {
    const keys = ["chrome|Default|1", "chrome|Default", "edge|Default|1", "chrome|Profile 1|1"];
    expect(withProfileKey(keys, profile("Default", 99))).toEqual(["edge|Default|1", "chrome|Profile 1|1", "chrome|Default|99"]);
  });

  it.each([
    [undefined, []],
    ["", []],
    ["not json", []],
    ['{"a":1}', []],
    ['["chrome|Default|1", 5, null]', ["chrome|Default|1"]],
  ])("stored profile list %j", (stored, keys) => {
    expect(parseProfileKeys(stored)).toEqual(keys);
  });

  it.each([
    ["#/link?t=" + TOKEN_A, TOKEN_A],
    ["#/link/?t=" + TOKEN_A, TOKEN_A],
    ["#/link?t=" + TOKEN_A + "ffff&x=1", TOKEN_A],
    ["#/link?t=" + TOKEN_A.toUpperCase(), null],
    ["#/link?t=" + TOKEN_A.slice(0, 31), null],
    ["#/link?x=1&t=" + TOKEN_A, null],
    ["#/extension?t=" + TOKEN_A, null],
  ])("token from %s", (hash, token) => {
    expect(tokenFromHash(hash)).toBe(token);
  });

  it("tokens come from the cryptographic source, two hex digits per byte", () => {
    const bytes = [0, 1, 15, 16, 255, 128, 9, 10, 11, 12, 13, 14, 200, 201, 202, 7];
    expect(newToken((b) => b.map((_, i) => bytes[i]))).toBe("00010f10ff80090a0b0c0d0ec8c9ca07");

    const random = vi.spyOn(Math, "random");
    const source = vi.spyOn(crypto, "getRandomValues");
    const token = newToken();
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    expect(source).toHaveBeenCalledTimes(1);
    expect(random).not.toHaveBeenCalled();
  });

  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [59 * 60 + 59, "59 min ago"],
    [61 * 60, "1 h ago"],
    [23 * 3600 + 3599, "23 h ago"],
    [86_400 * 3 + 5, "3 d ago"],
    [-30, "just now"],
  ])("%i s ago reads %s", (seconds, text) => {
    const now = 1_700_000_000_000;
    expect(relativeTime(now - seconds * 1000, now)).toBe(text);
  });

  it.each([
    ["next episode", { nextAirDate: "2025-03-04", nextSeason: 2, nextEpisode: 5 }, "Following · S2E5 2025-03-04"],
    ["year only", { nextAirDate: null, nextSeason: null, nextEpisode: null, year: "2019" }, "Following · 2019"],
    ["nothing", { nextAirDate: null, nextSeason: null, nextEpisode: null, year: null }, "Following"],
  ])("saved item sub line: %s", (_name, extra, sub) => {
    const item = watchItem(42, "Severance", null, { poster: "https://img/p.jpg", ...extra });
    expect(savedItem(item as never)).toEqual({
      title: "Severance",
      path: "/title?type=tv&id=42",
      sub,
      image: "https://img/p.jpg",
      kind: "follow",
    });
  });

  it("browser status and recent titles from untrusted answers", () => {
    expect(readStatus({ chrome: "yes", profiles: [{ browser: "chrome", dir: "D", hasExt: 1 }, "x", { dir: 5 }] })).toEqual({
      chrome: false,
      edge: false,
      profiles: [{ browser: "chrome", dir: "D", name: "D", hasExt: false, installedAt: 0 }],
    });
    expect(readStatus("<html>")).toEqual({ chrome: false, edge: false, profiles: [] });
    expect(
      readRecent([
        { title: "A", path: "/title?type=tv&id=1", at: 5 },
        { title: "A again", path: "/title?type=tv&id=1", at: 6 },
        { title: "No path" },
        null,
      ]),
    ).toEqual([{ title: "A", path: "/title?type=tv&id=1", image: "", at: 5 }]);
  });
});

describe("link state", () => {
  it("reads the stored link and syncs the saved items at start", async () => {
    const s = started({ settings: { browser_link: TOKEN_A, browser_link_profiles: "[oops", browser_link_auto: "0" } });
    s.state.items = [watchItem(7, "Dark", "2030-01-02")];
    s.service.routes["POST /api/link/sync"] = () => ({
      body: { browser: true, items: 3, recent: [{ title: "Dark", path: "/title?type=tv&id=7", image: "", at: 1 }] },
    });
    await s.start();
    expect(s.link.token).toBe(TOKEN_A);
    expect(s.link.profiles).toEqual([]);
    expect(s.link.auto).toBe(false);
    expect(s.service.posts("/api/link/sync")[0].body).toEqual({
      t: TOKEN_A,
      items: [{ title: "Dark", path: "/title?type=tv&id=7", sub: "Following · S2E4 2030-01-02", image: "", kind: "follow" }],
      version: "0.2.3",
    });
    expect([s.link.browser, s.link.items, s.link.recent.length, s.link.error]).toEqual([true, 3, 1, ""]);
  });

  it("410 from sync forgets the link and stores that", async () => {
    const s = started({ settings: { browser_link: TOKEN_A, browser_link_profiles: '["chrome|Default|5"]' } });
    s.service.routes["POST /api/link/sync"] = () => ({ status: 410, body: { error: "link is gone" } });
    await s.start();
    expect([s.link.token, s.link.browser, s.link.items, s.link.recent, s.link.profiles]).toEqual(["", false, 0, [], []]);
    expect(s.state.settings.browser_link).toBe("");
    expect(s.state.settings.browser_link_profiles).toBe("[]");
    expect(s.link.error).toBe("");
  });

  it.each([
    ["a server error", { status: 500, body: { error: "boom" } }, "HTTP 500"],
    ["a body that is not JSON", { text: "<html>oops</html>" }, "unreadable answer"],
    ["a dropped connection", { fail: true }, "Failed to fetch"],
  ])("a failed sync (%s) keeps the counts and sets the error", async (_name, answer, error) => {
    const s = started({ settings: { browser_link: TOKEN_A } });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let next: object = { body: { browser: true, items: 4, recent: [] } };
    s.service.routes["POST /api/link/sync"] = () => next;
    await s.start();
    next = answer;
    await s.link.sync();
    expect([s.link.browser, s.link.items, s.link.error]).toEqual([true, 4, error]);
    expect(warn).toHaveBeenCalledWith("link sync", error);
    expect(JSON.stringify(warn.mock.calls)).not.toContain(TOKEN_A);
  });

  it.each([
    ["no token of its own", "", TOKEN_B, 200, TOKEN_B, false],
    ["the same token", TOKEN_B, TOKEN_B, 200, TOKEN_B, false],
    ["another token, merged", TOKEN_A, TOKEN_B, 200, TOKEN_A, true],
    ["another token, merge refused", TOKEN_A, TOKEN_B, 409, TOKEN_B, true],
  ])("accepting a token with %s", async (_name, own, received, mergeStatus, kept, merged) => {
    const s = started({ settings: { browser_link: own, browser_link_auto: "0" } });
    s.service.routes["POST /api/link/merge"] = () => ({ status: mergeStatus, body: {} });
    await s.start();
    s.win.setHash("#/link?t=" + received);
    await vi.waitFor(() => expect(s.routes).toEqual(["/extension"]));
    await vi.waitFor(() => expect(s.link.busy).toBe(false));
    expect(s.link.token).toBe(kept);
    expect(s.state.settings.browser_link ?? "").toBe(kept === own ? own : kept);
    expect(s.service.posts("/api/link/merge").map((p) => p.body)).toEqual(merged ? [{ t: own, add: received }] : []);
    expect(s.service.posts("/api/link/sync").at(-1)?.body?.t).toBe(kept);
  });

  it("the same token changes nothing stored", async () => {
    const s = started({ settings: { browser_link: TOKEN_A, browser_link_profiles: '["chrome|Default|5"]', browser_link_auto: "0" } });
    await s.start();
    const writes = () => s.native.callsOf("settings_set").length;
    const before = writes();
    s.win.setHash("#/link?t=" + TOKEN_A);
    await vi.waitFor(() => expect(s.routes).toEqual(["/extension"]));
    await vi.waitFor(() => expect(s.link.busy).toBe(false));
    expect(writes()).toBe(before);
    expect(s.link.profiles).toEqual(["chrome|Default|5"]);
  });

  it("accepting marks the newest unconnected profile as connected", async () => {
    const s = started({
      settings: { browser_link_auto: "0" },
      profiles: [profile("Default", 1000), profile("Profile 2", 5000), profile("Profile 3", 3000)],
    });
    await s.start();
    await s.link.accept(TOKEN_B);
    expect(s.link.profiles).toEqual(["chrome|Profile 2|5000"]);
    expect(s.state.settings.browser_link_profiles).toBe('["chrome|Profile 2|5000"]');
  });

  it("disconnecting unlinks, forgets and turns auto off", async () => {
    const s = started({ settings: { browser_link: TOKEN_A, browser_link_profiles: '["chrome|Default|5"]' } });
    s.service.routes["POST /api/link/unlink"] = () => ({ fail: true });
    await s.start();
    await s.link.disconnect();
    expect(s.service.posts("/api/link/unlink").map((p) => p.body)).toEqual([{ t: TOKEN_A }]);
    expect([s.link.token, s.link.profiles, s.link.auto]).toEqual(["", [], false]);
    expect(s.state.settings).toMatchObject({ browser_link: "", browser_link_profiles: "[]", browser_link_auto: "0" });
  });

  it("a sync answer for a link that was dropped meanwhile is not taken", async () => {
    const s = started({ settings: { browser_link: TOKEN_A } });
    let release: () => void = () => {};
    await s.start();
    s.service.routes["POST /api/link/sync"] = () =>
      new Promise((r) => (release = () => r({ body: { browser: true, items: 9, recent: [{ title: "X", path: "/x", at: 1 }] } })));
    const pending = s.link.sync();
    await vi.waitFor(() => expect(s.service.posts("/api/link/sync").length).toBe(2));
    await s.link.disconnect();
    release();
    await pending;
    expect([s.link.token, s.link.browser, s.link.items, s.link.recent]).toEqual(["", false, 0, []]);
  });

  it("a disconnect while a received token is still being taken leaves no profile connected", async () => {
    const s = started({
      settings: { browser_link_auto: "0" },
      profiles: [profile("Default", 1000), profile("Profile 2", 5000)],
    });
    let release: () => void = () => {};
    await s.start();
    s.service.routes["POST /api/link/sync"] = () =>
      new Promise((r) => (release = () => r({ body: { browser: true, items: 1, recent: [] } })));
    const accepting = s.link.accept(TOKEN_B);
    await vi.waitFor(() => expect(s.service.posts("/api/link/sync").some((p) => p.body?.t === TOKEN_B)).toBe(true));
    const disconnecting = s.link.disconnect();
    release();
    await Promise.all([accepting, disconnecting]);
    expect([s.link.token, s.link.profiles]).toEqual(["", []]);
    expect(s.state.settings).toMatchObject({ browser_link: "", browser_link_profiles: "[]" });
  });

  it("debounced sync: one request after a burst, 800 ms after the last call", async () => {
    vi.useFakeTimers();
    const s = started({ settings: { browser_link: TOKEN_A, browser_link_auto: "0" } });
    await s.start();
    const syncs = () => s.service.posts("/api/link/sync").length;
    const before = syncs();
    s.link.debouncedSync();
    await vi.advanceTimersByTimeAsync(500);
    s.link.debouncedSync();
    await vi.advanceTimersByTimeAsync(799);
    expect(syncs()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toBe(before + 1);
  });

  it("debounced sync does nothing without a token", async () => {
    vi.useFakeTimers();
    const s = started({ settings: { browser_link_auto: "0" } });
    await s.start();
    s.link.debouncedSync();
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.service.posts("/api/link/sync")).toEqual([]);
  });
});

describe("status checks and connecting", () => {
  it("polls every 5 s while visible and every 60 s while hidden", async () => {
    vi.useFakeTimers();
    const s = started({ settings: { browser_link_auto: "0" } });
    await s.start();
    const checks = () => s.native.callsOf("browser_status").length;
    await vi.advanceTimersByTimeAsync(4_999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    s.win.document.visibilityState = "hidden";
    await vi.advanceTimersByTimeAsync(5_000); // this wait was chosen while visible
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(3);
  });

  it("connects a newly found profile once per install, automatically", async () => {
    vi.useFakeTimers();
    const s = started({ profiles: [profile("Default", 1_000_000)] });
    await s.start();
    await vi.advanceTimersByTimeAsync(5_000);
    const opened = () => s.native.callsOf("browser_open").map((c) => c.args);
    const token = s.state.settings.browser_link;
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    expect(opened()).toEqual([
      { browser: "chrome", profile: "Default", url: `https://svc.example/link?t=${token}&src=auto` },
    ]);
    expect(s.link.busy).toBe(true);
    expect(s.state.settings.browser_link_profiles).toBe('["chrome|Default|1000000"]');

    // The extension reports in; the connect ends at its next sync.
    s.service.routes["POST /api/link/sync"] = () => ({ body: { browser: true, items: 0, recent: [] } });
    await vi.advanceTimersByTimeAsync(1_500);
    expect(s.link.busy).toBe(false);
    expect(s.link.connected).toBe(true);

    await vi.advanceTimersByTimeAsync(20_000);
    expect(opened().length).toBe(1);

    // Removed and added again: a new install time, connected again, once.
    s.state.profiles = [profile("Default", 1_000_000 + 11 * MIN)];
    await vi.advanceTimersByTimeAsync(30_000);
    expect(opened().length).toBe(2);
    expect(opened()[1].url).toBe(`https://svc.example/link?t=${token}&src=auto`);
    expect(s.state.settings.browser_link_profiles).toBe(`["chrome|Default|${1_000_000 + 11 * MIN}"]`);
  });

  it("an automatic connect gives up waiting after ten syncs", async () => {
    vi.useFakeTimers();
    const s = started({ profiles: [profile("Default", 1)] });
    await s.start();
    await vi.advanceTimersByTimeAsync(5_000);
    const syncs = () => s.service.posts("/api/link/sync").length;
    const first = syncs();
    await vi.advanceTimersByTimeAsync(10 * 1_500);
    expect(syncs()).toBe(first + 10);
    expect(s.link.busy).toBe(false);
    await vi.advanceTimersByTimeAsync(20 * 1_500);
    expect(s.native.callsOf("browser_open").length).toBe(1);
  });

  it("a failing connect sets the error and ends busy", async () => {
    const s = started({
      settings: { browser_link_auto: "0" },
      native: {
        browser_open: () => {
          throw "google-chrome is not installed";
        },
      },
    });
    await s.start();
    await s.link.connect(profile("Default", 1));
    expect([s.link.error, s.link.busy]).toEqual(["google-chrome is not installed", false]);
  });

  it("switching auto on again retries profiles already tried", async () => {
    const s = started({ profiles: [profile("Default", 1)] });
    s.native.handlers.browser_open = () => {
      throw "no browser";
    };
    await s.start();
    await s.link.statusCheck();
    await s.link.statusCheck();
    expect(s.native.callsOf("browser_open").length).toBe(1);
    await s.link.setAuto(false);
    await s.link.setAuto(true);
    expect(s.native.callsOf("browser_open").length).toBe(2);
    expect(s.state.settings.browser_link_auto).toBe("1");
  });

  it("a failing status check still makes the status known", async () => {
    const s = started({
      settings: { browser_link_auto: "0" },
      native: {
        browser_status: () => {
          throw "worker died";
        },
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await s.start();
    await s.link.statusCheck();
    expect([s.link.known, s.link.found]).toEqual([true, []]);
  });

  it("add to Chrome opens the landing page and waits, at most 10 minutes", async () => {
    vi.useFakeTimers();
    const s = started({ settings: { browser_link_auto: "0" } });
    s.service.routes["GET /api/ext-info"] = () => ({ fail: true });
    await s.start();
    await s.link.statusCheck();
    await s.link.addToChrome();
    expect(s.native.callsOf("browser_open").map((c) => c.args)).toEqual([
      { browser: "chrome", profile: null, url: "https://svc.example/extension?src=app" },
    ]);
    expect(s.link.waiting).toBe(true);
    // The wait under way was chosen before; from then on the poll is every 2 s.
    const checks = () => s.native.callsOf("browser_status").length;
    await vi.advanceTimersByTimeAsync(5_000);
    const before = checks();
    await vi.advanceTimersByTimeAsync(1_999);
    expect(checks()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(s.link.waiting).toBe(false);
  });

  it("a newly found profile ends the wait", async () => {
    const s = started({ settings: { browser_link_auto: "0" } });
    await s.start();
    await s.link.statusCheck();
    await s.link.addToChrome();
    s.state.profiles = [profile("Default", 1)];
    await s.link.statusCheck();
    expect(s.link.waiting).toBe(false);
  });

  it("uses the store listing when there is one, and Chrome's download page without Chrome", async () => {
    const s = started({ settings: { browser_link_auto: "0" }, chrome: false });
    s.service.routes["GET /api/ext-info"] = () => ({ body: { cwsUrl: "https://store.example/x", page: "https://p", tryWord: "w" } });
    await s.start();
    await vi.waitFor(() => expect(s.link.storeUrl).toBe("https://store.example/x"));
    await s.link.statusCheck();
    await s.link.addToChrome();
    expect(s.native.callsOf("__shell/open_url").map((c) => c.args.url)).toEqual([CHROME_DOWNLOAD_URL]);
    expect(s.link.waiting).toBe(false);
    s.state.chrome = true;
    await s.link.statusCheck();
    await s.link.addToChrome();
    expect(s.native.callsOf("browser_open").map((c) => c.args.url)).toEqual(["https://store.example/x"]);
  });
});
