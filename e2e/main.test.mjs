// The main page in Chromium against the real headless app and duskreel-service; the offline
// banner against the stand-in, whose fault switch takes the network down.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  accessibilityProblems,
  appFor,
  appOnStandin,
  openPage,
  pageErrors,
  screenshot,
  SERVICE,
  skipWelcome,
  startSession,
  stopSession,
  until,
} from "./harness.mjs";

const TEST_MS = 40_000;
const NAV = ["Tonight", "Trending", "Following", "Search", "Extension", "Settings"];
const OFFLINE = "Offline — showing saved results. We'll refresh when you're back.";

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

/** The main page, once its shell is drawn (the product info has arrived). */
async function mainPage(t, app) {
  await skipWelcome(app);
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
  await page.locator(".tonight .grid .poster-card").first().waitFor();
  assert.deepEqual(pageErrors(app), []);
});

const texts = (locator) => locator.allTextContents().then((all) => all.map((s) => s.replace(/\s+/g, " ").trim()));

test("a user picks a mood, follows a show, finds it under Following, checks and removes it", { timeout: 60_000 }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  const grid = page.locator(".tonight .grid").first();

  await page.getByRole("button", { name: "😂 Laugh" }).click();
  await page.getByRole("button", { name: "Shows" }).click();
  const pick = grid.locator(".poster-card", { hasText: "Orbit of Small Things" });
  await pick.waitFor();
  assert.equal((await pick.locator(".m").textContent()).trim(), "TV · 2021 · ★ 8");
  await pick.click();

  await page.waitForURL(/#\/title\?type=tv&id=203$/);
  await page.locator(".title-hero h1", { hasText: "Orbit of Small Things" }).waitFor();
  assert.equal((await page.locator(".title-hero .tiny").first().textContent()).trim().split(" · ")[0], "TV show");
  assert.match(await page.locator(".next-card").textContent(), /^Next episode tomorrow · “Homecoming” · \d{4}-\d{2}-\d{2}$/);
  await page.locator(".grid .poster-card").first().waitFor(); // More like this
  await screenshot(page, "title.png");

  await page.getByRole("button", { name: "+ Follow show" }).click();
  await page.locator(".toast-note", { hasText: "Following — you'll hear about new episodes" }).waitFor();
  await page.getByRole("button", { name: "✓ Following" }).waitFor();
  await page.locator(".topbar nav button", { hasText: "Following· 1" }).waitFor();

  await page.locator(".topbar nav button", { hasText: "Following" }).click();
  const row = page.locator(".following .row");
  await row.first().waitFor();
  assert.deepEqual(await texts(row.locator(".info b")), ["Orbit of Small Things TV · 2021"]);
  assert.match((await row.locator(".status").textContent()).trim(), /^S2E5 “Homecoming” · tomorrow \(\d{4}-\d{2}-\d{2}\)$/);
  await screenshot(page, "following.png");

  await page.getByRole("button", { name: "↻ Check now" }).click();
  await page.locator(".toast-note", { hasText: /^Ran “.+”$/ }).waitFor();
  await page.getByRole("button", { name: "↻ Check now" }).waitFor();

  await row.getByRole("button", { name: "Remove" }).click();
  await page.locator(".following .card.empty", { hasText: "Not following anything yet" }).waitFor();
  await until(async () => (await navTexts(page))[2] === "Following", () => "the count did not go");
  assert.deepEqual(await app.invoke("watchlist_list"), []);
  assert.deepEqual(pageErrors(app), []);
});

test("the Tonight screen lists the next episodes of followed shows", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("tv", 203);
  await app.follow("tv", 212); // ended: no next episode
  const page = await mainPage(t, app);
  await page.locator("h3", { hasText: "Up next from what you follow" }).waitFor();
  const cards = page.locator(".tonight .grid").last().locator(".poster-card");
  assert.deepEqual(await texts(cards.locator(".t")), ["Orbit of Small Things"]);
  assert.deepEqual(await texts(cards.locator(".next")), ["S2E5 · tomorrow"]);
  await screenshot(page, "tonight.png");
});

test("trending ranks the weekend's top five and search results offer the web", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await page.locator(".topbar nav button", { hasText: "Trending" }).click();
  await page.locator(".trending .poster-card").first().waitFor();
  const ranks = (await texts(page.locator(".trending .poster-card .next"))).filter(Boolean);
  assert.deepEqual(ranks, [1, 2, 3, 4, 5].map((n) => `#${n} this weekend`));
  await screenshot(page, "trending.png");

  await page.evaluate(() => (location.hash = "#/find?q=lantern"));
  await page.locator(".find .poster-card", { hasText: "The Lantern Keepers" }).waitFor();
  await page.evaluate(() => (location.hash = "#/find?q=nothing%20like%20this"));
  await page.getByRole("button", { name: "Search the web instead" }).click();
  await page.waitForURL(/#\/web\?q=nothing%20like%20this$/);
});

test("a title whose name is markup shows the characters and runs nothing", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  let dialogs = 0;
  page.on("dialog", (d) => {
    dialogs++;
    d.dismiss();
  });
  const name = "<img src=x onerror=alert(1)> <b>Bold</b> Night";
  await page.evaluate(() => (location.hash = "#/find?q=bold"));
  const card = page.locator(".find .poster-card").first();
  await card.waitFor();
  assert.equal((await card.locator(".t").textContent()).trim(), name);
  await card.click();
  await page.locator(".title-hero h1", { hasText: "Bold" }).waitFor();
  assert.equal(await page.locator(".title-hero h1").evaluate((h) => h.firstChild.textContent.trim()), name);
  assert.match(await page.locator(".overview").textContent(), /^<script>alert\('overview'\)<\/script>/);
  assert.equal(await page.locator(".title-hero h1 b, .title-hero h1 img, .overview script").count(), 0);
  await page.getByRole("button", { name: "+ Add to list" }).click();
  await page.locator(".toast-note", { hasText: "Added to your list" }).waitFor();
  await page.locator(".topbar nav button", { hasText: "Following" }).click();
  assert.equal((await page.locator(".following .row .info b").textContent()).trim(), `${name} Movie · 2024`);
  assert.equal(dialogs, 0);
  assert.deepEqual(pageErrors(app), []);
});

test("a title that cannot be loaded says so", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await page.evaluate(() => (location.hash = "#/title?type=movie&id=999999"));
  await page.locator(".title .empty b", { hasText: "Couldn't load" }).waitFor();
  assert.notEqual((await page.locator(".title .empty").textContent()).replace("Couldn't load", "").trim(), "");
  await screenshot(page, "title-error.png");
});

test("every screen passes the accessibility check and logs no page error", { timeout: 90_000 }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("tv", 203);
  await app.follow("movie", 124);
  const page = await mainPage(t, app);
  const screens = [
    ["tonight", "#/", ".tonight .grid .poster-card"],
    ["tonight-nudge", "#/tonight", ".tonight .grid .poster-card"],
    ["trending", "#/trending", ".trending .poster-card"],
    ["find", "#/find?q=the", ".find .poster-card"],
    ["find-empty", "#/find", ".find .empty"],
    ["title-tv", "#/title?type=tv&id=203", ".title-hero"],
    ["title-bare", "#/title?type=movie&id=124", ".title-hero"],
    ["following", "#/watchlist", ".following .row"],
    ["web", "#/web?q=lantern", ".page section"],
    ["settings", "#/settings", ".page section"],
    ["extension", "#/extension", ".page section"],
    ["webapp", "#/webapp", ".page section"],
  ];
  for (const [name, hash, ready] of screens) {
    await t.test(name, async () => {
      await page.evaluate((h) => (location.hash = h), hash);
      await page.locator(ready).first().waitFor();
      await page.waitForLoadState("networkidle");
      assert.deepEqual(await accessibilityProblems(page), [], `${name}: serious or critical accessibility problems`);
      await screenshot(page, `screen-${name}.png`);
    });
  }
  await page.setViewportSize({ width: 780, height: 740 });
  for (const [name, hash, ready] of screens.filter(([n]) => ["tonight", "title-tv", "following"].includes(n))) {
    await page.evaluate((h) => (location.hash = h), hash);
    await page.locator(ready).first().waitFor();
    await screenshot(page, `screen-${name}-narrow.png`);
  }
  assert.deepEqual(pageErrors(app), []);
});

test("a deep link handed over by a second start brings the page to its screen", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await page.locator(".tonight").waitFor();

  // Closing only hides the main window; the second start must bring it back.
  await app.act({ action: "close", label: "main" });
  await app.waitForState((s) => s.windows.main?.visible === false, "the main window did not hide on close");

  await app.act({ action: "second-instance", args: ["duskreel", "ferrow-duskreel://settings"] });

  await page.locator(".topbar nav button.on", { hasText: "Settings" }).waitFor();
  assert.equal(new URL(page.url()).hash, "#/settings");
  assert.deepEqual(await page.locator(".topbar nav button.on").allTextContents().then((a) => a.map((s) => s.trim())), ["Settings"]);
  const state = await app.waitForState((s) => s.windows.main?.visible === true, "the main window did not come back");
  assert.ok(state.events.some((e) => e.event === "navigate" && e.payload === "/settings"), JSON.stringify(state.events));
});

test("a link token handed over by a second start never reaches the log", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const page = await mainPage(t, app);
  await page.locator(".tonight").waitFor();
  const token = "0123456789abcdef0123456789abcdef";
  await app.act({ action: "second-instance", args: ["duskreel", `ferrow-duskreel://link?t=${token}`] });
  await app.waitForLog(/deep link: ferrow-duskreel:\/\/link\?t=…$/m);
  await app.waitForLog(/second instance: .*ferrow-duskreel:\/\/link\?t=…/);
  assert.equal(app.log.includes(token), false);
});

test("the offline banner shows while the service cannot be reached", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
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
