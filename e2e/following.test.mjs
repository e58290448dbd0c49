// The Following screen in Chromium with a long and a short watchlist, against the real headless app
// and duskreel-service; the long list against the stand-in, which generates its series.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  accessibilityProblems,
  appFor,
  appOnStandin,
  DATA_FOLDER,
  DATABASE,
  openPage,
  pageErrors,
  screenshot,
  seedWatchlist,
  SERVICE,
  skipWelcome,
  startSession,
  stopSession,
  until,
} from "./harness.mjs";

const TEST_MS = 60_000;
const MANY = 10_000;
// The whole list is 3.5 MB of JSON, which the headless backend takes seconds to compress for Chromium,
// more on a machine busy with builds. A guard against a hang: how long it takes is the benchmark's.
const LONG_LIST_MS = 90_000;
const NARROW = { width: 780, height: 740 };

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

const rowCount = (page) => page.locator(".following .list > .row").count();
const rowTitles = (page) =>
  page.locator(".following .row .info b").evaluateAll((all) => all.map((b) => b.firstChild.textContent.trim()));

test("a start on Following with 10,000 series draws one page of rows and the rest as the end comes up", { timeout: TEST_MS + LONG_LIST_MS }, async (t) => {
  const app = await appOnStandin(t, session, ["ferrow-duskreel://watchlist"], (dataDir) =>
    seedWatchlist(dataDir, session.standin, MANY),
  );
  await session.standin.generateSeries(MANY);
  const page = await openPage(t, session.browser, app.pageUrl("/"));

  await page.locator(".following .row").first().waitFor({ timeout: LONG_LIST_MS });
  assert.match(page.url(), /#\/watchlist$/);
  const first = await rowCount(page);
  assert.ok(first > 0 && first < 100, `${first} rows drawn at start`);
  const more = page.getByRole("button", { name: `Show more (${MANY - first} left)` });
  await more.waitFor();
  // The rows keep the native order.
  const list = await app.invoke("watchlist_list");
  assert.equal(list.length, MANY);
  assert.deepEqual(await rowTitles(page), list.slice(0, first).map((item) => item.title));
  await page.waitForLoadState("networkidle");
  await screenshot(page, "following-many.png");

  // From the keyboard: past the first page's last row comes Show more, or the next page's first row
  // when that page has come in as Show more scrolled into view; either way with a visible focus ring.
  await page.locator(".following .row").nth(first - 1).getByRole("button", { name: "Remove" }).focus();
  await page.keyboard.press("Tab");
  const focused = await page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      name: el.getAttribute("aria-label") ?? el.textContent.trim(),
      outline: style.outlineStyle,
      width: parseFloat(style.outlineWidth),
    };
  });
  assert.ok(
    /^Show more \(\d+ left\)$/.test(focused.name) || focused.name === `Open ${list[first].title}`,
    `focus went to ${focused.name}`,
  );
  assert.ok(focused.outline !== "none" && focused.width > 0, JSON.stringify(focused));

  // Scrolling to the end brings the next page by itself.
  await page.locator(".following .more").scrollIntoViewIfNeeded();
  await until(async () => (await rowCount(page)) >= 2 * first, () => "no next page as the end came into view");
  const titles = await rowTitles(page);
  assert.ok(titles.length < 200, `${titles.length} rows drawn for a few pages`);
  assert.deepEqual(titles, list.slice(0, titles.length).map((item) => item.title));

  assert.deepEqual(await accessibilityProblems(page), []);
  await page.setViewportSize(NARROW);
  await page.evaluate(() => document.querySelector(".page").scrollTo(0, 0));
  // The count stays on one line beside its label, and the top bar fits the narrowest window.
  const bar = await page.evaluate(() => {
    const following = [...document.querySelectorAll(".topbar nav button")].find((b) => b.textContent.includes("10000"));
    const top = document.querySelector(".topbar");
    return { height: following.offsetHeight, overflow: top.scrollWidth - top.clientWidth };
  });
  assert.ok(bar.height < 40 && bar.overflow === 0, JSON.stringify(bar));
  await screenshot(page, "following-many-narrow.png");
  assert.deepEqual(pageErrors(app), []);
});

test("a short list shows every row and no Show more", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  for (const [kind, id] of [["tv", 201], ["tv", 203], ["movie", 124]]) await app.follow(kind, id);
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/watchlist");
  await until(async () => (await rowCount(page)) === 3, () => "the three rows were not drawn");
  assert.equal(await page.getByRole("button", { name: /Show more/ }).count(), 0);
  await page.waitForLoadState("networkidle");
  await screenshot(page, "following-three.png");
  await page.setViewportSize(NARROW);
  await screenshot(page, "following-three-narrow.png");
  assert.deepEqual(pageErrors(app), []);
});

test("a follow the program cannot store is taken back and told, wide and narrow", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await skipWelcome(app);
  // The database refuses new rows the way a full disk does.
  execFileSync("sqlite3", [
    path.join(app.home, "data", DATA_FOLDER, DATABASE),
    "CREATE TRIGGER full BEFORE INSERT ON watchlist BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
  ]);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#/title?type=tv&id=203");
  await page.getByRole("button", { name: "+ Follow show" }).click();
  await page.locator(".toast-note", { hasText: "Couldn't follow Orbit of Small Things — database or disk is full" }).waitFor();
  await page.getByRole("button", { name: "+ Follow show" }).waitFor();
  assert.equal(await app.invoke("watchlist_count"), 0);
  assert.equal(await page.locator(".topbar nav button", { hasText: "Following· 1" }).count(), 0);
  await screenshot(page, "follow-refused.png");
  await page.setViewportSize(NARROW);
  await screenshot(page, "follow-refused-narrow.png");
});
