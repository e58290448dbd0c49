// The service's catalogue switched under a running app, in Chromium against the real headless app
// and the stand-in (whose switch changes what its about answer says): the switch is told once, the
// titles followed in the other catalogue are kept apart, and the texts name the new region, source
// and credit.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, onEnd, openPage, screenshot, startApp, startStandin, until } from "./harness.mjs";

const TEST_MS = 60_000;
const NARROW = { width: 780, height: 740 };

// What the stand-in says once switched: TMDB in the UK, web results from SearXNG.
const TMDB_UK = {
  catalogue: "tmdb",
  region: "GB",
  regionName: "the UK",
  regionAdjective: "UK",
  attribution: "Streaming availability data provided by JustWatch.",
  webSource: "SearXNG",
};

let dir;
let standin;
let browser;

before(
  async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), "duskreel-e2e-catalogue-"));
    standin = await startStandin(dir);
    browser = await launchBrowser();
  },
  { timeout: TEST_MS },
);

after(async () => {
  await browser?.close();
  await standin?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

/** The app against the stand-in, its introduction done, stopped when the test ends. */
async function appFor(t) {
  await standin.reset();
  const app = await startApp(standin);
  onEnd(t, () => app.stop());
  await app.invoke("settings_set", { key: "onboarded", value: "1" });
  return app;
}

/** The stand-in's about switch ({} for its own words). */
const standinSays = (about) => standin.control("about", about);

/** Serious and critical accessibility problems of the page as it is drawn (axe-core). */
const AXE = readFileSync(path.join(import.meta.dirname, "node_modules", "axe-core", "axe.min.js"), "utf8");
async function accessibilityProblems(page) {
  await page.evaluate(AXE);
  const violations = await page.evaluate(async () => (await globalThis.axe.run(document)).violations);
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
}

const text = (locator) => locator.evaluateAll((all) => all.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

test("a switch of catalogue is told once, keeps the titles followed before and renames the region and source", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t);
  // The about answer read at start names the demo catalogue: the titles followed now are its.
  await until(async () => (await app.invoke("catalogue_about")).catalogue === "demo", () => "no catalogue recorded at start");
  await app.follow("tv", 201);
  await app.follow("tv", 203);
  await app.follow("movie", 101);

  const page = await openPage(t, browser, app.pageUrl("/"));
  await page.getByRole("heading", { level: 1 }).waitFor();
  assert.equal(await page.locator(".catalogue-notice").count(), 0);
  await page.locator(".search-slot input").fill("dune");
  await page.getByText("One search, two worlds — Bing results open right inside Duskreel").waitFor();
  await page.locator(".search-slot input").fill("");

  // The service now answers from another catalogue; the next episode check finds out.
  await standinSays(TMDB_UK);
  await app.invoke("run_job", { id: "episode-check" });
  await until(async () => (await app.invoke("catalogue_about")).catalogue === "tmdb", () => "the switch was not recorded");

  const notice = page.locator(".catalogue-notice");
  await notice.waitFor();
  assert.deepEqual(await text(notice.locator("b")), ["Titles now come from The Movie Database (TMDB)"]);
  assert.deepEqual(await text(notice.locator("p")), [
    "The catalogue service switched from the demo catalogue. The 3 titles you followed there are kept in " +
      "Following, but not updated while The Movie Database (TMDB) is in use.",
  ]);
  // None of the demo titles is up next from what is followed now.
  assert.equal(await page.locator(".up-next").count(), 0);
  await page.waitForLoadState("networkidle");
  await screenshot(page, "catalogue-switch-tonight.png");
  assert.deepEqual(await accessibilityProblems(page), []);

  // Following: nothing followed in TMDB yet, the three kept apart, none of them opens a title.
  await notice.getByRole("button", { name: "See them in Following" }).click();
  await page.locator("h2.kept").waitFor();
  assert.match(page.url(), /#\/watchlist$/);
  assert.deepEqual(await text(page.locator("h2.kept")), ["Kept from the demo catalogue"]);
  assert.equal(await page.locator(".row.kept").count(), 3);
  assert.equal(await page.locator(".row.kept button.pst").count(), 0);
  await page.getByText("Not following anything yet").waitFor();
  await page.waitForLoadState("networkidle");
  await screenshot(page, "catalogue-switch-following.png");
  assert.deepEqual(await accessibilityProblems(page), []);
  await page.setViewportSize(NARROW);
  await screenshot(page, "catalogue-switch-following-narrow.png");
  const box = await page.locator(".catalogue-notice").boundingBox();
  assert.ok(box && box.x + box.width <= NARROW.width, `the notice overflows the narrow window: ${JSON.stringify(box)}`);

  // Following the same id in TMDB does not touch the kept demo title.
  await app.follow("tv", 201);
  await until(async () => (await page.locator(".list .row:not(.kept)").count()) === 1, () => "the new follow is not listed");
  assert.equal(await page.locator(".row.kept").count(), 3);

  // Read: gone, and not told again after a reload.
  await page.getByRole("button", { name: "Got it" }).click();
  await until(async () => (await page.locator(".catalogue-notice").count()) === 0, () => "the notice stayed");
  assert.equal((await app.invoke("catalogue_about")).notice, null);
  await page.reload();
  await page.locator("h2.kept").waitFor();
  assert.equal(await page.locator(".catalogue-notice").count(), 0);

  // The title screen names the UK and credits the where-to-watch data in one small line.
  await page.setViewportSize({ width: 1120, height: 740 });
  await page.goto(app.pageUrl("/") + "#/title?type=movie&id=105");
  await page.getByText("Not streaming in the UK right now", { exact: false }).waitFor();
  assert.deepEqual(await text(page.locator(".attribution")), ["Streaming availability data provided by JustWatch."]);
  assert.deepEqual(
    await page.getByRole("button", { name: "Web results" }).getAttribute("title"),
    "SearXNG web results, inside Duskreel",
  );
  await page.waitForLoadState("networkidle");
  await screenshot(page, "catalogue-title-tmdb.png");

  // Back to the demo catalogue: its titles are followed again.
  await standinSays({});
  await app.invoke("run_job", { id: "episode-check" });
  await until(async () => (await app.invoke("catalogue_about")).catalogue === "demo", () => "the switch back was not recorded");
  const followed = await app.invoke("watchlist_list");
  assert.deepEqual(followed.map((item) => `${item.type}:${item.tmdbId}`).sort(), ["movie:101", "tv:201", "tv:203"]);
});
