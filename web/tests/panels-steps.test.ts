import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/svelte";
import { flushSync } from "svelte";
import SetupSteps from "../src/lib/components/SetupSteps.svelte";
import BrowserSection from "../src/lib/components/BrowserSection.svelte";
import type { BrowserProfile } from "../src/lib/link-rules";
import { connectButtons, stepOne, stepTwo, type StepsLink, type StepsState } from "../src/lib/setup-steps";
import { linkSetup, profile, TOKEN_A } from "./panels-fakes";

afterEach(() => {
  vi.useRealTimers();
});

const edge = (dir: string, name: string): BrowserProfile => profile(dir, 1, { browser: "edge", name });

function state(over: Partial<StepsState> = {}): StepsState {
  return {
    known: true,
    chrome: true,
    waiting: false,
    found: [],
    linked: [],
    installed: false,
    connected: false,
    busy: false,
    auto: false,
    error: "",
    items: 0,
    token: "",
    tryWord: "",
    ...over,
  };
}

describe("step 1", () => {
  const one = [profile("Default", 1)];
  it.each<[string, Partial<StepsState>, string, string]>([
    ["status not known", { known: false, chrome: false }, "Checking Chrome…", ""],
    ["found in one Chrome profile", { found: one, installed: true }, "Duskreel Search is in Chrome", "Chrome · Person 1"],
    ["found in one Edge profile", { found: [edge("Default", "Work")], installed: true }, "Duskreel Search is in Edge", "Edge · Work"],
    [
      "found in two profiles",
      { found: [profile("Default", 1), edge("Profile 1", "Work")], installed: true },
      "Duskreel Search is in your browser",
      "Chrome · Person 1  ·  Edge · Work",
    ],
    ["connected, no profile found", { connected: true, installed: true }, "Duskreel Search is in your browser", ""],
    ["Chrome missing", { chrome: false, waiting: true }, "Add Duskreel Search to Google Chrome", ""],
    ["waiting for the store", { waiting: true }, "Finish in Chrome", ""],
    ["otherwise", {}, "Add Duskreel Search to Chrome", ""],
  ])("%s", (_name, over, title, labels) => {
    const s = stepOne(state(over), "Duskreel");
    expect([s.title, s.labels]).toEqual([title, labels]);
  });
});

describe("step 2", () => {
  const found = [profile("Default", 1)];
  it.each<[string, Partial<StepsState>, string, string]>([
    ["connected, nothing saved", { connected: true, installed: true }, "Connected to this app", "Save something and it shows first in the address bar"],
    ["connected, one saved item", { connected: true, installed: true, items: 1 }, "Connected to this app", "1 saved item shows first in the address bar"],
    ["connected, two saved items", { connected: true, installed: true, items: 2 }, "Connected to this app", "2 saved items show first in the address bar"],
    ["linked, the connect still waiting for the extension", { connected: true, installed: true, busy: true, found }, "Connecting…", " A Duskreel tab opens in Chrome to confirm."],
    ["not installed", { auto: true }, "Connect it to this app", "Happens by itself right after step 1, so the shows you follow show first."],
    ["busy", { found: [edge("Default", "Work")], installed: true, busy: true, error: "x" }, "Connecting…", " A Duskreel tab opens in Edge to confirm."],
    ["auto on, no error", { found, installed: true, auto: true }, "Connecting…", " A Duskreel tab opens in Chrome to confirm."],
    ["auto on, after an error", { found, installed: true, auto: true, error: "HTTP 500" }, "Connect it to this app", "So the shows you follow show first in the address bar."],
    ["auto off", { found, installed: true }, "Connect it to this app", "So the shows you follow show first in the address bar."],
  ])("%s", (_name, over, title, line) => {
    const s = stepTwo(state(over), "Duskreel", "the shows you follow");
    expect([s.title, s.line]).toEqual([title, line]);
  });

  it.each([
    [[profile("Default", 1)], ["Connect"]],
    [[profile("Default", 1, { name: "Anna" }), profile("Profile 2", 1, { name: "Ben" })], ["Connect Chrome · Anna", "Connect Chrome · Ben"]],
  ])("connect buttons for %# profiles", (found, labels) => {
    expect(connectButtons(found).map((b) => b.label)).toEqual(labels);
  });
});

describe("connected and installed", () => {
  it.each<[string, { token: string; browser: boolean; found: BrowserProfile[]; profiles: string[] }, boolean, boolean]>([
    ["nothing", { token: "", browser: false, found: [], profiles: [] }, false, false],
    ["a found, unlinked profile", { token: TOKEN_A, browser: true, found: [profile("Default", 5)], profiles: [] }, false, true],
    ["a linked profile", { token: TOKEN_A, browser: false, found: [profile("Default", 5)], profiles: ["chrome|Default|5"] }, true, true],
    ["the service says connected, no profile found", { token: TOKEN_A, browser: true, found: [], profiles: [] }, true, true],
    ["the service says connected, but no token", { token: "", browser: true, found: [], profiles: [] }, false, false],
  ])("%s", (_name, fields, connected, installed) => {
    const { link } = linkSetup();
    Object.assign(link, fields);
    expect([link.connected, link.installed]).toEqual([connected, installed]);
  });
});

function stepsLink(over: Partial<StepsState> = {}): StepsLink {
  return {
    ...state(over),
    addToChrome: vi.fn(async () => {}),
    connect: vi.fn(async () => {}),
    openProfile: vi.fn(async () => {}),
    setAuto: vi.fn(async () => {}),
    disconnect: vi.fn(async () => {}),
  };
}

function mountSteps(link: StepsLink, compact = false) {
  render(SetupSteps, { link, brand: "Duskreel", host: "duskreel.ferrow.app", what: "the shows you follow", compact });
  return link;
}

const badges = () => [...document.querySelectorAll(".steps .n")].map((n) => n.textContent);

describe("set-up steps", () => {
  it("full form: the first step offers Chrome's store, with the privacy note", async () => {
    const link = mountSteps(stepsLink());
    expect(badges()).toEqual(["1", "2", "3"]);
    expect(screen.getByText(/^Free, from the Chrome Web Store\./)).toBeTruthy();
    expect(document.querySelector(".privacy")?.textContent).toContain("sent to duskreel.ferrow.app — nothing about your browsing.");
    expect([...document.querySelectorAll(".st")].map((s) => s.classList.contains("off"))).toEqual([false, true, true]);
    expect(document.querySelector("kbd")?.textContent).toBe("a word");
    expect(screen.queryByRole("button", { name: "Disconnect" })).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Add to Chrome" }));
    expect(link.addToChrome).toHaveBeenCalledTimes(1);
  });

  it("compact form leaves out the store line and the privacy note", () => {
    mountSteps(stepsLink(), true);
    expect(document.querySelector(".steps.compact")).not.toBeNull();
    expect(screen.queryByText(/^Free, from the Chrome Web Store\./)).toBeNull();
    expect(document.querySelector(".privacy")).toBeNull();
  });

  it("two profiles found and not connected: a connect button each", async () => {
    const found = [profile("Default", 1, { name: "Anna" }), profile("Profile 2", 2, { name: "Ben" })];
    const link = mountSteps(stepsLink({ found, installed: true }));
    expect(badges()).toEqual(["✓", "2", "3"]);
    await fireEvent.click(screen.getByRole("button", { name: "Connect Chrome · Ben" }));
    expect(link.connect).toHaveBeenCalledWith(found[1], "app");
  });

  it("connected: open the linked browser, switch auto off, disconnect", async () => {
    const found = [profile("Default", 1)];
    const link = mountSteps(
      stepsLink({ found, linked: found, installed: true, connected: true, token: TOKEN_A, auto: true, items: 1, tryWord: "lantern" }),
    );
    expect(badges()).toEqual(["✓", "✓", "3"]);
    expect(document.querySelector("kbd")?.textContent).toBe("lantern");
    expect(screen.getByText("Your saved items come first, marked “Saved:”. Pick one and it opens here.")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Open Chrome" }));
    expect(link.openProfile).toHaveBeenCalledWith(found[0]);
    await fireEvent.click(screen.getByLabelText("Connect automatically when the extension is added"));
    expect(link.setAuto).toHaveBeenCalledWith(false);
    await fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(link.disconnect).toHaveBeenCalledTimes(1);
  });

  it("without Chrome: the download button", async () => {
    const link = mountSteps(stepsLink({ chrome: false }));
    expect(screen.getByText("It’s a Chrome extension, and Chrome isn’t installed on this PC.")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Get Google Chrome ↗" }));
    expect(link.addToChrome).toHaveBeenCalledTimes(1);
  });

  it("follows the live link state", async () => {
    const s = linkSetup({ settings: { browser_link_auto: "0" }, profiles: [profile("Default", 1)] });
    render(SetupSteps, { link: s.link, brand: "Duskreel", host: "h", what: "the shows you follow" });
    expect(screen.getByText("Checking Chrome…")).toBeTruthy();
    await s.start();
    await s.link.statusCheck();
    flushSync();
    expect(screen.getByText("Duskreel Search is in Chrome")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Connect" })).toBeTruthy();
    s.link.stop();
  });
});

describe("opened from your browser", () => {
  const now = Date.now();
  const recent = Array.from({ length: 8 }, (_, i) => ({
    title: `Title ${i}`,
    path: `/title?type=tv&id=${i}`,
    image: i === 0 ? "https://img/p0.jpg" : "",
    at: now - (i === 0 ? 30_000 : 61 * 60_000),
  }));

  it.each([
    ["the extension has not connected", false, recent],
    ["nothing opened yet", true, []],
  ])("hidden while %s", (_name, browser, items) => {
    render(BrowserSection, { link: { browser, recent: items }, navigate: () => {} });
    expect(document.querySelector(".br")).toBeNull();
  });

  it("shows at most six, newest as received, and opens a title", async () => {
    const routes: string[] = [];
    render(BrowserSection, { link: { browser: true, recent }, navigate: (r: string) => routes.push(r) });
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Opened from your browser");
    const items = [...document.querySelectorAll(".br .item")];
    expect(items.map((i) => i.querySelector("b")?.textContent)).toEqual(["Title 0", "Title 1", "Title 2", "Title 3", "Title 4", "Title 5"]);
    expect(items[0].querySelector("small")?.textContent).toBe("just now · from the address bar");
    expect(items[1].querySelector("small")?.textContent).toBe("1 h ago · from the address bar");
    expect(items[0].querySelector("img")?.getAttribute("src")).toBe("https://img/p0.jpg");
    expect(items[1].querySelector("img")).toBeNull();
    await fireEvent.click(items[2]);
    expect(routes).toEqual(["/title?type=tv&id=2"]);
  });
});
