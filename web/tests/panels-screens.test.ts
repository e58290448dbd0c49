import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import SettingsScreen from "../src/main/screens/SettingsScreen.svelte";
import WebAppScreen from "../src/main/screens/WebAppScreen.svelte";
import ExtensionScreen from "../src/main/screens/ExtensionScreen.svelte";
import Onboarding from "../src/lib/components/Onboarding.svelte";
import Shell from "../src/main/Shell.svelte";
import { Router } from "../src/lib/router.svelte";
import { finishOnboarding } from "../src/lib/onboarding";
import { NOTIFY_PITCH, PITCH } from "../src/main/product-texts";
import { fakeNative, INFO, type Handlers } from "./helpers";
import { linkSetup } from "./panels-fakes";

let stops: (() => void)[] = [];
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  window.location.hash = "";
});

/** A link state that is never started: the steps show "Checking Chrome…". */
function idleLink() {
  return linkSetup().link;
}

function mountSettings(stored: Record<string, string> = {}, extra: Handlers = {}) {
  const settings = { ...stored };
  const native = fakeNative({
    settings_all: () => ({ ...settings }),
    settings_set: ({ key, value }) => {
      settings[key as string] = value as string;
    },
    startup_get: () => false,
    startup_set: ({ enabled }) => enabled,
    widget_get: () => false,
    service_get: () => ({ installed: false }),
    widget_set: () => null,
    "__shell/open_url": () => null,
    ...extra,
  });
  render(SettingsScreen, { api: native.api, info: INFO, link: idleLink() });
  return { native, settings };
}

const box = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const timeField = (label: string) => screen.getByLabelText(`${label} time`) as HTMLInputElement;

describe("settings screen", () => {
  it("shows the defaults when nothing is stored", async () => {
    const { native } = mountSettings();
    await waitFor(() => expect(native.callsOf("startup_get").length).toBe(1));
    expect(screen.getByRole("heading", { level: 2, name: "Settings" })).toBeTruthy();
    expect(box("Enable notifications").checked).toBe(true);
    expect(timeField("“What are we watching tonight?”").value).toBe("20:30");
    expect(timeField("Weekend Hot 5").value).toBe("18:00");
    const rows = [...document.querySelectorAll(".row.job")];
    expect(rows.map((r) => r.textContent?.replace(/\s+/g, " ").trim())).toEqual([
      "New episode / season check · every 6 h",
      "“What are we watching tonight?”",
      "Weekend Hot 5 · Fridays",
    ]);
    expect(rows.map((r) => r.querySelector("input[type=time]") !== null)).toEqual([false, true, true]);
    expect(box("Start Duskreel at login").checked).toBe(false);
    expect(screen.getByText("Duskreel · Version 0.2.3")).toBeTruthy();
  });

  it.each([
    ["0", false],
    ["1", true],
    ["off", true],
  ])("notifications stored as %j show the box ticked: %s", async (stored, ticked) => {
    mountSettings({ notifications: stored });
    await waitFor(() => expect(box("Enable notifications").checked).toBe(ticked));
  });

  it("unticking and ticking notifications stores 0 and then 1", async () => {
    const { native, settings } = mountSettings();
    await waitFor(() => expect(native.callsOf("settings_all").length).toBe(1));
    await fireEvent.click(box("Enable notifications"));
    await waitFor(() => expect(settings.notifications).toBe("0"));
    await fireEvent.click(box("Enable notifications"));
    await waitFor(() => expect(settings.notifications).toBe("1"));
    expect(native.callsOf("settings_set").map((c) => c.args)).toEqual([
      { key: "notifications", value: "0" },
      { key: "notifications", value: "1" },
    ]);
  });

  it("a cleared time field stores the empty text and shows the default again", async () => {
    const { settings } = mountSettings({ "notify.weekend_time": "17:15" });
    const field = timeField("Weekend Hot 5");
    await waitFor(() => expect(field.value).toBe("17:15"));
    await fireEvent.change(field, { target: { value: "" } });
    await waitFor(() => expect(settings["notify.weekend_time"]).toBe(""));
    expect(field.value).toBe("18:00");
  });

  it("a failing launch-at-login read shows its text; switching takes the answer", async () => {
    let enabled = false;
    mountSettings({}, {
      startup_get: () => {
        throw "autostart folder unreadable";
      },
      startup_set: (args) => (enabled = args.enabled as boolean),
    });
    expect((await screen.findByRole("alert")).textContent).toBe("autostart folder unreadable");
    await fireEvent.click(box("Start Duskreel at login"));
    await waitFor(() => expect(box("Start Duskreel at login").checked).toBe(true));
    expect(enabled).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("settings that cannot be read: defaults, no launch-at-login read, and a log line", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { native } = mountSettings({}, {
      settings_all: () => {
        throw "database is locked";
      },
    });
    await waitFor(() => expect(errors).toHaveBeenCalledWith("settings_all failed:", "database is locked"));
    expect(native.callsOf("startup_get")).toEqual([]);
    expect(box("Enable notifications").checked).toBe(true);
  });

  it("the widget box reads once and switches the widget", async () => {
    const { native } = mountSettings({}, { widget_get: () => true });
    const widget = () => box(/^Floating always-on-top card/);
    await waitFor(() => expect(widget().checked).toBe(true));
    await fireEvent.click(widget());
    expect(native.callsOf("widget_set").map((c) => c.args)).toEqual([{ on: false }]);
  });

  it("opens the web app and the service's pages", async () => {
    const { native } = mountSettings();
    await fireEvent.click(screen.getByRole("button", { name: "Open the web app ↗" }));
    for (const name of ["Privacy policy ↗", "Terms ↗", "Support ↗"]) await fireEvent.click(screen.getByRole("button", { name }));
    await waitFor(() =>
      expect(native.callsOf("__shell/open_url").map((c) => c.args.url)).toEqual([
        "https://svc.example",
        "https://svc.example/privacy/",
        "https://svc.example/terms/",
        "https://svc.example/support/",
      ]),
    );
    expect(screen.getByText(/is also a mobile-friendly web app at svc\.example —/)).toBeTruthy();
  });
});

function mountOnboarding(extra: Handlers = {}) {
  const calls: string[] = [];
  const native = fakeNative({
    settings_set: ({ key, value }) => void calls.push(`${key}=${value}`),
    startup_set: ({ enabled }) => (calls.push(`startup=${enabled}`), enabled),
    "__shell/open_url": () => null,
    ...extra,
  });
  const onDone = vi.fn();
  render(Onboarding, { api: native.api, info: INFO, what: "the shows you follow", pitch: PITCH, notify: NOTIFY_PITCH, link: idleLink(), onDone });
  return { native, calls, onDone };
}

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("onboarding", () => {
  it("finishes with the starting choices", async () => {
    const { calls, onDone } = mountOnboarding();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Find tonight’s watch in seconds.");
    await click("Next");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Only the good kind of pings");
    await click("Next");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Optional: Duskreel in Chrome’s address bar");
    expect(document.querySelector(".setup .steps.compact")).not.toBeNull();
    await click("Start using Duskreel");
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(calls).toEqual(["notifications=1", "startup=false", "onboarded=1"]);
  });

  it("keeps the choices while moving back and forth", async () => {
    const { calls, onDone } = mountOnboarding();
    await click("Next");
    await fireEvent.click(box("Send me notifications (you can change times in Settings)"));
    await fireEvent.click(box("Start Duskreel at login so alerts keep working"));
    await click("Next");
    await click("Back");
    expect(box("Send me notifications (you can change times in Settings)").checked).toBe(false);
    expect(box("Start Duskreel at login so alerts keep working").checked).toBe(true);
    await click("Back");
    await click("Next");
    await click("Next");
    await click("Start using Duskreel");
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(calls).toEqual(["notifications=0", "startup=true", "onboarded=1"]);
  });

  it("a failing launch-at-login switch does not stop it", async () => {
    const { calls, onDone } = mountOnboarding({
      startup_set: () => {
        throw "cannot write the autostart entry";
      },
    });
    await click("Next");
    await click("Next");
    await click("Start using Duskreel");
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(calls).toEqual(["notifications=1", "onboarded=1"]);
  });

  it("a failing settings write keeps the overlay, says why and reaches the log", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { onDone } = mountOnboarding({
      settings_set: ({ key }) => {
        if (key === "onboarded") throw "database is read-only";
      },
    });
    await click("Next");
    await click("Next");
    await click("Start using Duskreel");
    const note = "Couldn't save your choices — database is read-only";
    await waitFor(() => expect(errors).toHaveBeenCalledWith(note));
    expect(screen.getByRole("alert").textContent).toBe(note);
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Start using Duskreel" })).toBeTruthy();
  });

  it("a failing first write stops before launch at login", async () => {
    const api = {
      settings: { set: vi.fn(async () => Promise.reject("read-only")), all: vi.fn() },
      startup: { set: vi.fn(async () => true), get: vi.fn() },
    };
    await expect(finishOnboarding(api as never, { notifications: true, launchAtLogin: true })).rejects.toBe("read-only");
    expect(api.startup.set).not.toHaveBeenCalled();
  });

  it("the legal line opens the service's pages", async () => {
    const { native } = mountOnboarding();
    const legal = document.querySelector<HTMLElement>(".legal")!;
    expect(legal.textContent?.replace(/\s+/g, " ").trim()).toBe("Privacy policy · Terms · Support");
    await fireEvent.click(within(legal).getByRole("button", { name: "Terms" }));
    await waitFor(() => expect(native.callsOf("__shell/open_url").map((c) => c.args.url)).toEqual(["https://svc.example/terms/"]));
  });
});

describe("first-run overlay in the shell", () => {
  function mountShell(onboarded: string | undefined) {
    const settings: Record<string, string> = onboarded === undefined ? {} : { onboarded };
    const native = fakeNative({
      product_info: () => INFO,
      settings_all: () => ({ ...settings }),
      settings_set: ({ key, value }) => void (settings[key as string] = value as string),
      startup_set: () => false,
      watchlist_list: () => [],
      api_get: () => ({ data: { results: [] }, source: "live", fetchedAt: 0 }),
      browser_status: () => ({ chrome: false, edge: false, profiles: [] }),
    });
    const router = new Router(window);
    stops.push(router.start());
    const view = render(Shell, { api: native.api, router });
    stops.push(() => view.unmount());
    return { native, settings };
  }

  it.each([
    ["1", false],
    ["true", true],
    [undefined, true],
  ])("onboarded %j shows the overlay: %s", async (value, shown) => {
    const { native } = mountShell(value);
    await screen.findByRole("navigation");
    await waitFor(() => expect(native.callsOf("settings_all").length).toBeGreaterThan(0));
    await native.settled();
    expect(document.querySelector(".ob") !== null).toBe(shown);
  });

  it("finishing removes the overlay for good", async () => {
    const { settings } = mountShell(undefined);
    await screen.findByRole("dialog");
    await click("Next");
    await click("Next");
    await click("Start using Duskreel");
    await waitFor(() => expect(document.querySelector(".ob")).toBeNull());
    expect(settings.onboarded).toBe("1");
    expect(document.querySelector(".shell")).not.toBeNull();
  });
});

describe("web-app screen", () => {
  it("names the host and opens the web app and a mail to support", async () => {
    const native = fakeNative({ "__shell/open_url": () => null });
    render(WebAppScreen, { api: native.api, info: { ...INFO, base: "https://duskreel.ferrow.app" } });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Duskreel, everywhere.");
    expect([...document.querySelectorAll(".cards .mono")].map((m) => m.textContent)).toEqual(["duskreel.ferrow.app", "duskreel.ferrow.app"]);
    await click("Open duskreel.ferrow.app ↗");
    await fireEvent.click(within(document.querySelector<HTMLElement>(".support")!).getByRole("button"));
    await waitFor(() => expect(native.callsOf("__shell/open_url").length).toBe(2));
    const [web, mail] = native.callsOf("__shell/open_url").map((c) => c.args.url as string);
    expect(web).toBe("https://duskreel.ferrow.app");
    expect(mail).toMatch(/^mailto:[^@\s]+@[^@\s]+$/);
  });
});

describe("extension screen", () => {
  it.each([
    [null, true],
    ["https://store.example/x", false],
  ])("store listing %j: review note shown %s", (storeUrl, noted) => {
    const link = idleLink();
    link.storeUrl = storeUrl;
    render(ExtensionScreen, { info: INFO, link });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Duskreel in Chrome’s address bar");
    expect(screen.getByRole("img", { name: "Chrome address bar with Duskreel suggestions" }).getAttribute("src")).toBe("/omnibox.png");
    expect(screen.queryByText(/listing is being reviewed by the Chrome Web Store/) !== null).toBe(noted);
  });
});
