import { afterEach, describe, expect, it, vi } from "vitest";
import { bootWith, followNavigate, handshake, installErrorReporting } from "../src/lib/boot";
import { Router } from "../src/lib/router.svelte";
import { fakeNative } from "./helpers";

afterEach(() => {
  vi.useRealTimers();
  window.location.hash = "";
});

const hashChange = () => new Promise((r) => window.addEventListener("hashchange", r, { once: true }));

describe("start-up handshake", () => {
  it("retries failures and navigates to the pending route", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const native = fakeNative({
      frontend_ready: () => {
        if (++calls <= 3) throw "not ready";
        return "/title?type=tv&id=1";
      },
    });
    const navigate = vi.fn();
    const done = handshake(native.api, navigate);
    await vi.advanceTimersByTimeAsync(3 * 150);
    await done;
    expect(calls).toBe(4);
    expect(navigate).toHaveBeenCalledExactlyOnceWith("/title?type=tv&id=1");
  });

  it.each([[null], [""]])("an answer of %j keeps the current route", async (answer) => {
    const native = fakeNative({ frontend_ready: () => answer });
    const navigate = vi.fn();
    await handshake(native.api, navigate);
    expect(native.callsOf("frontend_ready")).toHaveLength(1);
    expect(navigate).not.toHaveBeenCalled();
  });

  it("stops silently after 40 failed calls", async () => {
    vi.useFakeTimers();
    const native = fakeNative({
      frontend_ready: () => {
        throw "not ready";
      },
    });
    const navigate = vi.fn();
    const done = handshake(native.api, navigate);
    await vi.advanceTimersByTimeAsync(39 * 150);
    await expect(done).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(native.callsOf("frontend_ready")).toHaveLength(40);
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe("navigate event", () => {
  it.each([
    ["/watchlist", "#/watchlist", "/watchlist"],
    ["#/title?type=tv&id=2", "#/title?type=tv&id=2", "/title"],
  ])("%s becomes the hash %s and clears the pending route", async (payload, hash, path) => {
    const native = fakeNative({ frontend_ready: () => null });
    const router = new Router(window);
    router.start();
    followNavigate(native.api, router);
    const changed = hashChange();
    native.fire("navigate", payload);
    expect(window.location.hash).toBe(hash);
    await changed;
    expect(router.route.path).toBe(path);
    await vi.waitFor(() => expect(native.callsOf("frontend_ready")).toHaveLength(1));
  });

  it("ignores a failing follow-up call", async () => {
    const native = fakeNative({
      frontend_ready: () => {
        throw "gone";
      },
    });
    const router = new Router(window);
    followNavigate(native.api, router);
    native.fire("navigate", "/settings");
    await vi.waitFor(() => expect(native.callsOf("frontend_ready")).toHaveLength(1));
    await native.settled();
    expect(native.reported).toEqual([]);
  });
});

describe("error reporting", () => {
  function fakeWindow() {
    const target = new EventTarget();
    const original = vi.fn();
    const win = {
      addEventListener: target.addEventListener.bind(target),
      console: { error: original as (...args: unknown[]) => void },
    };
    return { win, target, original };
  }

  it("forwards page errors, unhandled failures and console errors", () => {
    const { win, target, original } = fakeWindow();
    const log = vi.fn();
    installErrorReporting(win as never, log);

    target.dispatchEvent(new ErrorEvent("error", { message: "x is undefined", filename: "ferrow://localhost/assets/index.js", lineno: 12 }));
    const withStack = new Error("nope");
    withStack.stack = "Error: nope\n    at f (index.js:1:1)";
    for (const reason of [withStack, "api down", { code: 1 }]) {
      target.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason }));
    }
    win.console.error("failed:", 3, { a: [1] }, null);

    expect(log.mock.calls).toEqual([
      ["error", "x is undefined @ ferrow://localhost/assets/index.js:12"],
      ["error", "unhandled: Error: nope\n    at f (index.js:1:1)"],
      ["error", "unhandled: api down"],
      ["error", 'unhandled: {"code":1}'],
      ["error", 'failed: 3 {"a":[1]} null'],
    ]);
    expect(original).toHaveBeenCalledWith("failed:", 3, { a: [1] }, null);
  });

  it("the widget's page leaves the route for the main page, at start and after a navigate event", async () => {
    const path = window.location.pathname;
    window.history.replaceState(null, "", "/upnext.html");
    const native = fakeNative({ js_log: () => null, frontend_ready: () => "/watchlist" });
    try {
      const page = bootWith(window, native.bridge);
      await page.ready;
      native.fire("navigate", "/settings");
      expect(page.router.route.path).toBe("/settings");
      await native.settled();
      expect(native.callsOf("frontend_ready")).toEqual([]);
      expect(native.calls[0]?.args.msg).toBe("frontend booted /upnext.html");
    } finally {
      window.history.replaceState(null, "", path);
    }
  });

  it("boot reports the page path and then runs the handshake", async () => {
    window.location.hash = "#/trending";
    const native = fakeNative({ js_log: () => null, frontend_ready: () => "/watchlist" });
    const consoleError = console.error;
    try {
      const page = bootWith(window, native.bridge);
      expect(page.router.route.path).toBe("/trending");
      const changed = hashChange();
      await page.ready;
      await changed;
      expect(page.router.route.path).toBe("/watchlist");
      expect(native.calls[0]).toEqual({ command: "js_log", args: { level: "info", msg: "frontend booted /" } });
    } finally {
      console.error = consoleError;
    }
  });
});
