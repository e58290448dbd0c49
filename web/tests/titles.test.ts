import { describe, expect, it } from "vitest";
import { cardFacts, heroFacts, notStreamingLine, providerUrl, titleFacts } from "../src/lib/titles";
import type { TitleDetails } from "../src/lib/types";
import { rowKind, statusLine } from "../src/main/following";
import { trendingRank, upNextCards, visiblePicks } from "../src/main/tonight";
import { dateIn, watchItem } from "./helpers";

const film = (extra: Partial<TitleDetails> = {}): TitleDetails => ({
  id: 7,
  type: "movie",
  title: "Dune",
  year: "2021",
  rating: 7.8,
  poster: "",
  genres: [],
  overview: "Sand.",
  providers: { stream: [], rent: [], link: "" },
  ...extra,
});

describe("poster card facts", () => {
  it.each([
    [{ type: "tv", year: "2019", rating: 8.4 }, "TV · 2019 · ★ 8.4"],
    [{ type: "movie", year: 2001, rating: "7.1" }, "Movie · 2001 · ★ 7.1"],
    [{ type: "movie", year: "", rating: 0 }, "Movie"],
    [{ type: "tv" }, "TV"],
    [{ type: "tv", year: null, rating: 6 }, "TV · ★ 6"],
    [{ type: "other", year: "2020" }, "Movie · 2020"],
  ])("%j → %s", (card, text) => expect(cardFacts(card)).toBe(text));
});

describe("title hero facts", () => {
  it.each([
    [film({ runtime: 155 }), "Movie · 2021 · 155 min"],
    [film({ type: "tv", year: "", runtime: 0, seasons: 3 }), "TV show · 3 seasons"],
    [film({ year: null, runtime: null }), "Movie"],
  ])("%#: %s", (d, text) => expect(heroFacts(d)).toBe(text));
});

describe("where to watch", () => {
  it.each([
    [[], "Not streaming in the US right now."],
    [["Apple TV", "Amazon", "Vudu", "Google Play", "YouTube"], "Not streaming in the US right now · rent on Apple TV, Amazon, Vudu."],
    [["Apple TV"], "Not streaming in the US right now · rent on Apple TV."],
  ])("rent %j", (rent, line) => expect(notStreamingLine(film({ providers: { stream: [], rent } }))).toBe(line));

  it("leads to the where-to-watch page, else to a web search for the provider", () => {
    expect(providerUrl(film({ providers: { link: "https://svc/watch/1" } }), "Max")).toBe("https://svc/watch/1");
    expect(providerUrl(film({ title: "Dune: Part Two", providers: { link: "" } }), "Max")).toBe(
      "https://www.bing.com/search?q=watch%20Dune%3A%20Part%20Two%20on%20Max",
    );
  });
});

describe("facts told about a title", () => {
  it("a bare film", () => {
    expect(titleFacts(film({ year: "2019", rating: null, runtime: null }))).toBe(
      "Movie; year 2019; not on a US streaming subscription right now; overview: Sand.",
    );
  });

  it("a series with everything", () => {
    const d = film({
      type: "tv",
      title: "Severance",
      year: "2022",
      rating: 8.7,
      genres: ["Drama", "Mystery"],
      runtime: 50,
      seasons: 2,
      nextEpisode: { name: "Hello, Ms. Cobel", air_date: "2025-01-17" },
      lastEpisode: { name: "Old", air_date: "2022-04-08" },
      providers: { stream: [{ name: "Apple TV+", logo: "" }, { name: "Max" }], rent: ["Vudu"], link: "" },
      overview: "Work-life balance.",
    });
    expect(titleFacts(d)).toBe(
      'TV show; year 2022; TMDB rating 8.7; genres: Drama, Mystery; 50 min; 2 seasons; next episode "Hello, Ms. Cobel" airs 2025-01-17; streaming in the US on Apple TV+, Max; overview: Work-life balance.',
    );
  });

  it("the last episode when none is next, and the first three rent offers", () => {
    const d = film({ lastEpisode: { name: "End", air_date: "2020-01-01" }, rating: 0, year: "", providers: { rent: ["A", "B", "C", "D"] } });
    expect(titleFacts(d)).toBe(
      'Movie; last episode "End" aired 2020-01-01; not on a US streaming subscription right now (rent: A, B, C); overview: Sand.',
    );
  });
});

describe("picks", () => {
  const cards = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i, type: "movie", title: `T${i}` }));
  it.each([
    [2, true, 2, false],
    [3, true, 3, false],
    [4, true, 3, true],
    [20, false, 12, false],
    [5, false, 5, false],
  ])("%d picks, nudge %s: %d shown, more %s", (n, nudge, shown, more) => {
    const v = visiblePicks(cards(n), nudge);
    expect([v.shown.length, v.more]).toEqual([shown, more]);
  });

  it("ranks the first five trending titles", () => {
    expect([0, 4, 5].map(trendingRank)).toEqual(["#1 this weekend", "#5 this weekend", ""]);
  });
});

describe("up next from what you follow", () => {
  it("keeps dated items in order, at most six, with their episode line", () => {
    const items = [
      watchItem(1, "Past", dateIn(-2)),
      watchItem(2, "Undated", null),
      watchItem(3, "Tomorrow", dateIn(1), { nextSeason: 2, nextEpisode: 5 }),
      ...[4, 5, 6, 7, 8, 9].map((id) => watchItem(id, `S${id}`, dateIn(id))),
    ];
    const cards = upNextCards(items);
    expect(cards.map((c) => c.card.id)).toEqual([1, 3, 4, 5, 6, 7]);
    expect(cards[0].next).toBe("S2E4 · aired");
    expect(cards[1].next).toBe("S2E5 · tomorrow");
    expect(cards[1].card).toEqual({ id: 3, type: "tv", title: "Tomorrow", year: "2024", rating: 8, poster: null });
  });
});

describe("Following status line", () => {
  const today = new Date();
  it.each([
    [watchItem(1, "A", dateIn(2), { nextSeason: 3, nextEpisode: 4, nextEpName: "Tide" }), `S3E4 “Tide” · in 2 days (${dateIn(2)})`, "next"],
    [watchItem(1, "A", dateIn(0)), `S2E4 “Episode of A” · tonight (${dateIn(0)})`, "next"],
    [watchItem(1, "A", null, { status: "", seasons: 2, lastAirDate: "2024-03-01" }), "No upcoming episode announced · 2 seasons · last aired 2024-03-01", "muted"],
    [watchItem(1, "A", null, { status: "Ended", seasons: null }), "Ended", "muted"],
    [watchItem(1, "A", null, { status: "Returning Series", seasons: 4 }), "Returning Series · 4 seasons", "muted"],
    [watchItem(1, "A", dateIn(3), { type: "movie" }), "On your list", "muted"],
    [watchItem(1, "A", null, { type: "movie", status: "Released" }), "On your list", "muted"],
  ])("%#: %s", (item, text, tone) => expect(statusLine(item, today)).toEqual({ text, tone }));

  it.each([
    [watchItem(1, "A", null, { year: "2019" }), "TV · 2019"],
    [watchItem(1, "A", null, { type: "movie", year: null }), "Movie"],
  ])("kind %#", (item, text) => expect(rowKind(item)).toBe(text));
});
