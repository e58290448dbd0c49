// The main page in Chromium against the real headless app and the stand-in service.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { appFor, openPage, screenshot, startSession, stopSession } from "./harness.mjs";

const TEST_MS = 40_000;
const NAV = ["Tonight", "Trending", "Following", "Search", "Extension", "Settings"];
const OFFLINE = "Offline — showing saved results. We'll refresh when you're back.";

let session;
before(async () => (session = await startSession()), { timeout: TEST_MS });
after(() => stopSession(session));

/** The main page, once its shell is drawn (the product info has arrived). */
async function mainPage(t, app) {
  const page = await openPage(t, session.browser, app.pageUrl("/"));
  await page.locator(".shell .topbar").waitFor();
  return page;
}

const navTexts = (page) => page.locator(".topbar nav button").allTextContents().then((all) => all.map((s) => s.trim()));

test("the main page boots with its top bar and navigation", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);

  await app.waitForLog(/ \[js\] frontend booted \/$/m);
  assert.equal((await page.locator(".topbar .logo .wordmark").textContent()).trim(), "Duskreel");
  assert.deepEqual(await navTexts(page), NAV);
  assert.deepEqual(await page.locator(".topbar nav button.on").allTextContents().then((a) => a.map((s) => s.trim())), ["Tonight"]);
  // A clean start sends no page errors to the log.
  await page.locator(".home .empty").waitFor();
  assert.deepEqual(app.log.split("\n").filter((line) => / error .*\[js\]/.test(line)), []);
});

test("the page shows what the native side holds and follows watchlist changes", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);

  assert.equal((await page.locator(".home .tiny").textContent()).trim(), "Duskreel · Version 0.2.3");
  assert.equal((await page.locator(".home h1").textContent()).trim(), "🎬 Duskreel");
  await page.locator(".home .empty", { hasText: "Nothing followed yet" }).waitFor();
  assert.equal((await navTexts(page))[2], "Following");

  await app.follow("tv", 203);

  await page.locator(".topbar nav button", { hasText: "Following· 1" }).waitFor();
  assert.equal((await navTexts(page))[2], "Following· 1");
  const row = page.locator(".home ul.followed li");
  await row.first().waitFor();
  assert.equal(await row.count(), 1);
  assert.equal((await row.locator(".chip").textContent()).trim(), "Orbit of Small Things");
  assert.equal((await row.locator(".muted").textContent()).trim(), "tomorrow");
  const state = await app.state();
  assert.ok(state.events.some((e) => e.event === "watchlist-changed"), JSON.stringify(state.events));

  await screenshot(page, "main.png");
});

test("a deep link handed over by a second start brings the page to its screen", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await page.locator(".home").waitFor();

  // Closing only hides the main window; the second start must bring it back.
  await app.act({ action: "close", label: "main" });
  await app.waitForState((s) => s.windows.main?.visible === false, "the main window did not hide on close");

  await app.act({ action: "second-instance", args: ["duskreel", "ferrow-duskreel://settings"] });

  await page.locator(".settings-raw h1", { hasText: "Settings" }).waitFor();
  assert.equal(new URL(page.url()).hash, "#/settings");
  assert.deepEqual(await page.locator(".topbar nav button.on").allTextContents().then((a) => a.map((s) => s.trim())), ["Settings"]);
  const state = await app.waitForState((s) => s.windows.main?.visible === true, "the main window did not come back");
  assert.ok(state.events.some((e) => e.event === "navigate" && e.payload === "/settings"), JSON.stringify(state.events));
});

test("the offline banner shows while the service cannot be reached", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  const banner = page.locator(".off");
  const trending = { path: "/api/trending", maxAgeSec: 0 };

  const live = await app.invoke("api_get", trending);
  assert.equal(live.source, "live");
  assert.equal(await banner.count(), 0);

  // The network goes down: every connection closes before a byte is answered.
  await session.standin.fault({ path: "*", close: true });
  await assert.rejects(app.invoke("api_get", { path: "/api/search?q=dune", maxAgeSec: 0 }), /network error/);
  await banner.waitFor();
  assert.equal((await banner.textContent()).trim(), OFFLINE);
  const stale = await app.invoke("api_get", trending);
  assert.equal(stale.source, "stale");
  assert.deepEqual(stale.data, live.data);

  await session.standin.clearFault("*");
  assert.equal((await app.invoke("api_get", trending)).source, "live");
  await banner.waitFor({ state: "detached" });
});

test("page errors reach the native log", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await app.waitForLog(/ \[js\] frontend booted \/$/m);

  const cases = [
    {
      what: "an uncaught error",
      raise: () => setTimeout(() => { throw new Error("e2e thrown"); }),
      line: / error +ferrow_core::commands\] \[js\] Uncaught Error: e2e thrown @ .*:\d+$/m,
    },
    {
      what: "an unhandled rejection, with its stack",
      raise: () => { Promise.reject(new Error("e2e rejected")); },
      line: / error +ferrow_core::commands\] \[js\] unhandled: Error: e2e rejected\n +at /,
    },
    {
      what: "a console error, arguments joined",
      raise: () => console.error("e2e console", 42, { a: 1 }),
      line: / error +ferrow_core::commands\] \[js\] e2e console 42 \{"a":1\}$/m,
    },
  ];
  for (const { what, raise, line } of cases) {
    await t.test(what, async () => {
      await page.evaluate(raise);
      await app.waitForLog(line);
    });
  }
});
