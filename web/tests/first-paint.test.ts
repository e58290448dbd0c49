// The start-up benchmark's signal: said once, only after the navigation and a screen's first row
// are in the page and two frames have passed.
import { afterEach, describe, expect, it } from "vitest";
import { render, waitFor } from "@testing-library/svelte";
import Shell from "../src/main/Shell.svelte";
import { Router } from "../src/lib/router.svelte";
import { signalFirstContent } from "../src/main/first-paint";
import { fakeNative, INFO, watchItem } from "./helpers";

let stops: (() => void)[] = [];
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  window.location.hash = "";
});

const picks = { data: { results: [{ id: 1, type: "movie", title: "Film 1", year: "2020", rating: 7, poster: "" }] }, source: "live", fetchedAt: 1 };

// Frames run only when the test says so.
function manualFrames() {
  let queue: (() => void)[] = [];
  return {
    frame: (callback: () => void) => queue.push(callback),
    next() {
      const due = queue;
      queue = [];
      due.forEach((callback) => callback());
    },
  };
}

function start(route: string, picksAnswer: () => Promise<unknown>, items: unknown[] = []) {
  window.location.hash = route;
  const native = fakeNative({
    product_info: () => INFO,
    settings_all: () => ({ onboarded: "1" }),
    watchlist_list: () => items,
    watchlist_count: () => items.length,
    api_get: picksAnswer,
  });
  const frames = manualFrames();
  const told: string[] = [];
  signalFirstContent(document, frames.frame, (message) => told.push(message));
  const router = new Router(window);
  stops.push(router.start());
  render(Shell, { api: native.api, router });
  return { frames, told };
}

describe("first content signal", () => {
  it("waits for the first row of Tonight, then two frames, and says it once", async () => {
    let answer: (value: unknown) => void = () => {};
    const { frames, told } = start("#/", () => new Promise((r) => (answer = r)));
    await waitFor(() => expect(document.querySelector(".topbar nav button")).not.toBeNull());
    frames.next();
    frames.next();
    expect(told).toEqual([]);

    answer(picks);
    await waitFor(() => expect(document.querySelector(".tonight .grid .poster-card")).not.toBeNull());
    frames.next();
    expect(told).toEqual([]);
    frames.next();
    expect(told).toEqual(["first content painted"]);
    frames.next();
    frames.next();
    expect(told).toHaveLength(1);
  });

  it.each([
    ["an empty list", []],
    ["its first row", [watchItem(1, "Severance", null)]],
  ])("on Following, counts %s as content", async (_, items) => {
    const { frames, told } = start("#/watchlist", () => new Promise(() => {}), items);
    await waitFor(() => expect(document.querySelector(".following .list, .following .card.empty")).not.toBeNull());
    frames.next();
    frames.next();
    expect(told).toEqual(["first content painted"]);
  });
});
