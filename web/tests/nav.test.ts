import { describe, expect, it } from "vitest";
import { NAV, isCurrent, navLabel, screenFor, screenKey } from "../src/main/nav";
import { parseRoute } from "../src/lib/router.svelte";

const current = (path: string) => NAV.filter((e) => isCurrent(e, path)).map((e) => e.label);

describe("navigation entries", () => {
  it("come in order", () => {
    expect(NAV.map((e) => [e.label, e.route])).toEqual([
      ["Tonight", "/"],
      ["Trending", "/trending"],
      ["Following", "/watchlist"],
      ["Search", "/web"],
      ["Extension", "/extension"],
      ["Settings", "/settings"],
    ]);
  });

  it.each([
    ["/", ["Tonight"]],
    ["/tonight", ["Tonight"]],
    ["/find", ["Tonight"]],
    ["/title", ["Tonight"]],
    ["/trending", ["Trending"]],
    ["/watchlist", ["Following"]],
    ["/web", ["Search"]],
    ["/webapp", []],
    ["/extension", ["Extension"]],
    ["/settings", ["Settings"]],
    ["/settings/more", ["Settings"]],
    ["/unknown", []],
  ])("%s marks %j", (path, labels) => {
    expect(current(path)).toEqual(labels);
  });

  it.each([
    ["/watchlist", 0, "Following"],
    ["/watchlist", 1, "Following· 1"],
    ["/watchlist", 12, "Following· 12"],
    ["/trending", 3, "Trending"],
  ])("%s with %d followed reads %j", (route, count, label) => {
    expect(navLabel(NAV.find((e) => e.route === route)!, count)).toBe(label);
  });
});

describe("screen switch", () => {
  it.each([
    ["", "tonight", { nudge: false }],
    ["#?q=dune", "tonight", { nudge: false }],
    ["#/tonight", "tonight", { nudge: true }],
    ["#/tonight/", "tonight", { nudge: true }],
    ["#/nowhere", "tonight", { nudge: false }],
    ["#/Title?type=tv&id=5", "tonight", { nudge: false }],
    ["#/title?id=5", "title", { kind: "movie", id: 5 }],
    ["#/title?type=tv&id=5", "title", { kind: "tv", id: 5 }],
    ["#/find", "find", { q: "" }],
    ["#/find?q=dune", "find", { q: "dune" }],
    ["#/web?q=a%20b", "web", { q: "a b" }],
    ["#/watchlist", "watchlist", {}],
    ["#/trending", "trending", {}],
    ["#/settings", "settings", {}],
    ["#/extension", "extension", {}],
    ["#/webapp", "webapp", {}],
  ])("%s shows %s %j", (hash, name, props) => {
    const r = parseRoute(hash);
    expect(screenFor(r.path, r.params)).toEqual({ name, ...props });
  });

  const keyOf = (hash: string) => {
    const r = parseRoute(hash);
    return screenKey(screenFor(r.path, r.params));
  };

  it.each([
    ["#/", "#/tonight", true],
    ["#/tonight", "#/nowhere", true],
    ["#/title?type=tv&id=5", "#/title?type=tv&id=5&x=1", true],
    ["#/title?type=tv&id=5", "#/title?type=tv&id=6", false],
    ["#/title?type=tv&id=5", "#/title?type=movie&id=5", false],
    ["#/find?q=a", "#/find?q=b", false],
    ["#/find?q=a", "#/web?q=a", false],
  ])("%s and %s share a screen: %s", (a, b, same) => {
    expect(keyOf(a) === keyOf(b)).toBe(same);
  });
});
