// The calendar feed on the Following screen and backups in Settings, against a fake native side.
import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import WatchlistScreen from "../src/main/screens/WatchlistScreen.svelte";
import BackupSection from "../src/lib/components/BackupSection.svelte";
import type { Api } from "../src/lib/api";
import { fakeNative, type Handlers } from "./helpers";

const FEED = "/home/me/.local/share/com.ferrow.duskreel/upnext.ics";

describe("calendar and backup wrappers send the wire names", () => {
  it.each<[string, (api: Api) => Promise<unknown>, string, Record<string, unknown>]>([
    ["calendar.file", (a) => a.calendar.file(), "calendar_file", {}],
    ["calendar.open", (a) => a.calendar.open(), "calendar_open", {}],
    ["backup.export", (a) => a.backup.export(), "backup_export", {}],
    ["backup.import with settings", (a) => a.backup.import(true), "backup_import", { withSettings: true }],
    ["backup.import without", (a) => a.backup.import(false), "backup_import", { withSettings: false }],
  ])("%s", async (_name, call, command, args) => {
    const native = fakeNative({ [command]: () => null });
    await call(native.api);
    expect(native.calls).toEqual([{ command, args }]);
  });
});

describe("Subscribe in calendar", () => {
  function mount(calendarOpen: Handlers[string]) {
    const native = fakeNative({ watchlist_list: () => [], calendar_open: calendarOpen });
    render(WatchlistScreen, { api: native.api, navigate: () => {} });
    return native;
  }

  it("opens the feed and keeps its path in view", async () => {
    const native = mount(() => FEED);
    await fireEvent.click(await screen.findByRole("button", { name: "📅 Subscribe in calendar" }));
    await waitFor(() => expect(document.querySelector(".toast-note")?.textContent).toBe(`Calendar feed opened: ${FEED}`));
    expect(native.callsOf("calendar_open")).toHaveLength(1);
  });

  it("says why when no calendar program took it", async () => {
    mount(() => {
      throw `No calendar program opened ${FEED}: no handler`;
    });
    await fireEvent.click(await screen.findByRole("button", { name: "📅 Subscribe in calendar" }));
    await waitFor(() =>
      expect(document.querySelector(".toast-note")?.textContent).toBe(`No calendar program opened ${FEED}: no handler`),
    );
  });
});

describe("Backup section", () => {
  function mount(handlers: Handlers) {
    const native = fakeNative(handlers);
    render(BackupSection, { api: native.api });
    return native;
  }
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

  it("exports through the dialog and says what was written; a cancelled dialog says nothing", async () => {
    let answer: string | null = null;
    const native = mount({ backup_export: () => answer });
    await fireEvent.click(button("Export…"));
    await waitFor(() => expect(native.callsOf("backup_export")).toHaveLength(1));
    await waitFor(() => expect(button("Export…").disabled).toBe(false));
    expect(screen.queryByRole("status")).toBeNull();

    answer = "Exported 3 titles and 2 settings to /tmp/b.json.";
    await fireEvent.click(button("Export…"));
    expect((await screen.findByRole("status")).textContent).toBe(answer);
  });

  it("imports with the settings only when the box is ticked, one dialog at a time", async () => {
    let finish: (v: unknown) => void = () => {};
    const native = mount({ backup_import: () => new Promise((r) => (finish = r)) });
    await fireEvent.click(screen.getByLabelText("Also import the settings in the file"));
    await fireEvent.click(button("Import…"));
    await waitFor(() => expect(button("Import…").disabled).toBe(true));
    expect(button("Export…").disabled).toBe(true);
    finish("Imported 2 titles: 1 new, 1 updated, 0 kept as they were; 1 setting.");
    expect((await screen.findByRole("status")).textContent).toBe(
      "Imported 2 titles: 1 new, 1 updated, 0 kept as they were; 1 setting.",
    );
    expect(native.callsOf("backup_import")).toEqual([{ command: "backup_import", args: { withSettings: true } }]);
  });

  it("shows a refused file's reason in place of the last note", async () => {
    let refuse = false;
    mount({
      backup_import: () => {
        if (refuse) throw "items[3].title: expected a string";
        return "Imported 1 title: 1 new, 0 updated, 0 kept as they were.";
      },
    });
    await fireEvent.click(button("Import…"));
    await screen.findByRole("status");
    refuse = true;
    await fireEvent.click(button("Import…"));
    expect((await screen.findByRole("alert")).textContent).toBe("items[3].title: expected a string");
    expect(screen.queryByRole("status")).toBeNull();
    expect(button("Import…").disabled).toBe(false);
  });
});
