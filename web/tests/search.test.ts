import { describe, expect, it } from "vitest";
import {
  buildRows,
  onKey,
  readSuggestions,
  readWebAnswer,
  sectionsOf,
  sourceOf,
  targetRoute,
  targetTitle,
  type Row,
} from "../src/lib/search";

const site = (name: string, extra = {}) => ({ name, target: `/title?type=movie&id=${name.length}`, ...extra });
const web = (n: number) => Array.from({ length: n }, (_, i) => `web ${i + 1}`);
const BRAND = { name: "Duskreel", annotation: "Search titles in Duskreel" };

/** Rows as "kind:label" for compact expectations. */
const shape = (rows: Row[]) => rows.map((r) => `${r.kind}:${r.label}`);

describe("rows from a suggestion answer", () => {
  it.each([
    ["no answer", null, []],
    [
      "site rows first, then at most 4 web rows",
      { site: [site("Dune"), site("Dune: Part Two")], brand: BRAND, query: "dune", web: web(7) },
      ["site:Dune", "site:Dune: Part Two", "web:web 1", "web:web 2", "web:web 3", "web:web 4"],
    ],
    [
      "7 site suggestions give 5 site rows",
      { site: ["A", "B", "C", "D", "E", "F", "G"].map((n) => site(n)), brand: BRAND, query: "x", web: web(2) },
      ["site:A", "site:B", "site:C", "site:D", "site:E", "web:web 1", "web:web 2"],
    ],
    [
      "names differing in case only: the first wins, and the cap counts distinct names",
      {
        site: [site("PAPER MOONS"), site("Paper Moons"), site("B"), site("C"), site("D"), site("E")],
        brand: null,
        query: "paper",
        web: [],
      },
      ["site:PAPER MOONS", "site:B", "site:C", "site:D", "site:E"],
    ],
    [
      "no site rows: the brand row first and up to 6 web rows",
      { site: [], brand: BRAND, query: "zz top", web: web(8) },
      ["brand:Duskreel", "web:web 1", "web:web 2", "web:web 3", "web:web 4", "web:web 5", "web:web 6"],
    ],
    ["no site rows and no brand: web rows only", { site: [], brand: null, query: "q", web: web(3) }, ["web:web 1", "web:web 2", "web:web 3"]],
    ["site rows hide the brand row", { site: [site("Dune")], brand: BRAND, query: "dune", web: [] }, ["site:Dune"]],
  ])("%s", (_, answer, expected) => {
    expect(shape(buildRows(answer))).toEqual(expected);
  });

  it("keeps what each row needs to act", () => {
    const suggestion = { name: "Salt & Ember", detail: "TV · 2023", thumb: "https://svc/p.svg", target: "/title?type=tv&id=202", kind: "" };
    const [siteRow, brandRow, webRow] = [
      buildRows({ site: [suggestion], brand: null, query: "", web: [] })[0],
      buildRows({ site: [], brand: BRAND, query: "salt", web: [] })[0],
      buildRows({ site: [], brand: null, query: "", web: ["salt trailer"] })[0],
    ];
    expect(siteRow).toEqual({
      kind: "site",
      label: "Salt & Ember",
      detail: "TV · 2023",
      thumb: "https://svc/p.svg",
      target: "/title?type=tv&id=202",
      suggestion,
    });
    expect(brandRow).toEqual({ kind: "brand", label: "Duskreel", detail: "Search titles in Duskreel", text: "salt" });
    expect(webRow).toEqual({ kind: "web", label: "salt trailer", text: "salt trailer" });
  });
});

describe("reading a suggestion answer", () => {
  it.each([
    ["not an object", "oops", { site: [], brand: null, query: "", web: [] }],
    ["members of the wrong type", { site: {}, brand: "x", query: 5, web: "a" }, { site: [], brand: null, query: "", web: [] }],
    [
      "malformed entries left out, optional members filled in",
      { site: [null, { detail: "no name" }, { name: "Ok", target: "/title?type=tv&id=1" }], brand: null, query: "ok", web: ["a", 3, null, "b"] },
      { site: [{ name: "Ok", detail: "", thumb: "", target: "/title?type=tv&id=1", kind: "" }], brand: null, query: "ok", web: ["a", "b"] },
    ],
  ])("%s", (_, data, expected) => {
    expect(readSuggestions(data)).toEqual(expected);
  });
});

describe("section titles", () => {
  it("names the site run after the brand and the web run after Bing; the brand row has none", () => {
    const withSite = buildRows({ site: [site("A"), site("B")], brand: null, query: "", web: web(2) });
    expect(sectionsOf(withSite, "Duskreel").map((s) => [s.title, s.rows.map((r) => r.index)])).toEqual([
      ["From Duskreel", [0, 1]],
      ["From the web · Bing", [2, 3]],
    ]);
    const withBrand = buildRows({ site: [], brand: BRAND, query: "q", web: web(1) });
    expect(sectionsOf(withBrand, "Duskreel").map((s) => [s.title, s.rows.map((r) => r.index)])).toEqual([
      ["", [0]],
      ["From the web · Bing", [1]],
    ]);
  });
});

describe("keys in the field", () => {
  const rows = buildRows({ site: [site("A"), site("B")], brand: null, query: "", web: web(1) });
  const submit = { type: "submit" };
  const none = { type: "none" };

  it.each([
    // key, open, active → active, open, action, default suppressed
    ["ArrowDown", true, -1, 0, true, none, true],
    ["ArrowDown", true, 1, 2, true, none, true],
    ["ArrowDown", true, 2, 0, true, none, true], // wraps from the last to the first
    ["ArrowUp", true, -1, 2, true, none, true], // none active: the last
    ["ArrowUp", true, 0, 2, true, none, true], // wraps from the first to the last
    ["ArrowUp", true, 2, 1, true, none, true],
    ["Escape", true, 1, 1, false, none, false],
    ["Enter", true, -1, -1, true, submit, true], // open, nothing active: the typed text
    ["Enter", false, -1, -1, false, submit, false],
    ["Enter", false, 1, 1, false, submit, false], // closed: the active row does not count
    ["ArrowDown", false, -1, -1, false, none, false],
    ["ArrowUp", false, 1, 1, false, none, false],
    ["Escape", false, -1, -1, false, none, false],
    ["a", true, 1, 1, true, none, false],
  ])("%s (open %s, active %i)", (key, open, active, nextActive, nextOpen, action, prevent) => {
    expect(onKey({ rows, active, open }, key)).toEqual({ active: nextActive, open: nextOpen, action, prevent });
  });

  it("Enter on an active row chooses that row", () => {
    expect(onKey({ rows, active: 1, open: true }, "Enter")).toEqual({
      active: 1,
      open: true,
      action: { type: "choose", row: rows[1] },
      prevent: true,
    });
  });

  it.each(["ArrowDown", "ArrowUp", "Escape"])("%s does nothing to an open dropdown without rows", (key) => {
    expect(onKey({ rows: [], active: -1, open: true }, key)).toEqual({ active: -1, open: true, action: none, prevent: false });
  });

  it("Enter with an open dropdown without rows submits", () => {
    expect(onKey({ rows: [], active: -1, open: true }, "Enter").action).toEqual(submit);
  });
});

describe("the source shown for a web result", () => {
  it.each([
    ["its own source", { source: "Example Reviews", link: "https://www.example.net/x" }, "Example Reviews"],
    ["the host without a leading www label", { source: "", link: "https://www.example.com/streaming/dune" }, "example.com"],
    ["the host as it is without www", { source: "", link: "https://reviews.example.net/a?b=c" }, "reviews.example.net"],
    ["www only as the leading label", { source: "", link: "https://shop.www.example.org/" }, "shop.www.example.org"],
    ["upper case host, port dropped", { source: "", link: "HTTPS://WWW.Example.COM:8443/x" }, "example.com"],
    ["a host that merely starts with www", { source: "", link: "https://wwwfoo.example/" }, "wwwfoo.example"],
    ["nothing for an invalid link", { source: "", link: "not a link" }, ""],
    ["nothing for an empty link", { source: "", link: "" }, ""],
  ])("%s", (_, result, expected) => {
    expect(sourceOf(result)).toBe(expected);
  });
});

describe("reading a web results answer", () => {
  it("fills missing members and leaves out malformed entries", () => {
    expect(
      readWebAnswer({
        sponsored: [{ title: "Offer", snippet: "s", link: "https://a.example/" }, 7],
        results: [{ title: "T", snippet: "S", link: "https://b.example/", source: "B", thumbnail: "https://b.example/i.png" }],
      }),
    ).toEqual({
      sponsored: [{ title: "Offer", snippet: "s", link: "https://a.example/", source: "", thumbnail: "" }],
      results: [{ title: "T", snippet: "S", link: "https://b.example/", source: "B", thumbnail: "https://b.example/i.png" }],
      related: [],
    });
    expect(readWebAnswer(null)).toEqual({ sponsored: [], results: [], related: [] });
  });
});

describe("a site suggestion's target", () => {
  it.each([
    ["/title?type=tv&id=1", { type: "tv", id: "1" }, "/title?type=tv&id=1"],
    ["/title?id=301&type=movie", { type: "movie", id: "301" }, "/title?type=movie&id=301"],
    ["/title", { type: "", id: "" }, "/title?type=&id="],
    // a crafted value stays inside its own parameter
    ["/title?type=tv%26id%3D9&id=1", { type: "tv&id=9", id: "1" }, "/title?type=tv%26id%3D9&id=1"],
  ])("%s", (target, title, route) => {
    expect(targetTitle(target)).toEqual(title);
    expect(targetRoute(target)).toBe(route);
  });
});
