import { afterEach, describe, expect, it } from "vitest";
import { Router, hashFor, parseRoute } from "../src/lib/router.svelte";

describe("parseRoute", () => {
  it.each([
    ["", "/", {}],
    ["#", "/", {}],
    ["#/", "/", {}],
    ["#find?q=dune", "/find", { q: "dune" }],
    ["#//title/?type=tv&id=5", "/title", { type: "tv", id: "5" }],
    ["#?q=x", "/", { q: "x" }],
    ["#/tonight/", "/tonight", {}],
    ["#/tonight///", "/tonight", {}],
    ["#/Title?id=3", "/Title", { id: "3" }],
    ["#/find?q=a?b", "/find", { q: "a" }],
    ["#/find?q=star%20wars%26more", "/find", { q: "star wars&more" }],
    ["#/find?q=a+b", "/find", { q: "a b" }],
    ["##/x", "/#/x", {}],
    ["/watchlist", "/watchlist", {}],
    ["#/a/b/", "/a/b", {}],
  ])("%j → %s %j", (hash, path, params) => {
    expect(parseRoute(hash)).toEqual({ path, params });
  });
});

describe("hashFor", () => {
  it.each([
    ["/watchlist", "#/watchlist"],
    ["#/watchlist", "#/watchlist"],
    ["title?id=1", "#title?id=1"],
  ])("%s → %s", (route, hash) => expect(hashFor(route)).toBe(hash));
});

describe("Router", () => {
  afterEach(() => {
    window.location.hash = "";
  });

  it("reads the hash at start and follows navigation", async () => {
    window.location.hash = "#/trending";
    const router = new Router(window);
    const stop = router.start();
    expect(router.route).toEqual({ path: "/trending", params: {} });

    router.navigate("/title?type=tv&id=9");
    expect(window.location.hash).toBe("#/title?type=tv&id=9");
    await new Promise((r) => window.addEventListener("hashchange", r, { once: true }));
    expect(router.route).toEqual({ path: "/title", params: { type: "tv", id: "9" } });

    stop();
    window.location.hash = "#/settings";
    await new Promise((r) => window.addEventListener("hashchange", r, { once: true }));
    expect(router.route.path).toBe("/title");
  });
});
