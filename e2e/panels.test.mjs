// Settings, the first-run introduction, the Ask box and the browser-extension link, in Chromium
// against the real headless app and duskreel-service; the stand-in where a test reads what the app
// sent it, sets a fault or plays the browser's side of the link.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  ROOT,
  accessibilityProblems,
  appFor,
  appOnStandin,
  onEnd,
  openPage,
  pageErrors,
  screenshot,
  SERVICE,
  skipWelcome,
  startSession,
  stopSession,
  until,
} from "./harness.mjs";

const TEST_MS = 60_000;
const NARROW = { width: 780, height: 740 };
const WIDE = { width: 1120, height: 740 };

// A stand-in "google-chrome" first on PATH: the app finds Chrome installed, and every page it
// opens in a profile is recorded instead of shown.
process.env.PATH = `${path.join(import.meta.dirname, "fixtures", "bin")}:${process.env.PATH}`;

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

const texts = (locator) => locator.allTextContents().then((all) => all.map((s) => s.replace(/\s+/g, " ").trim()));
const setting = async (app, key) => (await app.invoke("settings_all"))[key];
const goTo = (page, hash) => page.evaluate((h) => (location.hash = h), hash);

async function shootBoth(page, name) {
  await screenshot(page, `${name}.png`);
  await page.setViewportSize(NARROW);
  await screenshot(page, `${name}-narrow.png`);
  await page.setViewportSize(WIDE);
}

/**
 * Stops the app's program and starts it again on the same data and configuration folders, as a
 * user who quits and starts the app does. The new run is stopped (and the folders removed) at the end.
 */
async function restart(t, app) {
  const Program = app.program.constructor;
  await app.program.stop();
  // Stopped on purpose: the first run's clean-up must not take that for a crash.
  app.program = { stop: async () => ({ endedEarly: null }) };
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(app.home, "data"),
    XDG_CONFIG_HOME: path.join(app.home, "config"),
    FERROW_SERVICE_BASE: app.service.base,
    FERROW_CA_FILE: app.service.caFile,
    FERROW_LOG: "info",
    FERROW_LOG_STYLE: "never",
  };
  const program = new Program(path.join(ROOT, "build", "bin", "duskreel-headless"), ["--port", "0"], env);
  const [, url] = await program.ready(/^ready (http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+)$/);
  const next = new app.constructor(program, new URL(url), app.home, app.service);
  onEnd(t, () => next.stop());
  return next;
}

// --- browser profiles under the test's configuration folder ---

const EXTENSION_ID = "kdmfolhhfpjmgjbmjhlpclgldgkfpjan";
const FILETIME_EPOCH_MS = 11_644_473_600_000;

/** Adds a Chrome profile to the app's configuration folder, with the search extension when `installedAt` is given. */
async function chromeProfile(app, { dir, name, installedAt = null }) {
  const userData = path.join(app.home, "config", "google-chrome");
  const localStatePath = path.join(userData, "Local State");
  const localState = existsSync(localStatePath)
    ? JSON.parse(await readFile(localStatePath, "utf8"))
    : { profile: { last_used: dir, info_cache: {} } };
  localState.profile.info_cache[dir] = { name };
  const profileDir = path.join(userData, dir);
  await mkdir(profileDir, { recursive: true });
  await writeFile(localStatePath, JSON.stringify(localState));
  if (installedAt === null) return;
  const version = path.join(profileDir, "Extensions", EXTENSION_ID, "1.2.0_0");
  await mkdir(version, { recursive: true });
  await writeFile(
    path.join(version, "manifest.json"),
    JSON.stringify({
      name: "Duskreel Search",
      chrome_settings_overrides: { search_provider: { search_url: `${app.service.base}/search?q={searchTerms}` } },
    }),
  );
  const firstInstall = String((installedAt + FILETIME_EPOCH_MS) * 1000);
  await writeFile(
    path.join(profileDir, "Preferences"),
    JSON.stringify({ extensions: { settings: { [EXTENSION_ID]: { first_install_time: firstInstall } } } }),
  );
}

/** Every start of the stand-in Chrome so far: its arguments, one array per start. */
async function chromeStarts(app) {
  const log = path.join(app.home, "config", "chrome-starts.log");
  if (!existsSync(log)) return [];
  const lines = (await readFile(log, "utf8")).split("\n").filter(Boolean);
  return lines.map((line) => line.split("\t").slice(0, -1));
}

const posts = async (p) => (await session.standin.control("posts")).filter((post) => post.path === p);

// --- tests ---

test("the first run: the introduction is finished once and not shown again after a restart", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await openPage(t, session.browser, app.pageUrl("/"));
  const overlay = page.locator(".ob");
  await overlay.getByRole("heading", { name: "Find tonight’s watch in seconds." }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "Next");
  await shootBoth(page, "onboarding-1");

  await overlay.getByRole("button", { name: "Next" }).click();
  await overlay.getByLabel("Send me notifications (you can change times in Settings)").uncheck();
  await overlay.getByLabel("Start Duskreel at login so alerts keep working").check();
  await shootBoth(page, "onboarding-2");

  await overlay.getByRole("button", { name: "Next" }).click();
  await overlay.locator(".steps.compact .st").first().getByText("Add Duskreel Search to Chrome").waitFor();
  assert.deepEqual(await accessibilityProblems(page), []);
  await shootBoth(page, "onboarding-3");

  await overlay.getByRole("button", { name: "Back" }).click();
  assert.equal(await overlay.getByLabel("Start Duskreel at login so alerts keep working").isChecked(), true);
  await overlay.getByRole("button", { name: "Next" }).click();
  await overlay.getByRole("button", { name: "Start using Duskreel" }).click();
  await overlay.waitFor({ state: "detached" });
  assert.equal(await setting(app, "onboarded"), "1");
  assert.equal(await setting(app, "notifications"), "0");
  assert.deepEqual(pageErrors(app), []);
  const autostart = await readdir(path.join(app.home, "config", "autostart"));
  assert.deepEqual(autostart.filter((f) => /^Ferrow_.+\.desktop$/.test(f)).length, 1);

  const again = await restart(t, app);
  const page2 = await openPage(t, session.browser, again.pageUrl("/"));
  await page2.locator(".tonight .grid .poster-card").first().waitFor();
  // Both reads of the settings (the shell's and the link's) have been answered by now.
  await page2.waitForFunction(
    () => performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/ipc/settings_all")).length >= 2,
  );
  await page2.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page2.locator(".ob").count(), 0);
  assert.deepEqual(pageErrors(again), []);
});

test("settings are written as they change and read back after a restart", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/settings");
  const settings = page.locator(".settings");
  await settings.getByRole("heading", { name: "Settings", level: 2 }).waitFor();
  assert.equal(await settings.getByLabel("Enable notifications").isChecked(), true);
  assert.equal(await settings.getByLabel("“What are we watching tonight?” time").inputValue(), "20:30");
  assert.equal(await settings.getByLabel("Weekend Hot 5 time").inputValue(), "18:00");
  assert.deepEqual(await texts(settings.locator(".row.job > span:first-child")), [
    "New episode / season check · every 6 h",
    "“What are we watching tonight?”",
    "Weekend Hot 5 · Fridays",
  ]);

  await settings.getByLabel("Enable notifications").uncheck();
  await settings.getByLabel("Weekend Hot 5 time").fill("19:45");
  // The box shows the state in force, so it turns on when the native side answers, not at the click.
  await settings.getByLabel("Start Duskreel at login").click();
  await until(() => settings.getByLabel("Start Duskreel at login").isChecked(), () => "launch at login did not turn on");
  await settings.getByLabel(/^Floating always-on-top card/).check();
  await until(async () => (await setting(app, "notify.weekend_time")) === "19:45", () => "the weekend time was not stored");
  assert.equal(await setting(app, "notifications"), "0");
  await app.waitForState((s) => s.windows.upnext?.visible === true, "the widget did not open");
  assert.equal(await settings.getByLabel("Start Duskreel at login").isChecked(), true);
  await shootBoth(page, "settings");
  await settings.locator(".version").scrollIntoViewIfNeeded();
  await screenshot(page, "settings-bottom.png");

  const again = await restart(t, app);
  const page2 = await openPage(t, session.browser, again.pageUrl("/") + "#/settings");
  const s2 = page2.locator(".settings");
  await s2.getByRole("heading", { name: "Settings", level: 2 }).waitFor();
  await until(async () => (await s2.getByLabel("Weekend Hot 5 time").inputValue()) === "19:45", () => "the time was not read back");
  assert.equal(await s2.getByLabel("Enable notifications").isChecked(), false);
  assert.equal(await s2.getByLabel("“What are we watching tonight?” time").inputValue(), "20:30");
  await until(() => s2.getByLabel("Start Duskreel at login").isChecked(), () => "launch at login was not read back");
  await until(() => s2.getByLabel(/^Floating always-on-top card/).isChecked(), () => "the widget box was not read back");

  // A cleared time field stores the empty text and shows the default again.
  await s2.getByLabel("Weekend Hot 5 time").fill("");
  await until(async () => (await setting(again, "notify.weekend_time")) === "", () => "the cleared time was not stored");
  assert.equal(await s2.getByLabel("Weekend Hot 5 time").inputValue(), "18:00");
  assert.deepEqual(pageErrors(again), []);
});

test("the Ask box streams an answer, asks a follow-up and reports an answer", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/title?type=tv&id=203");
  const ask = page.locator(".ask");
  await ask.getByRole("heading", { name: "🎬 Ask about Orbit of Small Things" }).waitFor();
  await ask.getByRole("button", { name: "💬 Is it worth watching?" }).click();

  const answers = ask.locator(".thread .a");
  await answers.first().locator("strong", { hasText: "Orbit of Small Things" }).waitFor();
  await ask.getByRole("button", { name: "💬 How long is it?" }).waitFor();
  assert.deepEqual(await texts(ask.locator(".handoff .chip").first()), ["🔎 Orbit of Small Things reviews"]);
  assert.match(await answers.first().locator("ul").textContent(), /TV show/);
  await shootBoth(page, "title-ask");

  await ask.getByRole("button", { name: "💬 How long is it?" }).click();
  await answers.nth(1).locator("em", { hasText: "How long is it?" }).waitFor();
  await ask.getByRole("button", { name: "Ask", exact: true }).waitFor();
  const chats = await posts("/api/chat");
  assert.deepEqual(chats.at(-1).body.messages.map((m) => m.role), ["user", "assistant", "user"]);
  assert.match(chats.at(-1).body.context.facts, /^TV show; year 2021/);

  await ask.getByRole("button", { name: "⚑ Report" }).first().click();
  await ask.getByLabel("Reason").selectOption("Inaccurate");
  await ask.getByPlaceholder("Optional note").fill("  The runtime is wrong.  ");
  await ask.getByRole("button", { name: "Send report" }).click();
  await ask.getByText("Thanks — we'll review it.").waitFor();
  const [report] = await posts("/api/report");
  assert.deepEqual(
    { ...report.body, answer: report.body.answer.slice(0, 40) },
    {
      app: "duskreel",
      reason: "Inaccurate",
      note: "The runtime is wrong.",
      question: "Is it worth watching?",
      answer: "Here is the short take on **Orbit of Sma",
      version: report.body.version,
    },
  );
  assert.match(report.body.version, /^\d+\.\d+\.\d+/);
  assert.deepEqual(await accessibilityProblems(page), []);
  assert.deepEqual(pageErrors(app), []);
});

test("an answer cut off half-way keeps what arrived and leaves the box usable", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/title?type=movie&id=101");
  const ask = page.locator(".ask");
  await ask.getByRole("heading", { name: "🎬 Ask about The Quiet Heist" }).waitFor();

  await session.standin.fault({ path: "/api/chat", cut: true });
  await ask.getByLabel("Question").fill("Is it tense?");
  await ask.getByRole("button", { name: "Ask", exact: true }).click();
  const error = ask.locator(".err");
  await error.waitFor();
  assert.notEqual((await error.textContent()).trim(), "");
  assert.match(await ask.locator(".thread .a").textContent(), /^Here is the short take/);
  await screenshot(page, "title-ask-cut.png");

  await session.standin.clearFault("/api/chat");
  await session.standin.fault({ path: "/api/chat", status: 503, body: JSON.stringify({ error: "The assistant is resting." }) });
  await ask.getByLabel("Question").fill("And now?");
  await ask.getByRole("button", { name: "Ask", exact: true }).click();
  await ask.locator(".err", { hasText: "The assistant is resting." }).waitFor();
  assert.equal(await ask.locator(".thread .u").count(), 1, "the refused question is taken out");

  await session.standin.clearFault("/api/chat");
  await ask.getByLabel("Question").fill("Third time?");
  await ask.getByRole("button", { name: "Ask", exact: true }).click();
  await ask.locator(".thread .a").nth(1).locator("em", { hasText: "Third time?" }).waitFor();
  assert.equal(await ask.locator(".err").count(), 0);
});

test("the extension found in a Chrome profile is linked by itself, synced, and forgotten on 410", { timeout: 90_000 }, async (t) => {
  const app = await appOnStandin(t, session);
  await skipWelcome(app);
  await app.follow("tv", 203);
  await app.follow("movie", 101);
  await chromeProfile(app, { dir: "Default", name: "Person 1", installedAt: Date.UTC(2025, 0, 2, 10, 0, 0) });

  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/extension");
  const steps = page.locator(".ext .steps");
  await steps.getByText("Duskreel Search is in Chrome").waitFor();
  await steps.getByText("Connecting…").waitFor();

  // The link page opened once, in that profile, with the token the app stored.
  const starts = await until(async () => ((await chromeStarts(app)).length ? chromeStarts(app) : null), () => "Chrome was not started");
  const token = await setting(app, "browser_link");
  assert.match(token, /^[0-9a-f]{32}$/);
  assert.deepEqual(starts, [["--profile-directory=Default", `${session.standin.base}/link?t=${token}&src=auto`]]);
  // The profile is stored as connected once the browser has been asked to open the page.
  const profiles = JSON.stringify([`chrome|Default|${Date.UTC(2025, 0, 2, 10)}`]);
  await until(async () => (await setting(app, "browser_link_profiles")) === profiles, () => "the profile was not stored");

  // The extension opens the link page: the service reports the browser connected.
  await session.standin.control("link/connect", { t: token });
  await steps.getByText("Connected to this app").waitFor();
  await steps.getByText("2 saved items show first in the address bar").waitFor();
  const [sync] = await posts("/api/link/sync");
  assert.deepEqual(sync.body.items.map((i) => [i.title, i.path, i.kind]).sort(), [
    ["Orbit of Small Things", "/title?type=tv&id=203", "follow"],
    ["The Quiet Heist", "/title?type=movie&id=101", "follow"],
  ]);
  assert.match(sync.body.items.find((i) => i.path.endsWith("=203")).sub, /^Following · S2E5 \d{4}-\d{2}-\d{2}$/);
  await steps.getByRole("button", { name: "Open Chrome" }).waitFor();
  assert.deepEqual(await accessibilityProblems(page), []);
  await shootBoth(page, "extension-connected");

  // A title opened from the address bar; following a third title syncs again.
  await session.standin.control("link/recent", { t: token, title: "Salt & Ember", path: "/title?type=tv&id=202", agoSec: 30 });
  await app.follow("tv", 204);
  await steps.getByText("3 saved items show first in the address bar").waitFor();
  await goTo(page, "#/");
  const opened = page.locator(".br");
  await opened.getByRole("heading", { name: "Opened from your browser" }).waitFor();
  assert.deepEqual(await texts(opened.locator(".item")), ["Salt & Ember just now · from the address bar"]);
  await opened.scrollIntoViewIfNeeded();
  await screenshot(page, "tonight-opened-from-browser.png");
  await opened.locator(".item").click();
  await page.waitForURL(/#\/title\?type=tv&id=202$/);

  // The service drops the link: the next sync forgets it.
  await session.standin.control("link/kill", { t: token });
  await app.follow("tv", 205);
  // The token and the connected profiles are two writes: wait for both.
  await until(
    async () => (await setting(app, "browser_link")) === "" && (await setting(app, "browser_link_profiles")) === "[]",
    () => "the dead link was not forgotten",
  );
  await goTo(page, "#/extension");
  await steps.waitFor();
  assert.equal(await steps.getByRole("button", { name: "Disconnect" }).count(), 0);
  assert.equal((await chromeStarts(app)).length, 1, "the same install is not connected twice");
  assert.deepEqual(pageErrors(app), []);
});

test("two profiles are connected by hand, a token comes back from the browser, and the link is disconnected", { timeout: 90_000 }, async (t) => {
  const app = await appOnStandin(t, session);
  await skipWelcome(app);
  await app.invoke("settings_set", { key: "browser_link_auto", value: "0" });
  await chromeProfile(app, { dir: "Default", name: "Person 1", installedAt: Date.UTC(2025, 1, 1) });
  await chromeProfile(app, { dir: "Profile 2", name: "Work", installedAt: Date.UTC(2025, 1, 3) });

  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/extension");
  const steps = page.locator(".ext .steps");
  await steps.getByText("Duskreel Search is in your browser").waitFor();
  assert.deepEqual(await texts(steps.locator(".st").nth(1).locator("button")), ["Connect Chrome · Person 1", "Connect Chrome · Work"]);
  assert.equal(await steps.getByLabel("Connect automatically when the extension is added").isChecked(), false);
  await shootBoth(page, "extension-two-profiles");

  await steps.getByRole("button", { name: "Connect Chrome · Work" }).click();
  await until(async () => (await chromeStarts(app)).length === 1, () => "the link page did not open");
  const token = await setting(app, "browser_link");
  assert.deepEqual(await chromeStarts(app), [["--profile-directory=Profile 2", `${session.standin.base}/link?t=${token}&src=app`]]);
  await session.standin.control("link/connect", { t: token });
  await steps.getByText("Connected to this app").waitFor();

  // The browser hands a token of its own back through the app's link: the service merges it.
  const theirs = "0123456789abcdef0123456789abcdef";
  await session.standin.control("link/connect", { t: theirs });
  await goTo(page, `#/link?t=${theirs}`);
  await page.waitForURL(/#\/extension$/);
  await until(async () => (await posts("/api/link/merge")).length === 1, () => "no merge was asked");
  assert.deepEqual((await posts("/api/link/merge"))[0].body, { t: token, add: theirs });
  assert.equal(await setting(app, "browser_link"), token, "a merged link keeps its own token");

  await steps.getByRole("button", { name: "Disconnect" }).click();
  await steps.getByRole("button", { name: "Disconnect" }).waitFor({ state: "detached" });
  assert.deepEqual((await posts("/api/link/unlink")).map((p) => p.body), [{ t: token }]);
  let stored = "";
  const forgotten = JSON.stringify(["", "[]", "0"]);
  await until(async () => {
    const all = await app.invoke("settings_all");
    stored = JSON.stringify([all.browser_link, all.browser_link_profiles, all.browser_link_auto]);
    return stored === forgotten;
  }, () => `stored: ${stored}`);
  await steps.getByRole("button", { name: "Connect Chrome · Person 1" }).waitFor();
  // The token never reaches the app's log.
  assert.equal(app.log.includes(token), false);
  assert.deepEqual(pageErrors(app), []);
});

test("the extension and web-app screens, wide and narrow", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/extension");
  await page.locator(".ext .steps").getByText("Add Duskreel Search to Chrome").waitFor();
  await page.locator(".ext .shot img").evaluate((img) => img.decode());
  // The service has no store listing yet.
  await page.getByText(/listing is being reviewed by the Chrome Web Store/).waitFor();
  await shootBoth(page, "extension");
  const columns = async () => (await page.locator(".ext-grid").evaluate((g) => getComputedStyle(g).gridTemplateColumns)).split(" ").length;
  assert.equal(await columns(), 2);
  await page.setViewportSize(NARROW);
  assert.equal(await columns(), 1);
  await page.setViewportSize(WIDE);

  await page.getByRole("button", { name: "Add to Chrome" }).click();
  await page.locator(".ext .steps").getByText("Finish in Chrome").waitFor();
  await until(async () => (await chromeStarts(app)).length === 1, () => "the store page did not open");
  assert.deepEqual(await chromeStarts(app), [[`${app.service.base}/extension?src=app`]]);

  await goTo(page, "#/webapp");
  await page.getByRole("heading", { name: "Duskreel, everywhere." }).waitFor();
  const host = app.service.base.replace(/^https:\/\//, "");
  await page.getByRole("button", { name: `Open ${host} ↗` }).click();
  await app.waitForState((s) => s.opened.includes(app.service.base), "the web app did not open");
  await page.mouse.move(0, 0); // a hovered button is not what is being checked
  assert.deepEqual(await accessibilityProblems(page), []);
  await shootBoth(page, "webapp");
  assert.deepEqual(pageErrors(app), []);
});
