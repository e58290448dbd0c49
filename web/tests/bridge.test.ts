import { describe, expect, it, vi } from "vitest";
import { createBridge, failureText, pageLabel, readToken, type BridgeEnv } from "../src/lib/bridge";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  };
}

class FakeEventSource {
  static made: FakeEventSource[] = [];
  listeners = new Map<string, (ev: MessageEvent) => void>();
  constructor(public url: string) {
    FakeEventSource.made.push(this);
  }
  addEventListener(name: string, fn: (ev: MessageEvent) => void) {
    this.listeners.set(name, fn);
  }
  /** What the server's "event: name / data: json" message turns into. */
  send(name: string, data: string) {
    this.listeners.get(name)?.(new MessageEvent(name, { data }));
  }
}

function env(href: string, fetchImpl: (url: string, init: RequestInit) => Promise<Response>, extra: Partial<BridgeEnv> = {}) {
  const fetch = vi.fn(fetchImpl);
  const host: Record<string, unknown> = {};
  const e: BridgeEnv = {
    location: new URL(href),
    fetch: fetch as unknown as typeof globalThis.fetch,
    EventSource: FakeEventSource as unknown as BridgeEnv["EventSource"],
    storage: memoryStorage(),
    host,
    ...extra,
  };
  return { env: e, fetch, host };
}

const ok = (value: unknown) => async () => new Response(JSON.stringify(value), { status: 200 });

describe("transport choice", () => {
  it("desktop pages post to the ipc scheme without a token", async () => {
    const { env: e, fetch } = env("ferrow://localhost/index.html?t=ignored", ok({ a: "1" }));
    const answer = await createBridge(e).invoke("settings_all");
    expect(answer).toEqual({ a: "1" });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("ipc://localhost/settings_all");
    expect(init.method).toBe("POST");
    expect(init.body).toBe("{}");
    expect(init.headers).toEqual({});
  });

  it("headless pages post to /ipc/ on their own origin with the run's token", async () => {
    const { env: e, fetch } = env("http://127.0.0.1:4321/?t=tok123", ok(null));
    await createBridge(e).invoke("settings_set", { key: "k", value: "v" });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:4321/ipc/settings_set");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "X-Ferrow-Token": "tok123", "X-Ferrow-Label": "main", "Content-Type": "application/json" });
    expect(JSON.parse(init.body as string)).toEqual({ key: "k", value: "v" });
  });

  it("keeps the token for a reload without it", async () => {
    const storage = memoryStorage();
    expect(readToken({ location: new URL("http://127.0.0.1:1/upnext.html?t=abc"), storage })).toBe("abc");
    expect(readToken({ location: new URL("http://127.0.0.1:1/upnext.html"), storage })).toBe("abc");
    expect(readToken({ location: new URL("http://127.0.0.1:1/?t=new"), storage })).toBe("new");
    expect(readToken({ location: new URL("http://127.0.0.1:1/"), storage: memoryStorage() })).toBe("");
  });

  it.each([
    ["/", "main"],
    ["/index.html", "main"],
    ["/upnext.html", "upnext"],
    ["/x/upnext.html", "upnext"],
    ["/upnext.html.bak", "main"],
    ["/notupnext.html", "main"],
  ])("page %s has label %s", (path, label) => {
    expect(pageLabel(path)).toBe(label);
  });
});

describe("answers and failures", () => {
  it.each([
    [200, '{"x":[1,2]}', { ok: { x: [1, 2] } }],
    [200, "null", { ok: null }],
    [200, '"text"', { ok: "text" }],
    [200, "not json", { fail: "invalid answer to cmd: not json" }],
    [500, '"database is locked"', { fail: "database is locked" }],
    [400, '"invalid args `label` for command `window_show`: missing field"', { fail: "invalid args `label` for command `window_show`: missing field" }],
    [404, "no such command", { fail: "no such command" }],
    [403, '{"error":"token"}', { fail: '{"error":"token"}' }],
    [204, "", { fail: "" }],
  ])("status %d body %j", async (status, body, expected) => {
    const { env: e } = env("ferrow://localhost/index.html", async () => new Response(body || null, { status }));
    const result = createBridge(e).invoke("cmd");
    if ("ok" in expected) await expect(result).resolves.toEqual(expected.ok);
    else await expect(result).rejects.toBe(expected.fail);
  });

  it("a network failure rejects with its message", async () => {
    const { env: e } = env("ferrow://localhost/index.html", async () => {
      throw new TypeError("Load failed");
    });
    await expect(createBridge(e).invoke("product_info")).rejects.toBe("Load failed");
  });

  it("failureText falls back to the raw body", () => {
    expect(failureText('"a"')).toBe("a");
    expect(failureText("a")).toBe("a");
    expect(failureText("12")).toBe("12");
  });
});

describe("events", () => {
  it("desktop: the native dispatch reaches the listeners of that name until they unsubscribe", () => {
    const { env: e, host } = env("ferrow://localhost/upnext.html", ok(null));
    const bridge = createBridge(e);
    const dispatch = (host.__ferrow as { dispatch: (n: string, p: unknown) => void }).dispatch;
    const a = vi.fn();
    const b = vi.fn();
    const offA = bridge.listen("net-state", a);
    bridge.listen("net-state", b);
    bridge.listen("navigate", b);

    dispatch("net-state", { offline: true });
    expect(a).toHaveBeenCalledWith({ offline: true });
    expect(b).toHaveBeenCalledTimes(1);

    offA();
    dispatch("net-state", { offline: false });
    dispatch("watchlist-changed", null);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    expect(FakeEventSource.made.filter((s) => s.url.startsWith("ipc:"))).toEqual([]);
  });

  it("a throwing handler does not stop the others and is reported", () => {
    const reported: unknown[] = [];
    const { env: e, host } = env("ferrow://localhost/index.html", ok(null), { reportError: (err) => reported.push(err) });
    const bridge = createBridge(e);
    const later = vi.fn();
    bridge.listen("navigate", () => {
      throw new Error("boom");
    });
    bridge.listen("navigate", later);
    (host.__ferrow as { dispatch: (n: string, p: unknown) => void }).dispatch("navigate", "/x");
    expect(later).toHaveBeenCalledWith("/x");
    expect(reported).toEqual([new Error("boom")]);
  });

  it("headless: one event stream per page, labelled, with JSON payloads", () => {
    FakeEventSource.made = [];
    const { env: e } = env("http://127.0.0.1:4321/upnext.html?t=tok", ok(null));
    const bridge = createBridge(e);
    const nav = vi.fn();
    const net = vi.fn();
    bridge.listen("navigate", nav);
    bridge.listen("net-state", net);
    expect(FakeEventSource.made.map((s) => s.url)).toEqual(["http://127.0.0.1:4321/events?t=tok&label=upnext"]);

    const stream = FakeEventSource.made[0];
    stream.send("navigate", '"/title?type=tv&id=1"');
    stream.send("net-state", '{"offline":true}');
    stream.send("watchlist-changed", "null");
    expect(nav).toHaveBeenCalledWith("/title?type=tv&id=1");
    expect(net).toHaveBeenCalledWith({ offline: true });
  });

  it("headless main page is labelled main", () => {
    FakeEventSource.made = [];
    const { env: e } = env("http://127.0.0.1:9/?t=z", ok(null));
    createBridge(e).listen("navigate", () => {});
    expect(FakeEventSource.made[0].url).toBe("http://127.0.0.1:9/events?t=z&label=main");
  });
});

describe("shell calls", () => {
  it.each([
    ["emit", (b: ReturnType<typeof createBridge>) => b.emit("navigate", "/title?type=tv&id=3"), "__shell/emit", { event: "navigate", payload: "/title?type=tv&id=3" }],
    ["drag", (b: ReturnType<typeof createBridge>) => b.drag(), "__shell/drag", {}],
    ["open https", (b: ReturnType<typeof createBridge>) => b.openUrl("https://example.org/a?b=c"), "__shell/open_url", { url: "https://example.org/a?b=c" }],
    ["open mailto", (b: ReturnType<typeof createBridge>) => b.openUrl("mailto:help@example.org"), "__shell/open_url", { url: "mailto:help@example.org" }],
  ])("%s", async (_name, call, command, args) => {
    const { env: e, fetch } = env("http://127.0.0.1:4321/?t=tok", ok(null));
    await call(createBridge(e));
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("http://127.0.0.1:4321/ipc/" + command);
    expect(JSON.parse(init.body as string)).toEqual(args);
  });

  it("the widget names itself on its calls", async () => {
    const { env: e, fetch } = env("http://127.0.0.1:4321/upnext.html?t=tok", ok(null));
    await createBridge(e).drag();
    expect(fetch.mock.calls[0][1].headers).toMatchObject({ "X-Ferrow-Label": "upnext" });
  });

  it.each(["file:///etc/passwd", "javascript:alert(1)", "ferrow-duskreel://title", "not a url"])(
    "refuses to open %s without asking the native side",
    async (url) => {
      const { env: e, fetch } = env("ferrow://localhost/index.html", ok(null));
      await expect(createBridge(e).openUrl(url)).rejects.toBeTypeOf("string");
      expect(fetch).not.toHaveBeenCalled();
    },
  );
});
