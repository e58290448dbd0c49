// The service's catalogue on the pages: the about answer read member by member, the texts that
// name the region and the web results' source (exactly as before with the defaults), the
// where-to-watch credit, the notice of a switch of catalogue and the titles kept from another.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { about, catalogueCalls, followAbout, resetAbout, setAbout } from "../src/lib/about-state.svelte";
import {
  askClosingLine,
  askSearchesLine,
  askWebTooltip,
  DEFAULT_ABOUT,
  fromTheWeb,
  noticeTexts,
  readAbout,
  searchFooter,
  webScreenHint,
  type About,
} from "../src/lib/catalogue-about";
import { sectionsOf, type Row } from "../src/lib/search";
import { notStreamingLine, titleFacts } from "../src/lib/titles";
import type { TitleDetails } from "../src/lib/types";
import WebResults from "../src/lib/components/WebResults.svelte";
import AskBox from "../src/lib/components/AskBox.svelte";
import TitleScreen from "../src/main/screens/TitleScreen.svelte";
import TonightScreen from "../src/main/screens/TonightScreen.svelte";
import WatchlistScreen from "../src/main/screens/WatchlistScreen.svelte";
import WebScreen from "../src/main/screens/WebScreen.svelte";
import { fakeNative, INFO, watchItem, type Handlers } from "./helpers";

afterEach(() => resetAbout());

const TMDB_GB = {
  catalogue: "tmdb",
  about: {
    catalogue: "tmdb",
    region: "GB",
    regionName: "the UK",
    regionAdjective: "UK",
    attribution: "Streaming availability data provided by JustWatch.",
    webSource: "SearXNG",
  },
  kept: 0,
  notice: null,
};

const texts = (selector: string) =>
  [...document.querySelectorAll(selector)].map((e) => e.textContent?.replace(/\s+/g, " ").trim());
const withAbout = (patch: Partial<About>) => setAbout({ ...DEFAULT_ABOUT, ...patch });

describe("the about answer", () => {
  it.each<[string, unknown, Partial<About>]>([
    ["nothing: the defaults", null, {}],
    ["no about answer stored yet", { catalogue: "", about: null, kept: 0, notice: null }, {}],
    ["the demo catalogue of the stand-in", {
      catalogue: "demo",
      about: { catalogue: "demo", region: "US", regionName: "the US", regionAdjective: "US", attribution: null, webSource: "Bing" },
      kept: 0,
      notice: null,
    }, { catalogue: "demo" }],
    ["TMDB in the UK with SearXNG", TMDB_GB, {
      catalogue: "tmdb", region: "GB", regionName: "the UK", regionAdjective: "UK",
      attribution: "Streaming availability data provided by JustWatch.", webSource: "SearXNG",
    }],
    ["no web results", { about: { webSource: null } }, { webSource: null }],
    ["a region the service has no words for reads as its code", { about: { region: "XK" } },
      { region: "XK", regionName: "XK", regionAdjective: "XK" }],
    ["malformed members keep their defaults", { catalogue: 5, about: { region: 3, regionName: "", attribution: 7, webSource: 1 }, kept: -2, notice: { from: "" } }, {}],
    ["a switch with its kept titles", { catalogue: "tmdb", kept: 12, notice: { from: "demo", to: "tmdb", kept: 12 } },
      { catalogue: "tmdb", kept: 12, notice: { from: "demo", to: "tmdb", kept: 12 } }],
  ])("%s", (_name, answer, read) => {
    expect(readAbout(answer)).toEqual({ ...DEFAULT_ABOUT, ...read });
  });

  it("is asked for at once and again when the native side says it changed; a failure keeps the defaults", async () => {
    let answer: unknown = TMDB_GB;
    const native = fakeNative({ catalogue_about: () => answer });
    const stop = followAbout(native.bridge);
    await waitFor(() => expect(about.regionName).toBe("the UK"));
    answer = { ...TMDB_GB, about: { ...TMDB_GB.about, region: "DE", regionName: "Germany", regionAdjective: "German" } };
    native.fire("catalogue-changed");
    await waitFor(() => expect(about.regionName).toBe("Germany"));
    stop();
    resetAbout();
    const failing = fakeNative({});
    followAbout(failing.bridge)();
    await waitFor(() => expect(failing.callsOf("catalogue_about").length).toBe(1));
    expect({ ...about }).toEqual(DEFAULT_ABOUT);
  });

  it("its commands send the wire names", async () => {
    const native = fakeNative({ catalogue_about: () => null, catalogue_notice_dismiss: () => null, watchlist_kept: () => [], watchlist_remove: () => null });
    const calls = catalogueCalls(native.bridge);
    await calls.about();
    await calls.dismissNotice();
    await calls.kept();
    await calls.removeKept(7, "tv", "demo");
    expect(native.calls).toEqual([
      { command: "catalogue_about", args: {} },
      { command: "catalogue_notice_dismiss", args: {} },
      { command: "watchlist_kept", args: {} },
      { command: "watchlist_remove", args: { tmdbId: 7, kind: "tv", catalogue: "demo" } },
    ]);
  });
});

describe("texts that name the region and the web results' source", () => {
  const noStreams: TitleDetails = { id: 1, type: "movie", title: "Dune", year: "2019", overview: "Sand.", providers: { stream: [], rent: ["A", "B", "C", "D"] } };
  const streams: TitleDetails = { ...noStreams, providers: { stream: [{ name: "Streamly" }], rent: [] } };
  const UK = { regionName: "the UK", regionAdjective: "UK" };

  it("read as they always have with the defaults", () => {
    expect(fromTheWeb(DEFAULT_ABOUT.webSource)).toBe("From the web · Bing");
    expect(searchFooter(DEFAULT_ABOUT.webSource, "Duskreel")).toBe("One search, two worlds — Bing results open right inside Duskreel");
    expect(webScreenHint(DEFAULT_ABOUT.webSource)).toBe("Bing results render right here — titles you pick open on Duskreel.");
    expect(askSearchesLine(DEFAULT_ABOUT.webSource)).toBe("Search suggestions from Bing");
    expect(askWebTooltip(DEFAULT_ABOUT.webSource, "Duskreel")).toBe("Bing web results, inside Duskreel");
    expect(askClosingLine(DEFAULT_ABOUT.webSource, "Duskreel")).toBe(
      "Answers by Duskreel. Web results and suggestions from Bing open inside the app.",
    );
    expect(notStreamingLine(noStreams, DEFAULT_ABOUT)).toBe("Not streaming in the US right now · rent on A, B, C.");
    expect(titleFacts(streams, DEFAULT_ABOUT)).toContain("; streaming in the US on Streamly;");
    expect(titleFacts(noStreams, DEFAULT_ABOUT)).toContain("; not on a US streaming subscription right now (rent: A, B, C);");
  });

  it("name another region and another source", () => {
    expect(fromTheWeb("SearXNG")).toBe("From the web · SearXNG");
    expect(searchFooter("SearXNG", "Duskreel")).toBe("One search, two worlds — SearXNG results open right inside Duskreel");
    expect(webScreenHint("SearXNG")).toBe("SearXNG results render right here — titles you pick open on Duskreel.");
    expect(askSearchesLine("SearXNG")).toBe("Search suggestions from SearXNG");
    expect(askWebTooltip("SearXNG", "Duskreel")).toBe("SearXNG web results, inside Duskreel");
    expect(askClosingLine("SearXNG", "Duskreel")).toBe("Answers by Duskreel. Web results and suggestions from SearXNG open inside the app.");
    expect(notStreamingLine(noStreams, UK)).toBe("Not streaming in the UK right now · rent on A, B, C.");
    expect(titleFacts(streams, UK)).toContain("; streaming in the UK on Streamly;");
    expect(titleFacts(noStreams, UK)).toContain("; not on a UK streaming subscription right now (rent: A, B, C);");
  });

  it("name no source when there are no web results", () => {
    expect(fromTheWeb(null)).toBe("From the web");
    expect(searchFooter(null, "Duskreel")).toBe("One search, two worlds — web results open right inside Duskreel");
    expect(webScreenHint(null)).toBe("Web results render right here — titles you pick open on Duskreel.");
    expect(askSearchesLine(null)).toBe("Search suggestions");
    expect(askWebTooltip(null, "Duskreel")).toBe("Web results, inside Duskreel");
    expect(askClosingLine(null, "Duskreel")).toBe("Answers by Duskreel. Web results and suggestions open inside the app.");
  });

  it("head the search box's web rows", () => {
    const rows: Row[] = [{ kind: "web", label: "dune cast", text: "dune cast" }];
    expect(sectionsOf(rows, "Duskreel").map((s) => s.title)).toEqual(["From the web · Bing"]);
    expect(sectionsOf(rows, "Duskreel", "SearXNG").map((s) => s.title)).toEqual(["From the web · SearXNG"]);
  });

  it("follow the about answer on the screens", async () => {
    const native = fakeNative({
      api_get: () => ({ data: { sponsored: [], results: [], related: [] }, source: "live", fetchedAt: 1 }),
      "__shell/open_url": () => null,
    });
    render(WebResults, { api: native.api, query: "dune", brand: "Duskreel", onrelated: () => {} });
    expect(texts(".web .head .tiny")).toEqual(["From the web · Bing"]);
    withAbout({ webSource: "SearXNG" });
    flushSync();
    expect(texts(".web .head .tiny")).toEqual(["From the web · SearXNG"]);
    expect(screen.getByRole("button", { name: "Continue on Bing ↗" })).toBeTruthy();
  });

  it("the web screen's hint and the Ask box's lines name the source", () => {
    withAbout({ webSource: "SearXNG" });
    const native = fakeNative({});
    render(WebScreen, { api: native.api, info: INFO, q: "", navigate: () => {} });
    expect(texts(".web-screen .empty")).toEqual(["Web search, in-app SearXNG results render right here — titles you pick open on Duskreel."]);
    render(AskBox, {
      props: {
        base: "https://svc.example",
        brand: "Duskreel",
        emoji: "🎬",
        context: { title: "Dune", facts: "Movie" },
        search: () => {},
        product: async () => ({ id: "duskreel", version: "0.2.3" }),
      },
    });
    expect(screen.getByRole("button", { name: "Web results" }).getAttribute("title")).toBe("SearXNG web results, inside Duskreel");
    expect(screen.getByText("Answers by Duskreel. Web results and suggestions from SearXNG open inside the app.")).toBeTruthy();
  });
});

describe("where to watch on the title screen", () => {
  const details = (extra = {}) => ({
    id: 105, type: "movie", title: "Rented Only", year: "2020", rating: 6, poster: "", genres: [], overview: "x",
    nextEpisode: null, lastEpisode: null, providers: { stream: [], rent: ["Rentables"], link: "" }, inWatchlist: false,
    ...extra,
  });

  function mountTitle() {
    const native = fakeNative({
      title_details: () => details(),
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
    });
    render(TitleScreen, { api: native.api, info: INFO, kind: "movie", id: 105, navigate: () => {} });
  }

  it("without a credit with the demo catalogue", async () => {
    mountTitle();
    await screen.findByText("Rented Only");
    expect(texts(".hero-text .muted:not(.overview)")).toEqual(["Not streaming in the US right now · rent on Rentables."]);
    expect(document.querySelector(".attribution")).toBeNull();
  });

  it("credits JustWatch in one small line under the where-to-watch block with TMDB, and names its region", async () => {
    setAbout(readAbout(TMDB_GB));
    mountTitle();
    await screen.findByText("Rented Only");
    expect(texts(".hero-text .muted:not(.overview)")).toEqual(["Not streaming in the UK right now · rent on Rentables."]);
    expect(texts(".attribution")).toEqual(["Streaming availability data provided by JustWatch."]);
    const credit = document.querySelector(".attribution")!;
    expect(credit.classList.contains("tiny")).toBe(true);
    // Under the heading, before the buttons.
    expect(credit.previousElementSibling?.textContent).toContain("Not streaming");
    expect(credit.nextElementSibling?.classList.contains("actions")).toBe(true);
  });
});

describe("a switch of catalogue", () => {
  const SWITCHED = { catalogue: "tmdb", kept: 3, notice: { from: "demo", to: "tmdb", kept: 3 } };

  it("words the notice for the titles kept, one, and none", () => {
    expect(noticeTexts({ from: "demo", to: "tmdb", kept: 3 })).toEqual({
      heading: "Titles now come from The Movie Database (TMDB)",
      body:
        "The catalogue service switched from the demo catalogue. The 3 titles you followed there are kept in " +
        "Following, but not updated while The Movie Database (TMDB) is in use.",
    });
    expect(noticeTexts({ from: "tmdb", to: "demo", kept: 1 }).body).toBe(
      "The catalogue service switched from The Movie Database (TMDB). The 1 title you followed there is kept in " +
        "Following, but not updated while the demo catalogue is in use.",
    );
    expect(noticeTexts({ from: "demo", to: "mine", kept: 0 })).toEqual({
      heading: "Titles now come from the “mine” catalogue",
      body: "The catalogue service switched from the demo catalogue. Nothing you followed came from there.",
    });
    expect(noticeTexts({ from: "demo", to: "tmdb", kept: 12345 }).body).toContain("The 12,345 titles you followed");
  });

  function mountTonight(extra: Handlers = {}) {
    const native = fakeNative({
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
      watchlist_list: () => [],
      catalogue_notice_dismiss: () => null,
      ...extra,
    });
    const navigate = vi.fn();
    render(TonightScreen, { api: native.api, info: INFO, navigate });
    return { native, navigate };
  }

  it("is told on Tonight once: read, it goes and the native side forgets it", async () => {
    setAbout(readAbout(SWITCHED));
    const { native, navigate } = mountTonight();
    const notice = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(".catalogue-notice");
      expect(found).not.toBeNull();
      return found!;
    });
    expect(within(notice).getByText("Titles now come from The Movie Database (TMDB)")).toBeTruthy();
    await fireEvent.click(within(notice).getByRole("button", { name: "See them in Following" }));
    expect(navigate).toHaveBeenCalledWith("/watchlist");
    await fireEvent.click(within(notice).getByRole("button", { name: "Got it" }));
    await waitFor(() => expect(document.querySelector(".catalogue-notice")).toBeNull());
    expect(native.callsOf("catalogue_notice_dismiss").length).toBe(1);
  });

  it("a refused dismissal keeps the notice", async () => {
    setAbout(readAbout(SWITCHED));
    const { native } = mountTonight({ catalogue_notice_dismiss: () => { throw "database is read-only"; } });
    await fireEvent.click(await screen.findByRole("button", { name: "Got it" }));
    await waitFor(() => expect(native.callsOf("js_log").length).toBeGreaterThan(0));
    expect(document.querySelector(".catalogue-notice")).not.toBeNull();
  });

  it("without a switch there is no notice", async () => {
    mountTonight();
    await waitFor(() => expect(document.querySelector(".tonight")).not.toBeNull());
    expect(document.querySelector(".catalogue-notice")).toBeNull();
  });

  function mountFollowing(kept: unknown[]) {
    const state = { kept };
    const native = fakeNative({
      watchlist_list: () => [watchItem(203, "Orbit", null)],
      watchlist_kept: () => state.kept,
      watchlist_remove: () => null,
      catalogue_notice_dismiss: () => null,
    });
    const navigate = vi.fn();
    render(WatchlistScreen, { api: native.api, navigate });
    return { native, navigate, state };
  }

  it("Following lists the kept titles apart, opens none of them and can remove them", async () => {
    setAbout(readAbout(SWITCHED));
    const { native, navigate, state } = mountFollowing([
      { ...watchItem(203, "Demo Orbit", null), catalogue: "demo" },
      { ...watchItem(7, "Demo Film", null, { type: "movie", year: "2019" }), catalogue: "demo" },
    ]);
    await waitFor(() => expect(document.querySelectorAll(".row.kept").length).toBe(2));
    expect(texts(".catalogue-notice b")).toEqual(["Titles now come from The Movie Database (TMDB)"]);
    // No link to Following on Following itself.
    expect(screen.queryByRole("button", { name: "See them in Following" })).toBeNull();
    expect(texts("h2.kept")).toEqual(["Kept from the demo catalogue"]);
    expect(texts(".row.kept .info b")).toEqual(["Demo Orbit TV · 2024", "Demo Film Movie · 2019"]);
    expect(texts(".kept-sub")).toEqual([
      "Not updated while The Movie Database (TMDB) is in use. Switch back to that catalogue and they are followed again.",
    ]);
    expect(texts(".row.kept .status")).toEqual(["Kept · not updated", "Kept · not updated"]);
    // The current catalogue's row with the same id opens; the kept one has nothing to open.
    expect(screen.getAllByRole("button", { name: /^Open / }).map((b) => b.getAttribute("aria-label"))).toEqual(["Open Orbit"]);
    await fireEvent.click(within(document.querySelectorAll<HTMLElement>(".row.kept")[0]).getByRole("button", { name: "Remove" }));
    await waitFor(() =>
      expect(native.callsOf("watchlist_remove")[0]?.args).toEqual({ tmdbId: 203, kind: "tv", catalogue: "demo" }),
    );
    state.kept = state.kept.slice(1);
    native.fire("watchlist-changed");
    await waitFor(() => expect(document.querySelectorAll(".row.kept").length).toBe(1));
    expect(navigate).not.toHaveBeenCalled();
  });

  it("Following asks for no kept titles when there are none", async () => {
    const { native } = mountFollowing([]);
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(1));
    expect(native.callsOf("watchlist_kept")).toEqual([]);
    expect(document.querySelector("h2.kept")).toBeNull();
  });
});
