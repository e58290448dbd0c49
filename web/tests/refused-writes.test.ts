// Writes the native side refuses (a database held by another program, a full disk): the page shows
// again what is stored and says why; a stored write shows as done and says nothing of the kind.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import TitleScreen from "../src/main/screens/TitleScreen.svelte";
import WatchlistScreen from "../src/main/screens/WatchlistScreen.svelte";
import SettingsScreen from "../src/main/screens/SettingsScreen.svelte";
import Shell from "../src/main/Shell.svelte";
import UpNext from "../src/widget/UpNext.svelte";
import SetupSteps from "../src/lib/components/SetupSteps.svelte";
import { Router } from "../src/lib/router.svelte";
import { StoredValues } from "../src/lib/stored-values";
import { fakeNative, INFO, watchItem } from "./helpers";
import { linkSetup, TOKEN_A } from "./panels-fakes";

const BUSY = "the database is in use by another program and did not come free within 5 seconds";
const refuse = () => {
  throw BUSY;
};

let stops: (() => void)[] = [];
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  stops.forEach((stop) => stop());
  stops = [];
  window.location.hash = "";
});

type Native = ReturnType<typeof fakeNative>;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const toastText = () => document.querySelector(".toast-note")?.textContent ?? "";
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const buttonText = (selector: string) => () => document.querySelector(selector)?.textContent?.trim();
const checked = (label: RegExp) => () => (screen.getByLabelText(label) as HTMLInputElement).checked;

function titleCase(type: string, inWatchlist: boolean) {
  const details = { id: 5, type, title: "Severance", genres: [], overview: "", providers: {}, inWatchlist };
  return async (write: string, answer: () => unknown) => {
    const native = fakeNative({
      title_details: () => details,
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
      [write]: answer,
    });
    render(TitleScreen, { api: native.api, info: INFO, kind: type, id: 5, navigate: vi.fn() });
    await screen.findByRole("button", { name: /Follow|Add to list/ });
    return native;
  };
}

async function mountFollowing(_write: string, answer: () => unknown) {
  const state = { items: [watchItem(1, "Severance", null), watchItem(2, "Andor", null)] };
  const native = fakeNative({
    watchlist_list: () => state.items,
    // As the native side does: the list changes and is announced before the answer.
    watchlist_remove: () => {
      answer();
      state.items = state.items.slice(1);
      native.fire("watchlist-changed");
    },
  });
  render(WatchlistScreen, { api: native.api, navigate: vi.fn() });
  await waitFor(() => expect(document.querySelectorAll(".row").length).toBe(2));
  return native;
}

async function mountSettings(write: string, answer: () => unknown) {
  const native = fakeNative({
    settings_all: () => ({ "notify.weekend_time": "17:15" }),
    settings_set: () => null,
    startup_get: () => false,
    widget_get: () => false,
    service_get: () => ({ installed: false }),
    widget_set: () => null,
    [write]: answer,
  });
  render(SettingsScreen, { api: native.api, info: INFO, link: linkSetup().link });
  await waitFor(() => expect((screen.getByLabelText("Weekend Hot 5 time") as HTMLInputElement).value).toBe("17:15"));
  return native;
}

async function mountShell(write: string, answer: () => unknown) {
  const native = fakeNative({
    product_info: () => INFO,
    settings_all: () => ({ onboarded: "1" }),
    watchlist_count: () => 0,
    watchlist_list: () => [],
    api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
    [write]: answer,
  });
  const router = new Router(window);
  stops.push(router.start());
  render(Shell, { api: native.api, router });
  await screen.findByTitle("Up next widget (Ctrl+Shift+U)");
  return native;
}

async function mountWidget(write: string, answer: () => unknown) {
  const native = fakeNative({ watchlist_list: () => [], [write]: answer });
  render(UpNext, { api: native.api });
  await screen.findByText("Nothing scheduled");
  return native;
}

async function mountSteps(settings: Record<string, string>, answer: () => unknown) {
  const s = linkSetup({ settings, native: { settings_set: answer } });
  stops.push(() => s.link.stop());
  await s.start();
  render(SetupSteps, { link: s.link, brand: "Duskreel", host: "svc.example", what: "the shows you follow" });
  return s.native;
}

interface WriteCase {
  name: string;
  /** The command that writes. */
  write: string;
  /** Draws the page over a native side that answers `write` with `answer`; settles once it is drawn. */
  mount: (write: string, answer: () => unknown) => Promise<Native>;
  act: () => Promise<unknown>;
  /** What the page shows of the thing written; none when it shows nothing before the answer. */
  shown?: () => unknown;
  /** What it shows once the write is stored. */
  stored?: unknown;
  /** The refusal's text before the reason. */
  note: string;
  /** Where the page tells the user. */
  told: () => string;
}

const cases: WriteCase[] = [
  {
    name: "following a series",
    write: "watchlist_add",
    mount: titleCase("tv", false),
    act: () => fireEvent.click(screen.getByRole("button", { name: "+ Follow show" })),
    shown: buttonText(".actions .primary"),
    stored: "✓ Following",
    note: "Couldn't follow Severance",
    told: toastText,
  },
  {
    name: "adding a film to the list",
    write: "watchlist_add",
    mount: titleCase("movie", false),
    act: () => fireEvent.click(screen.getByRole("button", { name: "+ Add to list" })),
    shown: buttonText(".actions .primary"),
    stored: "✓ Following",
    note: "Couldn't add Severance to your list",
    told: toastText,
  },
  {
    name: "unfollowing",
    write: "watchlist_remove",
    mount: titleCase("tv", true),
    act: () => fireEvent.click(screen.getByRole("button", { name: "✓ Following" })),
    shown: buttonText(".actions .primary"),
    stored: "+ Follow show",
    note: "Couldn't unfollow Severance",
    told: toastText,
  },
  {
    name: "removing a row of Following",
    write: "watchlist_remove",
    mount: mountFollowing,
    act: () => fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]),
    shown: () =>
      [...document.querySelectorAll(".row")].map((row) => [
        row.querySelector("b")?.firstChild?.textContent?.trim(),
        row.querySelector<HTMLButtonElement>(".ghost")?.disabled,
      ]),
    stored: [["Andor", false]],
    note: "Couldn't remove Severance",
    told: toastText,
  },
  {
    name: "switching notifications off",
    write: "settings_set",
    mount: mountSettings,
    act: () => fireEvent.click(screen.getByLabelText("Enable notifications")),
    shown: checked(/^Enable notifications/),
    stored: false,
    note: "Couldn't save the notifications setting",
    told: toastText,
  },
  {
    name: "changing a job's time",
    write: "settings_set",
    mount: mountSettings,
    act: () => fireEvent.change(screen.getByLabelText("Weekend Hot 5 time"), { target: { value: "19:30" } }),
    shown: () => (screen.getByLabelText("Weekend Hot 5 time") as HTMLInputElement).value,
    stored: "19:30",
    note: "Couldn't save the time for Weekend Hot 5",
    told: toastText,
  },
  {
    name: "switching the widget on in settings",
    write: "widget_set",
    mount: mountSettings,
    act: () => fireEvent.click(screen.getByLabelText(/^Floating always-on-top card/)),
    shown: checked(/^Floating always-on-top card/),
    stored: true,
    note: "Couldn't turn on the Up next widget",
    told: toastText,
  },
  {
    name: "the top bar's widget button",
    write: "widget_set",
    mount: mountShell,
    act: () => fireEvent.click(screen.getByTitle("Up next widget (Ctrl+Shift+U)")),
    note: "Couldn't turn on the Up next widget",
    told: toastText,
  },
  {
    name: "the widget's own hide button",
    write: "widget_set",
    mount: mountWidget,
    act: () => fireEvent.click(screen.getByRole("button", { name: "Hide" })),
    note: "Couldn't turn off the Up next widget",
    told: alertText,
  },
  {
    name: "switching automatic connecting off",
    write: "settings_set",
    mount: (_write, answer) => mountSteps({}, answer),
    act: () => fireEvent.click(screen.getByLabelText("Connect automatically when the extension is added")),
    shown: checked(/^Connect automatically/),
    stored: false,
    note: "Couldn't save “Connect automatically”",
    told: alertText,
  },
  {
    name: "disconnecting the browser",
    write: "settings_set",
    mount: (_write, answer) => mountSteps({ browser_link: TOKEN_A, browser_link_auto: "0" }, answer),
    act: () => fireEvent.click(screen.getByRole("button", { name: "Disconnect" })),
    shown: () => screen.queryByRole("button", { name: "Disconnect" }) !== null,
    stored: false,
    note: "Couldn't disconnect",
    told: alertText,
  },
];

describe("a write the native side refuses", () => {
  it.each(cases)("$name: the page shows what is stored and says why", async (c) => {
    await c.mount(c.write, refuse);
    const before = c.shown?.();
    await c.act();
    const note = `${c.note} — ${BUSY}`;
    await waitFor(() => expect(c.told()).toBe(note));
    await waitFor(() => expect(c.shown?.()).toEqual(before));
    expect(errors).toHaveBeenCalledWith(note);
  });

  it.each(cases)("$name: a stored write shows as done, with no refusal", async (c) => {
    const native = await c.mount(c.write, () => null);
    await c.act();
    await waitFor(() => expect(native.callsOf(c.write).length).toBeGreaterThan(0));
    await settle();
    await waitFor(() => expect(c.shown?.()).toEqual(c.stored));
    expect(c.told()).not.toMatch(/^Couldn't/);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("a follow under way", () => {
  it("disables the button, so that a second click sends nothing", async () => {
    let answer: (value: unknown) => void = () => {};
    const native = fakeNative({
      title_details: () => ({ id: 5, type: "tv", title: "Severance", genres: [], overview: "", providers: {}, inWatchlist: false }),
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 1 }),
      watchlist_add: () => new Promise((resolve) => (answer = resolve)),
    });
    render(TitleScreen, { api: native.api, info: INFO, kind: "tv", id: 5, navigate: vi.fn() });
    const button = (await screen.findByRole("button", { name: "+ Follow show" })) as HTMLButtonElement;
    await fireEvent.click(button);
    await waitFor(() => expect(button.disabled).toBe(true));
    await fireEvent.click(button);
    button.disabled = false; // even a click that gets through is not sent twice
    await fireEvent.click(button);
    answer(null);
    await screen.findByRole("button", { name: "✓ Following" });
    expect(button.disabled).toBe(false);
    expect(native.callsOf("watchlist_add")).toHaveLength(1);
  });
});

describe("stored values", () => {
  // Two quick changes of one switch: "a" then "b", over the stored "x"; the answers come in order.
  it.each([
    ["both refused", [false, false], "x"],
    ["the first stored, the second refused", [true, false], "a"],
    ["the first refused, the second stored", [false, true], "b"],
    ["both stored", [true, true], "b"],
  ])("%s", async (_name, answers, end) => {
    const values = new StoredValues<string>();
    values.read("k", "x");
    const shown: (string | undefined)[] = [];
    const told: string[] = [];
    const pending: ((stored: boolean) => void)[] = [];
    const change = (value: string) =>
      values.save("k", value, {
        write: () => new Promise<void>((resolve, reject) => pending.push((ok) => (ok ? resolve() : reject("refused")))),
        what: `store ${value}`,
        show: (v) => shown.push(v),
        tell: (text) => told.push(text),
      });
    const first = change("a");
    const second = change("b");
    pending[0](answers[0]);
    await first;
    pending[1](answers[1]);
    await second;
    expect(shown.at(-1)).toBe(end);
    expect(told).toEqual(["a", "b"].filter((_, i) => !answers[i]).map((v) => `Couldn't store ${v} — refused`));
  });

  it("a value read after a stored write does not replace it", async () => {
    const values = new StoredValues<string>();
    const shown: (string | undefined)[] = [];
    const how = (write: () => Promise<unknown>) => ({ write, what: "store", show: (v?: string) => shown.push(v), tell: () => {} });
    await values.save("k", "new", how(async () => {}));
    values.read("k", "old");
    await values.save("k", "newer", how(() => Promise.reject("refused")));
    expect(shown).toEqual(["new", "newer", "new"]);
  });
});
