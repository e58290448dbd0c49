import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import Shell from "../src/main/Shell.svelte";
import { Router } from "../src/lib/router.svelte";
import { firstContent } from "../src/lib/first-content.svelte";
import { dateIn, fakeNative, INFO, watchItem, type Handlers } from "./helpers";

let stops: (() => void)[] = [];
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  window.location.hash = "";
});

function mountShell(extra: Handlers = {}, items: unknown[] = []) {
  const state = { items, settings: { onboarded: "1", widget: "0" } as Record<string, string> };
  const native = fakeNative({
    product_info: () => INFO,
    settings_all: () => state.settings,
    settings_set: ({ key, value }) => {
      if (key === "bad") throw "database is read-only";
      state.settings[key as string] = value as string;
    },
    watchlist_list: () => state.items,
    watchlist_count: () => state.items.length,
    widget_set: () => null,
    ...extra,
  });
  const router = new Router(window);
  stops.push(router.start());
  render(Shell, { api: native.api, router });
  return { native, router, state };
}

const navButton = (name: RegExp) => within(screen.getByRole("navigation")).getByRole("button", { name });

describe("main shell", () => {
  it("draws nothing until the product info arrives", async () => {
    let answer: (v: unknown) => void = () => {};
    const { native } = mountShell({ product_info: () => new Promise((r) => (answer = r)) });
    await native.settled();
    expect(document.querySelector(".shell")).toBeNull();
    answer(INFO);
    await screen.findByRole("navigation");
    expect(document.querySelector(".topbar .logo img")?.getAttribute("src")).toBe("/icon.png");
    expect(document.querySelector(".topbar .logo")?.textContent?.trim()).toBe("Duskreel");
    expect(document.querySelector(".topbar .logo .wordmark > span")?.textContent).toBe("reel");
  });

  it("draws the first screen only once the route left for the page is known", async () => {
    let settle: () => void = () => {};
    const ready = new Promise<void>((r) => (settle = r));
    window.location.hash = "#/";
    const native = fakeNative({
      product_info: () => INFO,
      settings_all: () => ({ onboarded: "1" }),
      watchlist_list: () => [],
      watchlist_count: () => 0,
    });
    const router = new Router(window);
    stops.push(router.start());
    render(Shell, { api: native.api, router, ready });
    await native.settled();
    expect(document.querySelector(".shell")).toBeNull();
    router.navigate("/watchlist");
    settle();
    await screen.findByRole("navigation");
    await waitFor(() => expect(native.callsOf("watchlist_list")).toHaveLength(1));
    // Tonight never mounted: it would have asked for picks.
    expect(native.callsOf("api_get")).toHaveLength(0);
  });

  it("starts the link with the browser extension only once the first content is drawn", async () => {
    firstContent.wait(() => {});
    const { native } = mountShell();
    await waitFor(() => expect(screen.getByRole("navigation")).toBeTruthy());
    await native.settled();
    // The shell's own read of the settings; the link's first step reads them again.
    expect(native.callsOf("settings_all")).toHaveLength(1);
    firstContent.drawn();
    await waitFor(() => expect(native.callsOf("settings_all")).toHaveLength(2));
  });

  it("shows the followed count once titles are followed", async () => {
    const { native, state } = mountShell();
    await waitFor(() => expect(native.callsOf("watchlist_count").length).toBeGreaterThan(0));
    expect(navButton(/^Following/).textContent?.trim()).toBe("Following");

    state.items = [watchItem(1, "Severance", dateIn(3))];
    native.fire("watchlist-changed");
    await waitFor(() => expect(navButton(/^Following/).textContent?.trim()).toBe("Following· 1"));
  });

  it("keeps the count when recounting fails", async () => {
    // A screen that does not read the watchlist itself, so that only the count sees the failure.
    window.location.hash = "#/trending";
    const { native, state } = mountShell({}, [watchItem(1, "A", null), watchItem(2, "B", null)]);
    await waitFor(() => expect(navButton(/^Following/).textContent?.trim()).toBe("Following· 2"));
    native.handlers.watchlist_count = () => {
      throw "db gone";
    };
    state.items = [];
    native.fire("watchlist-changed");
    await native.settled();
    expect(navButton(/^Following/).textContent?.trim()).toBe("Following· 2");
    // Counting never fetches the whole list.
    expect(native.callsOf("watchlist_list")).toHaveLength(0);
  });

  it("follows the offline state", async () => {
    const { native } = mountShell();
    await screen.findByRole("navigation");
    const banner = () => document.querySelector(".off");
    expect(banner()).toBeNull();
    native.fire("net-state", { offline: true });
    await waitFor(() => expect(banner()?.textContent).toBe("Offline — showing saved results. We'll refresh when you're back."));
    expect(banner()?.previousElementSibling?.className).toBe("stripe");
    native.fire("net-state", { offline: false });
    await waitFor(() => expect(banner()).toBeNull());
  });

  it("navigates from the top bar and marks the current entry", async () => {
    mountShell();
    await screen.findByRole("navigation");
    expect(navButton(/^Tonight/).className).toContain("on");

    await fireEvent.click(navButton(/^Trending/));
    await waitFor(() => expect(window.location.hash).toBe("#/trending"));
    await waitFor(() => expect(navButton(/^Trending/).className).toContain("on"));
    expect(navButton(/^Tonight/).className).not.toContain("on");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("🔥 Trending this week");

    await fireEvent.click(screen.getByTitle("On the web & mobile"));
    await waitFor(() => expect(window.location.hash).toBe("#/webapp"));
  });

  it("opens the widget from the top bar", async () => {
    const { native } = mountShell();
    await fireEvent.click(await screen.findByTitle("Up next widget (Ctrl+Shift+U)"));
    await waitFor(() => expect(native.callsOf("widget_set")).toEqual([{ command: "widget_set", args: { on: true } }]));
  });

  it("keeps one Tonight screen between / and /tonight, and makes a new title screen per title", async () => {
    const { native } = mountShell({
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
      title_details: ({ kind, id }) => ({ id, type: kind, title: `Title ${id}`, genres: [], overview: "", providers: {} }),
    });
    await screen.findByText("🎬 Tonight, decided.");
    window.location.hash = "#/tonight";
    await screen.findByText("🍿 What are we watching tonight?");
    // The same screen: the picks were not asked for again.
    expect(native.callsOf("api_get").filter((c) => String(c.args.path).startsWith("/api/picks")).length).toBe(1);

    window.location.hash = "#/title?id=77";
    await screen.findByText("Title 77");
    expect(native.callsOf("title_details").at(-1)?.args).toEqual({ kind: "movie", id: 77 });
    window.location.hash = "#/title?type=tv&id=78";
    await screen.findByText("Title 78");
    expect(native.callsOf("title_details").at(-1)?.args).toEqual({ kind: "tv", id: 78 });
  });

  it("settings shows the stored times and saves a changed one", async () => {
    window.location.hash = "#/settings";
    const { native } = mountShell({ startup_get: () => false, widget_get: () => false });
    const time = (await screen.findByLabelText("“What are we watching tonight?” time")) as HTMLInputElement;
    expect(time.value).toBe("20:30");
    await fireEvent.change(time, { target: { value: "19:30" } });
    await waitFor(() =>
      expect(native.callsOf("settings_set")).toEqual([
        { command: "settings_set", args: { key: "notify.tonight_time", value: "19:30" } },
      ]),
    );
    expect(time.value).toBe("19:30");
  });

  it("settings shows a failed launch-at-login switch under its row", async () => {
    window.location.hash = "#/settings";
    mountShell({
      startup_get: () => false,
      widget_get: () => false,
      service_get: () => ({ installed: false }),
      startup_set: () => {
        throw "cannot write the autostart entry";
      },
    });
    await fireEvent.click(await screen.findByLabelText("Start Duskreel at login"));
    expect((await screen.findByRole("alert")).textContent).toBe("cannot write the autostart entry");
  });
});
