// Beyond the window: the calendar feed from the Following screen and backups from Settings, in
// Chromium against the real headless app and duskreel-service. The headless file dialog answers
// with the file the test chose through the "file-choice" action, as a user who picks that file (or
// cancels when none was chosen).
import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  accessibilityProblems,
  appFor,
  onEnd,
  openPage,
  pageErrors,
  screenshot,
  SERVICE,
  skipWelcome,
  startSession,
  stopSession,
} from "./harness.mjs";

const TEST_MS = 60_000;
const NARROW = { width: 780, height: 740 };

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

async function mainPage(t, app, hash) {
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + hash);
  await page.locator(".shell .topbar").waitFor();
  return page;
}

/** An app whose file dialog answers with `name`, in a folder removed when the test ends. */
async function appChoosing(t, name) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "duskreel-e2e-backup-"));
  onEnd(t, () => rm(dir, { recursive: true, force: true }));
  const choice = path.join(dir, name);
  const app = await appFor(t, session);
  await app.act({ action: "file-choice", path: choice });
  return { app, choice };
}

const feedFile = (app) => path.join(app.home, "data", "com.ferrow.duskreel", "upnext.ics");

test("Subscribe in calendar writes the feed and hands it to the desktop", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("tv", 203);
  await app.follow("tv", 204);
  const page = await mainPage(t, app, "#/watchlist");
  await page.locator(".following .row").nth(1).waitFor();

  await page.getByRole("button", { name: "📅 Subscribe in calendar" }).click();
  const feed = feedFile(app);
  await page.locator(".toast-note", { hasText: `Calendar feed opened: ${feed}` }).waitFor();
  const state = await app.state();
  assert.equal(state.opened.at(-1), "file://" + feed.split("/").map(encodeURIComponent).join("/"));
  const text = await readFile(feed, "utf8");
  assert.match(text, /^BEGIN:VCALENDAR\r\n/);
  assert.deepEqual([...text.matchAll(/^UID:(.*)\r$/gm)].map((m) => m[1]).sort(), [
    "tv-203-s2e5@duskreel.ferrow",
    "tv-204-s4e1@duskreel.ferrow",
  ]);
  assert.deepEqual(await accessibilityProblems(page), []);
  await screenshot(page, "following-calendar.png");
  await page.setViewportSize(NARROW);
  await screenshot(page, "following-calendar-narrow.png");
  assert.deepEqual(pageErrors(app), []);
});

test("Export… then Import… brings a removed title back; a bad file is refused", { timeout: TEST_MS }, async (t) => {
  const { app, choice } = await appChoosing(t, "duskreel backup.json");
  await app.follow("tv", 203);
  await app.follow("movie", 101);
  await app.invoke("settings_set", { key: "notify.tonight_time", value: "21:40" });
  const page = await mainPage(t, app, "#/settings");
  const backup = page.locator(".settings .backup");
  await backup.waitFor();

  await backup.getByRole("button", { name: "Export…" }).click();
  await backup.getByRole("status").filter({ hasText: `Exported 2 titles and 1 setting to ${choice}.` }).waitFor();
  const exported = JSON.parse(await readFile(choice, "utf8"));
  assert.equal(exported.format, "duskreel-backup");
  assert.equal(exported.version, 1);
  assert.deepEqual(exported.items.map((i) => `${i.type}:${i.tmdbId}`).sort(), ["movie:101", "tv:203"]);
  assert.equal(exported.settings["notify.tonight_time"], "21:40");

  await app.invoke("watchlist_remove", { tmdbId: 203, kind: "tv" });
  await app.invoke("settings_set", { key: "notify.tonight_time", value: "19:00" });
  await backup.getByRole("button", { name: "Import…" }).click();
  await backup.getByRole("status").filter({ hasText: "Imported 2 titles: 1 new, 0 updated, 1 kept as they were." }).waitFor();
  assert.deepEqual((await app.invoke("watchlist_list")).map((i) => i.tmdbId).sort(), [101, 203]);
  assert.equal((await app.invoke("settings_all"))["notify.tonight_time"], "19:00", "settings stay unless asked");

  await backup.getByLabel("Also import the settings in the file").check();
  await backup.getByRole("button", { name: "Import…" }).click();
  await backup.getByRole("status").filter({ hasText: "; 1 setting." }).waitFor();
  assert.equal((await app.invoke("settings_all"))["notify.tonight_time"], "21:40");
  assert.deepEqual(await accessibilityProblems(page), []);
  await screenshot(page, "settings-backup.png");

  await writeFile(choice, JSON.stringify({ format: "duskreel-backup", version: 1, items: [{ tmdbId: "x", type: "tv", title: "Bad" }] }));
  await backup.getByRole("button", { name: "Import…" }).click();
  await backup.getByRole("alert").filter({ hasText: "items[0].tmdbId: expected an integer" }).waitFor();
  assert.equal(await backup.getByRole("status").count(), 0);
  assert.deepEqual((await app.invoke("watchlist_list")).map((i) => i.tmdbId).sort(), [101, 203]);
  await page.setViewportSize(NARROW);
  await screenshot(page, "settings-backup-narrow.png");
  assert.deepEqual(pageErrors(app), []);
});

test("a cancelled dialog writes and changes nothing", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("movie", 101);
  const page = await mainPage(t, app, "#/settings");
  const backup = page.locator(".settings .backup");
  await backup.getByRole("button", { name: "Export…" }).click();
  await backup.getByRole("button", { name: "Import…" }).click();
  await page.waitForLoadState("networkidle");
  await backup.getByRole("button", { name: "Import…" }).waitFor();
  assert.equal(await backup.getByRole("status").count(), 0);
  assert.equal(await backup.getByRole("alert").count(), 0);
  assert.equal((await app.invoke("watchlist_list")).length, 1);
  const asked = (await app.state()).fileQuestions.map((q) => `${q.purpose}: ${q.title}`).sort();
  assert.deepEqual(asked, ["open: Import a backup", "save: Export the watchlist and settings"]);
});
