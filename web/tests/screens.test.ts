// The main page's screens against a fake native side: what they ask for and what they draw.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import TonightScreen from "../src/main/screens/TonightScreen.svelte";
import TrendingScreen from "../src/main/screens/TrendingScreen.svelte";
import FindScreen from "../src/main/screens/FindScreen.svelte";
import TitleScreen from "../src/main/screens/TitleScreen.svelte";
import WatchlistScreen from "../src/main/screens/WatchlistScreen.svelte";
import { firstContent, FIRST_CONTENT_MAX_WAIT_MS } from "../src/lib/first-content.svelte";
import { askStartPicks } from "../src/main/tonight";
import { dateIn, fakeNative, INFO, watchItem, type Handlers } from "./helpers";

afterEach(() => vi.useRealTimers());

const card = (id: number, extra = {}) => ({ id, type: "movie", title: `Film ${id}`, year: "2020", rating: 7, poster: "", ...extra });
const list = (results: unknown[]) => ({ data: { results }, source: "live", fetchedAt: 1 });
const cards = (n: number) => Array.from({ length: n }, (_, i) => card(i + 1));
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent?.replace(/\s+/g, " ").trim());
const settle = () => new Promise((r) => setTimeout(r, 0));

function setup(handlers: Handlers) {
  const native = fakeNative(handlers);
  const navigate = vi.fn();
  return { native, navigate };
}

describe("Tonight", () => {
  function mountTonight(picks: (args: Record<string, unknown>) => unknown, items: unknown[] = [], nudge = false) {
    const s = setup({ api_get: picks, watchlist_list: () => items });
    render(TonightScreen, { api: s.native.api, info: INFO, nudge, navigate: s.navigate });
    return s;
  }

  it("asks for feel-good films first and again for each mood and kind", async () => {
    const { native } = mountTonight(() => list(cards(2)));
    await waitFor(() => expect(texts(".grid .poster-card .t")).toEqual(["Film 1", "Film 2"]));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("🎬 Tonight, decided.");
    expect(texts(".mood")).toEqual(["😂 Laugh", "😱 Thrill", "🥰 Feel-good", "⚔️ Epic", "👨👩👧 Family", "🎭 Drama"]);
    expect(texts(".mood.on")).toEqual(["🥰 Feel-good"]);
    expect(texts(".seg .on")).toEqual(["Movies"]);

    await fireEvent.click(screen.getByRole("button", { name: "😱 Thrill" }));
    await fireEvent.click(screen.getByRole("button", { name: "Shows" }));
    await waitFor(() => expect(native.callsOf("api_get").length).toBe(3));
    expect(native.callsOf("api_get").map((c) => c.args)).toEqual([
      { path: "/api/picks?mood=feelgood&type=movie", maxAgeSec: 21600 },
      { path: "/api/picks?mood=thrill&type=movie", maxAgeSec: 21600 },
      { path: "/api/picks?mood=thrill&type=tv", maxAgeSec: 21600 },
    ]);
    expect(texts(".mood.on")).toEqual(["😱 Thrill"]);
    expect(texts(".seg .on")).toEqual(["Shows"]);
  });

  it("a late answer for an earlier mood never replaces the current picks", async () => {
    let releaseFirst: (v: unknown) => void = () => {};
    const { native } = mountTonight(({ path }) =>
      String(path).includes("feelgood") ? new Promise((r) => (releaseFirst = r)) : list([card(9, { title: "Thriller" })]),
    );
    await waitFor(() => expect(native.callsOf("api_get").length).toBe(1));
    await fireEvent.click(screen.getByRole("button", { name: "😱 Thrill" }));
    await waitFor(() => expect(texts(".grid .t")).toEqual(["Thriller"]));
    releaseFirst(list([card(1)]));
    await settle();
    await settle();
    expect(texts(".grid .t")).toEqual(["Thriller"]);
  });

  it.each([
    [2, true, 2, false],
    [4, true, 3, true],
    [20, false, 12, false],
  ])("%d picks in nudge mode %s: %d cards, more button %s", async (n, nudge, shown, more) => {
    const { navigate } = mountTonight(() => list(cards(n)), [], nudge);
    await waitFor(() => expect(document.querySelectorAll(".grid .poster-card").length).toBe(shown));
    const button = screen.queryByRole("button", { name: "More picks →" });
    expect(!!button).toBe(more);
    if (button) {
      await fireEvent.click(button);
      expect(navigate).toHaveBeenCalledWith("/");
    }
    if (nudge) expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("🍿 What are we watching tonight?");
  });

  it("a failed picks request leaves an empty grid without a message", async () => {
    mountTonight(() => {
      throw "network error";
    });
    await waitFor(() => expect(document.querySelector(".grid")).not.toBeNull());
    expect(document.querySelectorAll(".poster-card").length).toBe(0);
    expect(document.body.textContent).not.toContain("network error");
  });

  it("lists the next episodes of followed shows and follows watchlist changes", async () => {
    const items = [watchItem(5, "Orbit", dateIn(1), { nextSeason: 2, nextEpisode: 5 }), watchItem(6, "Old", null)];
    const s = mountTonight(() => list([]), items);
    await screen.findByText("Up next from what you follow");
    expect(texts(".poster-card .next")).toEqual(["S2E5 · tomorrow"]);
    items.push(watchItem(7, "Later", dateIn(3)));
    s.native.fire("watchlist-changed");
    await waitFor(() => expect(texts(".poster-card .next")).toEqual(["S2E5 · tomorrow", "S2E4 · in 3 days"]));
    await fireEvent.click(screen.getByRole("button", { name: /Later/ }));
    expect(s.navigate).toHaveBeenCalledWith("/title?type=tv&id=7");
  });

  it("shows service text as text", async () => {
    mountTonight(() => list([card(1, { title: "<img src=x onerror=alert(1)>" })]));
    await waitFor(() => expect(texts(".grid .t")).toEqual(["<img src=x onerror=alert(1)>"]));
    expect(document.querySelectorAll(".grid img").length).toBe(0);
  });

  it("a poster that fails to load gives way to the placeholder", async () => {
    mountTonight(() => list([card(1, { poster: "https://img.test/broken.jpg" })]));
    const img = await waitFor(() => {
      const found = document.querySelector(".poster-card img");
      expect(found).not.toBeNull();
      return found!;
    });
    await fireEvent.error(img);
    expect(document.querySelector(".poster-card img")).toBeNull();
    expect(texts(".poster-card .ph")).toEqual(["🎬"]);
  });

  it("picks asked for at start are the screen's first answer, not asked for twice", async () => {
    let answer!: (v: unknown) => void;
    const s = setup({ api_get: () => new Promise((r) => (answer = r)), watchlist_list: () => [] });
    askStartPicks(s.native.api);
    render(TonightScreen, { api: s.native.api, info: INFO, navigate: s.navigate });
    await settle();
    answer(list(cards(2)));
    await waitFor(() => expect(texts(".grid .poster-card .t")).toEqual(["Film 1", "Film 2"]));
    expect(s.native.callsOf("api_get").map((c) => c.args)).toEqual([
      { path: "/api/picks?mood=feelgood&type=movie", maxAgeSec: 21600 },
    ]);
  });

  it("held posters keep their place and load once the page lets them, or after the longest wait", async () => {
    const timers: (() => void)[] = [];
    const posterSrc = () => document.querySelector(".poster-card img")?.getAttribute("src");
    for (const letGo of [() => firstContent.drawn(), () => timers.forEach((run) => run())]) {
      document.body.innerHTML = "";
      firstContent.wait((run, ms) => ms === FIRST_CONTENT_MAX_WAIT_MS && timers.push(run));
      mountTonight(() => list([card(1, { poster: "https://img.test/p.jpg" })]));
      await waitFor(() => expect(document.querySelector(".poster-card img")).not.toBeNull());
      expect(posterSrc()).toBeNull();
      expect(document.querySelector(".poster-card .ph")).toBeNull();
      letGo();
      await waitFor(() => expect(posterSrc()).toBe("https://img.test/p.jpg"));
    }
  });
});

describe("Trending", () => {
  it("ranks the first five and shows the rest plainly", async () => {
    const s = setup({ api_get: () => list(cards(7)) });
    render(TrendingScreen, { api: s.native.api, navigate: s.navigate });
    await waitFor(() => expect(document.querySelectorAll(".poster-card").length).toBe(7));
    expect(texts(".poster-card .next")).toEqual([1, 2, 3, 4, 5].map((n) => `#${n} this weekend`));
    expect(s.native.callsOf("api_get")[0].args).toEqual({ path: "/api/trending", maxAgeSec: 21600 });
  });
});

describe("title search results", () => {
  it("without a query asks nothing and offers the web", async () => {
    const s = setup({ api_get: () => list(cards(1)) });
    render(FindScreen, { api: s.native.api, info: INFO, q: "", navigate: s.navigate });
    await screen.findByText("No titles");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("“”");
    expect(s.native.callsOf("api_get")).toEqual([]);
  });

  it("searches for the query and offers the web when nothing matches", async () => {
    const s = setup({ api_get: () => list([]) });
    render(FindScreen, { api: s.native.api, info: INFO, q: "star & wars", navigate: s.navigate });
    await screen.findByText("No titles");
    expect(s.native.callsOf("api_get")[0].args).toEqual({ path: "/api/search?q=star%20%26%20wars", maxAgeSec: 3600 });
    expect((screen.getByPlaceholderText("Search titles") as HTMLInputElement).value).toBe("star & wars");
    await fireEvent.click(screen.getByRole("button", { name: "Search the web instead" }));
    expect(s.navigate).toHaveBeenCalledWith("/web?q=star%20%26%20wars");
  });

  it("a failed search reads as no titles", async () => {
    const s = setup({ api_get: () => { throw "offline"; } });
    render(FindScreen, { api: s.native.api, info: INFO, q: "dune", navigate: s.navigate });
    await screen.findByText("No titles");
  });
});

describe("title details", () => {
  const details = (extra = {}) => ({
    id: 203,
    type: "tv",
    title: "Orbit of Small Things",
    year: "2021",
    rating: 8.1,
    poster: "",
    genres: ["Drama", "Sci-Fi"],
    runtime: 45,
    seasons: 2,
    overview: "A crew.",
    nextEpisode: { name: "Homecoming", air_date: dateIn(0) },
    lastEpisode: null,
    providers: { stream: [{ name: "Streamly", logo: "" }], rent: [], link: "" },
    inWatchlist: false,
    ...extra,
  });

  function mountTitle(d: unknown, extra: Handlers = {}, kind = "tv", id = 203) {
    const s = setup({
      title_details: () => d,
      api_get: () => list([card(1)]),
      watchlist_add: () => null,
      watchlist_remove: () => null,
      "__shell/open_url": () => null,
      ...extra,
    });
    render(TitleScreen, { api: s.native.api, info: INFO, kind, id, navigate: s.navigate });
    return s;
  }

  it("draws the hero, the next episode, where to watch and similar titles", async () => {
    const s = mountTitle(details());
    await screen.findByText("Orbit of Small Things");
    expect(texts(".title-hero .tiny")[0]).toBe("TV show · 2021 · 45 min · 2 seasons");
    expect(texts(".title-hero h1 .pill")).toEqual(["★ 8.1"]);
    expect(texts(".genres .pill")).toEqual(["Drama", "Sci-Fi"]);
    expect(texts(".next-card")).toEqual([`Next episode tonight · “Homecoming” · ${dateIn(0)}`]);
    expect(texts(".prov .p")).toEqual(["Streamly ↗"]);
    expect(screen.getByRole("button", { name: "+ Follow show" })).toBeTruthy();
    await screen.findByText("More like this");
    expect(s.native.callsOf("title_details")[0].args).toEqual({ kind: "tv", id: 203 });
    expect(s.native.callsOf("api_get")[0].args).toEqual({ path: "/api/similar/tv/203", maxAgeSec: 86400 });
  });

  it("follows and unfollows a film with its notes", async () => {
    const s = mountTitle(details({ type: "movie", id: 7, nextEpisode: null }), {}, "movie", 7);
    await fireEvent.click(await screen.findByRole("button", { name: "+ Add to list" }));
    await screen.findByRole("button", { name: "✓ Following" });
    expect(document.querySelector(".toast-note")?.textContent).toBe("Added to your list");
    expect(s.native.callsOf("watchlist_add")[0].args).toEqual({
      item: { tmdbId: 7, type: "movie", title: "Orbit of Small Things", poster: "", year: "2021", rating: 8.1, addedAt: 0 },
    });
    await fireEvent.click(screen.getByRole("button", { name: "✓ Following" }));
    await screen.findByRole("button", { name: "+ Add to list" });
    expect(document.querySelector(".toast-note")?.textContent).toBe("Unfollowed");
    expect(s.native.callsOf("watchlist_remove")[0].args).toEqual({ tmdbId: 7, kind: "movie" });
  });

  it("following a series says new episodes will be announced", async () => {
    mountTitle(details());
    await fireEvent.click(await screen.findByRole("button", { name: "+ Follow show" }));
    await waitFor(() => expect(document.querySelector(".toast-note")?.textContent).toBe("Following — you'll hear about new episodes"));
  });

  it("a refused follow keeps the button, says why and leaves no unhandled failure", async () => {
    const failures: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => {
      failures.push(e.reason);
      e.preventDefault();
    };
    window.addEventListener("unhandledrejection", onRejection);
    const onProcess = (reason: unknown) => failures.push(reason);
    process.on("unhandledRejection", onProcess);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      mountTitle(details(), { watchlist_add: () => { throw "database is locked"; } });
      await fireEvent.click(await screen.findByRole("button", { name: "+ Follow show" }));
      const note = "Couldn't follow Orbit of Small Things — database is locked";
      await waitFor(() => expect(document.querySelector(".toast-note")?.textContent).toBe(note));
      expect(screen.getByRole("button", { name: "+ Follow show" })).toBeTruthy();
      expect(errors).toHaveBeenCalledWith(note);
      await settle();
      expect(failures).toEqual([]);
    } finally {
      window.removeEventListener("unhandledrejection", onRejection);
      process.off("unhandledRejection", onProcess);
    }
  });

  it("providers open the where-to-watch page, or a web search when there is none", async () => {
    const s = mountTitle(details());
    await fireEvent.click(await screen.findByRole("button", { name: /Streamly/ }));
    await fireEvent.click(screen.getByRole("button", { name: "Continue on Bing ↗" }));
    await waitFor(() => expect(s.native.callsOf("__shell/open_url").length).toBe(2));
    expect(s.native.callsOf("__shell/open_url").map((c) => c.args.url)).toEqual([
      "https://www.bing.com/search?q=watch%20Orbit%20of%20Small%20Things%20on%20Streamly",
      "https://www.bing.com/search?q=watch%20Orbit%20of%20Small%20Things&form=FERROW",
    ]);
  });

  it("without streaming names the first three rent offers; the last episode shows when none is next", async () => {
    mountTitle(details({
      nextEpisode: null,
      lastEpisode: { name: "Finale", air_date: "2024-05-01" },
      providers: { stream: [], rent: ["A", "B", "C", "D", "E"], link: "" },
    }));
    await screen.findByText("Not streaming in the US right now · rent on A, B, C.");
    expect(texts(".last-ep")).toEqual(["Last episode “Finale” aired 2024-05-01"]);
    expect(document.querySelector(".next-card")).toBeNull();
  });

  it("a failed load says so and draws nothing else; a failed similar list only reaches the log", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    mountTitle(null, { title_details: () => { throw "service unavailable (503)"; }, api_get: () => { throw "offline"; } });
    await screen.findByText("Couldn't load");
    expect(document.querySelector(".empty b")?.nextSibling?.textContent).toBe("service unavailable (503)");
    await waitFor(() => expect(errors).toHaveBeenCalledWith("similar failed", "offline"));
    expect(document.querySelector(".title-hero")).toBeNull();
  });
});

describe("Following", () => {
  function mountFollowing(items: unknown[], extra: Handlers = {}) {
    const state = { items };
    const s = setup({ watchlist_list: () => state.items, watchlist_remove: () => null, ...extra });
    render(WatchlistScreen, { api: s.native.api, navigate: s.navigate });
    return { ...s, state };
  }

  it("lists rows with their status and opens, removes and refreshes", async () => {
    const s = mountFollowing([
      watchItem(203, "Orbit", dateIn(2), { nextSeason: 3, nextEpisode: 4, nextEpName: "Tide" }),
      watchItem(7, "Dune", null, { type: "movie", year: "2021" }),
    ]);
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(2));
    expect(texts(".row .info b")).toEqual(["Orbit TV · 2024", "Dune Movie · 2021"]);
    expect(texts(".row .status")).toEqual([`S3E4 “Tide” · in 2 days (${dateIn(2)})`, "On your list"]);
    await fireEvent.click(screen.getByRole("button", { name: "Open Orbit" }));
    expect(s.navigate).toHaveBeenCalledWith("/title?type=tv&id=203");
    await fireEvent.click(within(document.querySelectorAll<HTMLElement>(".row")[1]).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(s.native.callsOf("watchlist_remove")[0]?.args).toEqual({ tmdbId: 7, kind: "movie" }));
    // The row goes when the native side says the list changed.
    expect(document.querySelectorAll(".row").length).toBe(2);
    s.state.items = s.state.items.slice(0, 1);
    s.native.fire("watchlist-changed");
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(1));
  });

  it("draws a long list a page at a time", async () => {
    const many = Array.from({ length: 50 }, (_, i) => watchItem(i + 1, `Show ${i + 1}`, null));
    mountFollowing(many);
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(20));
    await fireEvent.click(screen.getByRole("button", { name: "Show more (30 left)" }));
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(40));
    await fireEvent.click(screen.getByRole("button", { name: "Show more (10 left)" }));
    await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(50));
    expect(screen.queryByRole("button", { name: /Show more/ })).toBeNull();
    expect(texts(".row .info b").at(-1)).toBe("Show 50 TV · 2024");
  });

  it("the next page comes when the end of the list is in view, also when it stays in view", async () => {
    // Stands in for the browser's watch: reports the end of the list as seen when it is asked to watch it.
    const watched: Element[] = [];
    class SeesEverything {
      constructor(private readonly report: (entries: { isIntersecting: boolean }[]) => void) {}
      observe(el: Element) {
        watched.push(el);
        queueMicrotask(() => this.report([{ isIntersecting: true }]));
      }
      disconnect() {}
    }
    vi.stubGlobal("IntersectionObserver", SeesEverything);
    try {
      mountFollowing(Array.from({ length: 45 }, (_, i) => watchItem(i + 1, `Show ${i + 1}`, null)));
      await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(45));
      expect(watched.every((el) => el.classList.contains("more"))).toBe(true);
      expect(screen.queryByRole("button", { name: /Show more/ })).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("an empty list offers trending", async () => {
    const s = mountFollowing([]);
    await screen.findByText("Not following anything yet");
    await fireEvent.click(screen.getByRole("button", { name: "Browse trending" }));
    expect(s.navigate).toHaveBeenCalledWith("/trending");
  });

  it("check now runs the episode check once at a time and shows its answer", async () => {
    let finish: (v: unknown) => void = () => {};
    const s = mountFollowing([], { run_job: () => new Promise((r) => (finish = r)) });
    const button = await screen.findByRole("button", { name: "↻ Check now" });
    await fireEvent.click(button);
    await screen.findByRole("button", { name: "Checking…" });
    expect((screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByRole("button", { name: "Checking…" }));
    finish("Ran “Episode check”");
    await screen.findByRole("button", { name: "↻ Check now" });
    expect(document.querySelector(".toast-note")?.textContent).toBe("Ran “Episode check”");
    expect(s.native.callsOf("run_job")).toEqual([{ command: "run_job", args: { id: "episode-check" } }]);
  });

  it("a failed check gives the button back without a note", async () => {
    const onProcess = () => {};
    process.on("unhandledRejection", onProcess);
    try {
      mountFollowing([], { run_job: () => { throw "no job"; } });
      await fireEvent.click(await screen.findByRole("button", { name: "↻ Check now" }));
      await screen.findByRole("button", { name: "↻ Check now" });
      await settle();
      expect(document.querySelector(".toast-note")).toBeNull();
    } finally {
      process.off("unhandledRejection", onProcess);
    }
  });
});
