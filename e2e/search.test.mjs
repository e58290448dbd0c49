// The search box and the in-app web results in Chromium, against the headless app and
// duskreel-service with a loopback SearXNG; the stand-in where a test reads its own web results
// (sponsored rows, its suggestion words) or sets a fault.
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
/** Longer than the box's pause before it asks, so that a missing request shows. */
const QUIET_MS = 400;

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

/** The main page on `route` after the first run, with the suggestion requests it sends recorded. */
async function pageOn(t, app, route) {
  await skipWelcome(app);
  const page = await openPage(t, session.browser, app.pageUrl("/") + "#" + route);
  const asked = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/ipc/api_get")) return;
    const { path } = JSON.parse(request.postData() ?? "{}");
    if (path?.startsWith("/suggest")) asked.push(path);
  });
  await page.locator(".shell .topbar").waitFor();
  return { page, asked };
}

const clean = (all) => all.map((s) => s.replace(/\s+/g, " ").trim());
const labels = (page) => page.locator(".sb .drop [role=option] .label").allTextContents();

/** The option that the field names as active, checked against the one drawn as active. */
async function activeLabel(page) {
  const input = page.getByRole("combobox");
  const id = await input.getAttribute("aria-activedescendant");
  const drawn = page.locator(".sb .row.active");
  if (!id) {
    assert.equal(await drawn.count(), 0);
    return null;
  }
  const option = page.locator(`[id="${id}"]`);
  assert.equal(await option.getAttribute("aria-selected"), "true");
  assert.equal(await drawn.getAttribute("id"), id);
  return (await option.locator(".label").textContent()).trim();
}

test("typing suggests titles and web searches; the keys move, close, clear and submit", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
  const { page, asked } = await pageOn(t, app, "/");
  const input = page.getByRole("combobox");
  const drop = page.locator(".sb .drop");

  // One character asks for nothing.
  await input.click();
  await page.keyboard.type("t");
  await page.waitForTimeout(QUIET_MS);
  assert.deepEqual(asked, []);
  assert.equal(await drop.count(), 0);

  // Quick keys ask once, after the pause, for the whole text.
  await page.keyboard.type("he", { delay: 40 });
  await drop.waitFor();
  await page.waitForTimeout(QUIET_MS);
  assert.deepEqual(asked, ["/suggest?format=site&q=the"]);
  assert.equal(await input.getAttribute("aria-expanded"), "true");
  assert.deepEqual(await labels(page), [
    "The Quiet Heist",
    "The Long Table",
    "Midnight at the Aquarium",
    "The Cartographer's Daughter",
    "The Bellhop Affair",
    "the",
    "the trailer",
    "the cast",
    "the where to watch",
  ]);
  assert.deepEqual(clean(await drop.locator(".sec").allTextContents()), ["From Duskreel", "From the web · Bing"]);
  assert.match((await drop.locator(".row.site", { hasText: "The Long Table" }).locator(".ann.price").textContent()).trim(), /^Rent on \S/);
  assert.equal(await drop.locator(".row.site img.thumb").first().evaluate((img) => img.complete && img.naturalWidth > 0), true);
  // Each row is one line: icon, text, then the tag at the right.
  const webRow = drop.locator(".row.web").first();
  const [label, tag] = [await webRow.locator(".label").boundingBox(), await webRow.locator(".tag").boundingBox()];
  assert.ok(tag.x >= label.x + label.width && Math.abs(tag.y + tag.height / 2 - (label.y + label.height / 2)) < 4, JSON.stringify({ label, tag }));
  await screenshot(page, "search-dropdown.png");
  assert.deepEqual(await accessibilityProblems(page), []);

  // Arrows wrap both ways; the field points at the active option.
  assert.equal(await activeLabel(page), null);
  await page.keyboard.press("ArrowUp");
  assert.equal(await activeLabel(page), "the where to watch");
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeLabel(page), "The Quiet Heist");
  await page.keyboard.press("ArrowUp");
  assert.equal(await activeLabel(page), "the where to watch");

  // Escape closes and keeps the text; the arrows then do nothing.
  await page.keyboard.press("Escape");
  await drop.waitFor({ state: "detached" });
  assert.equal(await input.inputValue(), "the");
  assert.equal(await input.getAttribute("aria-expanded"), "false");
  await page.keyboard.press("ArrowDown");
  assert.equal(await drop.count(), 0);

  // Clear empties the field, keeps the focus, and the button goes.
  await page.getByRole("button", { name: "Clear" }).click();
  assert.equal(await input.inputValue(), "");
  assert.equal(await input.evaluate((el) => el === document.activeElement), true);
  assert.equal(await page.getByRole("button", { name: "Clear" }).count(), 0);

  // Enter with the dropdown open and nothing active submits the typed text.
  await page.keyboard.type("paper  ");
  await drop.waitFor();
  assert.deepEqual((await labels(page)).slice(0, 2), ["PAPER MOONS", "PAPER MOONS vs Paper Moons"]);
  await page.keyboard.press("Enter");
  await page.waitForURL(/#\/find\?q=paper$/);
  await page.locator(".find .grid .poster-card").first().waitFor();
  assert.deepEqual(pageErrors(app), []);
});

test("choosing a title suggestion opens its title screen", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const { page } = await pageOn(t, app, "/");
  await page.getByRole("combobox").click();
  await page.keyboard.type("thorn");
  await page.locator(".sb .drop").waitFor();
  await page.keyboard.press("ArrowDown");
  assert.equal(await activeLabel(page), "Thornwood");
  await page.keyboard.press("Enter");
  await page.waitForURL(/#\/title\?type=tv&id=301$/);
  await page.locator(".title-hero h1", { hasText: "Thornwood" }).waitFor();
});

test("the web search screen shows results, opens them in the browser and follows related searches", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
  const { page } = await pageOn(t, app, "/web");
  const input = page.getByRole("combobox");

  // Without a query: an invitation, and the field has the focus.
  const invite = page.locator(".web-screen > .empty");
  await invite.waitFor();
  assert.equal(clean([await invite.textContent()])[0], "Web search, in-app Bing results render right here — titles you pick open on Duskreel.");
  await until(() => input.evaluate((el) => el === document.activeElement), () => "the field did not take the focus");
  assert.deepEqual(clean(await page.locator(".topbar nav button.on").allTextContents()), ["Search"]);

  await page.keyboard.type("lantern");
  await page.keyboard.press("Enter");
  await page.waitForURL(/#\/web\?q=lantern$/);
  const results = page.locator(".web .res");
  await results.first().waitFor();
  assert.equal(await input.inputValue(), "lantern");
  assert.equal((await page.locator(".web h2").textContent()).trim(), "lantern");
  assert.deepEqual(clean(await results.locator(".src > span:last-child").allTextContents()), [
    "Example Offers",
    "Duskreel",
    "example.org",
    "Example Reviews",
    "example.com",
  ]);
  assert.equal(await results.nth(0).getAttribute("class"), "res sponsored");
  assert.equal((await results.nth(0).locator(".src .pill.sponsored").textContent()).trim(), "Sponsored");
  assert.equal(await page.locator(".web .pill.sponsored").evaluate((el) => getComputedStyle(el).textTransform), "uppercase");
  assert.deepEqual(clean(await page.locator(".web .chip").allTextContents()), [
    "lantern cast",
    "lantern ending explained",
    "lantern soundtrack",
    "shows like lantern",
  ]);
  await screenshot(page, "web.png");
  assert.deepEqual(await accessibilityProblems(page), []);

  // A result opens in the user's browser, as does "Continue on Bing".
  await results.nth(2).click();
  await page.getByRole("button", { name: "Continue on Bing ↗" }).click();
  await app.waitForState(
    (s) => s.opened.includes("https://www.example.org/wiki/lantern") && s.opened.some((url) => url.startsWith("https://www.bing.com/search?q=lantern")),
    "the result and the Bing page were not opened",
  );

  await page.getByRole("button", { name: "shows like lantern" }).click();
  await page.waitForURL(/#\/web\?q=shows%20like%20lantern$/);
  await page.locator(".web h2", { hasText: "shows like lantern" }).waitFor();
  await results.first().waitFor();
  assert.equal(await input.inputValue(), "shows like lantern");
  assert.deepEqual(pageErrors(app), []);
});

test("a long query in a narrow window stays inside the page", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  const long = "the extraordinarily long and winding saga of the lighthouse keepers who never slept ".repeat(3).trim();
  const { page } = await pageOn(t, app, "/web?q=" + encodeURIComponent(long));
  await page.setViewportSize({ width: 560, height: 740 });
  await page.locator(".web .res").first().waitFor();
  const overflow = await page.locator("main.page").evaluate((el) => el.scrollWidth - el.clientWidth);
  assert.equal(overflow, 0);
  await screenshot(page, "web-narrow.png");
});

test("the web search screen says so when the results are unavailable", { timeout: TEST_MS }, async (t) => {
  const app = await appOnStandin(t, session);
  await session.standin.fault({ path: "/api/websearch", status: 503, body: "busy" });
  const { page } = await pageOn(t, app, "/web?q=nothing%20saved");
  const block = page.locator(".web .empty", { hasText: "Web results unavailable" });
  await block.waitFor();
  assert.match(await block.textContent(), /503/);
  assert.equal(await page.locator(".web .res").count(), 0);
  await screenshot(page, "web-unavailable.png");
});
