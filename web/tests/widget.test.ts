import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import UpNext from "../src/widget/UpNext.svelte";
import { countdown, titleRoute, upcoming } from "../src/widget/rows";
import { dateIn, fakeNative, watchItem } from "./helpers";

afterEach(() => {
  vi.useRealTimers();
});

const series = () => [
  watchItem(10, "Yesterday Show", dateIn(-1)),
  watchItem(11, "Tonight Show", dateIn(0)),
  watchItem(12, "Tomorrow Show", dateIn(1)),
  watchItem(13, "Five Show", dateIn(5)),
  watchItem(14, "Nine Show", dateIn(9)),
  watchItem(15, "Undated", null),
  watchItem(16, "Empty date", ""),
];

describe("rows", () => {
  it("keeps up to three upcoming episodes in the given order", () => {
    expect(upcoming(series()).map((i) => i.tmdbId)).toEqual([11, 12, 13]);
  });

  it.each([
    [0, { value: "tonight", unit: "" }],
    [null, { value: "tonight", unit: "" }],
    [1, { value: "1", unit: "day" }],
    [5, { value: "5", unit: "days" }],
  ])("countdown %j", (days, cd) => expect(countdown(days)).toEqual(cd));

  it("title route", () => {
    expect(titleRoute({ type: "tv", tmdbId: 1399 })).toBe("/title?type=tv&id=1399");
  });
});

function mountWidget(items: unknown[]) {
  const state = { items };
  const native = fakeNative({
    watchlist_list: () => state.items,
    window_show: () => null,
    widget_set: () => null,
    "__shell/emit": () => null,
    "__shell/drag": () => null,
  });
  render(UpNext, { api: native.api });
  return { native, state };
}

const rowTexts = () =>
  [...document.querySelectorAll(".wrow")].map((r) => [
    r.querySelector(".t")?.textContent,
    r.querySelector(".e")?.textContent,
    r.querySelector(".cd")?.childNodes[0]?.textContent,
    r.querySelector(".cd small")?.textContent ?? "",
  ]);

describe("Up next card", () => {
  it("lists the next three episodes with their countdowns", async () => {
    mountWidget(series());
    await waitFor(() => expect(rowTexts()).toHaveLength(3));
    expect(rowTexts()).toEqual([
      ["Tonight Show", "S2E4 · Episode of Tonight Show", "tonight", ""],
      ["Tomorrow Show", "S2E4 · Episode of Tomorrow Show", "1", "day"],
      ["Five Show", "S2E4 · Episode of Five Show", "5", "days"],
    ]);
    expect(document.querySelector(".wrow .ph")?.textContent).toBe("🎬");
  });

  it("shows the empty hint and reloads on watchlist-changed", async () => {
    const { native, state } = mountWidget([watchItem(10, "Old", dateIn(-1))]);
    await screen.findByText("Nothing scheduled");
    expect(screen.getByText("Follow a running show and its next episode shows up here.")).toBeTruthy();

    state.items = [watchItem(20, "New", dateIn(2), { poster: "https://img.example/p.jpg" })];
    native.fire("watchlist-changed");
    await waitFor(() => expect(rowTexts()).toEqual([["New", "S2E4 · Episode of New", "2", "days"]]));
    expect(document.querySelector(".wrow img")?.getAttribute("src")).toBe("https://img.example/p.jpg");
    expect(screen.queryByText("Nothing scheduled")).toBeNull();
  });

  it("reloads every hour", async () => {
    vi.useFakeTimers();
    const { native } = mountWidget([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.callsOf("watchlist_list")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(native.callsOf("watchlist_list")).toHaveLength(2);
  });

  it("a hidden widget reads nothing until its window is shown, then once", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const setShown = (shown: boolean) => {
      visibility = shown ? "visible" : "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
    };
    try {
      vi.useFakeTimers();
      // Midday, so that the hour waited below stays within the day the dates are counted from.
      vi.setSystemTime(new Date(2026, 5, 10, 12, 0));
      const { native, state } = mountWidget([watchItem(11, "Tonight Show", dateIn(0))]);
      native.fire("watchlist-changed");
      await vi.advanceTimersByTimeAsync(3_600_000);
      expect(native.callsOf("watchlist_list")).toHaveLength(0);
      // No claim that nothing is scheduled before the list has been read.
      expect(document.querySelector(".wb")?.textContent?.trim()).toBe("");

      setShown(true);
      await vi.waitFor(() => expect(rowTexts().map((r) => r[0])).toEqual(["Tonight Show"]));
      expect(native.callsOf("watchlist_list")).toHaveLength(1);
      // Hiding and showing again with nothing changed reads nothing.
      setShown(false);
      setShown(true);
      expect(native.callsOf("watchlist_list")).toHaveLength(1);

      setShown(false);
      state.items = [watchItem(12, "Tomorrow Show", dateIn(1))];
      native.fire("watchlist-changed");
      native.fire("watchlist-changed");
      expect(native.callsOf("watchlist_list")).toHaveLength(1);
      setShown(true);
      await vi.waitFor(() => expect(rowTexts().map((r) => r[0])).toEqual(["Tomorrow Show"]));
      expect(native.callsOf("watchlist_list")).toHaveLength(2);
    } finally {
      spy.mockRestore();
    }
  });

  it("a row opens the title in the main window", async () => {
    const { native } = mountWidget([watchItem(1399, "Thrones", dateIn(0))]);
    await fireEvent.click(await screen.findByText("Thrones"));
    await waitFor(() =>
      expect(native.calls.filter((c) => c.command !== "watchlist_list")).toEqual([
        { command: "window_show", args: { label: "main" } },
        { command: "__shell/emit", args: { event: "navigate", payload: "/title?type=tv&id=1399" } },
      ]),
    );
  });

  it("a press on the header drags the window, a press on ✕ hides the widget", async () => {
    const { native } = mountWidget([]);
    const header = document.querySelector(".wh")!;
    const close = screen.getByRole("button", { name: "Hide" });
    expect(close.getAttribute("title")).toBe("Hide (Ctrl+Shift+U)");

    await fireEvent.mouseDown(header, { button: 2 });
    await fireEvent.mouseDown(close, { button: 0 });
    await waitFor(() => expect(native.callsOf("widget_set")).toHaveLength(1));
    expect(native.callsOf("__shell/drag")).toHaveLength(0);
    expect(native.callsOf("widget_set")[0].args).toEqual({ on: false });

    await fireEvent.mouseDown(header.querySelector("span")!, { button: 0 });
    await waitFor(() => expect(native.callsOf("__shell/drag")).toEqual([{ command: "__shell/drag", args: {} }]));
  });

  it("the close button's press is stopped there", async () => {
    mountWidget([]);
    const close = screen.getByRole("button", { name: "Hide" });
    const ev = new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 1 });
    const seen = vi.fn();
    document.addEventListener("mousedown", seen);
    close.dispatchEvent(ev);
    document.removeEventListener("mousedown", seen);
    expect(ev.defaultPrevented).toBe(true);
    expect(seen).not.toHaveBeenCalled();
  });
});
