// The Up next widget page in Chromium against the real headless app and duskreel-service.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  accessibilityProblems,
  appFor,
  openPage,
  pageErrors,
  screenshot,
  SERVICE,
  skipWelcome,
  startSession,
  stopSession,
} from "./harness.mjs";

const TEST_MS = 40_000;

let session;
before(async () => (session = await startSession({ on: SERVICE })), { timeout: TEST_MS });
after(() => stopSession(session));

const widgetSetting = async (app) => (await app.invoke("settings_all")).widget;

test("the widget counts down to followed episodes and its close button hides it", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  // Airing today, tomorrow and yesterday in the demo catalogue.
  for (const id of [201, 203, 211]) await app.follow("tv", id);

  // The main page's button opens the widget.
  await skipWelcome(app);
  const main = await openPage(t, session.browser, app.pageUrl("/"));
  await main.getByRole("button", { name: "▣ Up next" }).click();
  await app.waitForState((s) => s.windows.upnext?.visible === true, "the widget window did not open");
  assert.equal(await widgetSetting(app), "1");

  const widget = await openPage(t, session.browser, app.pageUrl("/upnext.html"), "upnext");
  const rows = widget.locator(".wg .wb .wrow");
  await rows.first().waitFor();
  const shown = await rows.evaluateAll((buttons) =>
    buttons.map((b) => ({
      title: b.querySelector(".t").textContent.trim(),
      episode: b.querySelector(".e").textContent.trim(),
      countdown: b.querySelector(".cd").textContent.trim(),
      unit: b.querySelector(".cd small")?.textContent.trim() ?? "",
    })),
  );
  const lantern = await app.invoke("title_details", { kind: "tv", id: 201 });
  // Yesterday's episode is not listed; the native order, soonest first, is kept.
  assert.deepEqual(shown, [
    {
      title: "The Lantern Keepers",
      episode: `S3E5 · ${lantern.nextEpisode.name}`,
      countdown: "tonight",
      unit: "",
    },
    { title: "Orbit of Small Things", episode: "S2E5 · Homecoming", countdown: "1day", unit: "day" },
  ]);
  await screenshot(widget, "widget.png");

  await widget.getByRole("button", { name: "Hide" }).click();
  await app.waitForState((s) => s.windows.upnext?.visible === false, "the widget window did not hide");
  assert.equal(await widgetSetting(app), "0");
});

test("a row of the widget brings the main window forward on that title", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("tv", 203);
  await skipWelcome(app);
  const main = await openPage(t, session.browser, app.pageUrl("/"));
  await main.locator(".tonight").waitFor();
  await app.act({ action: "close", label: "main" });
  await app.waitForState((s) => s.windows.main?.visible === false, "the main window did not hide");

  const widget = await openPage(t, session.browser, app.pageUrl("/upnext.html"), "upnext");
  await widget.getByRole("button", { name: /Orbit of Small Things/ }).click();

  await main.locator(".title-hero h1", { hasText: "Orbit of Small Things" }).waitFor();
  assert.match(main.url(), /#\/title\?type=tv&id=203$/);
  await app.waitForState((s) => s.windows.main?.visible === true, "the main window did not come forward");
  assert.deepEqual(await accessibilityProblems(widget), []);
  assert.deepEqual(pageErrors(app), []);
});

test("the widget says when nothing is scheduled", { timeout: TEST_MS }, async (t) => {
  const app = await appFor(t, session);
  await app.follow("tv", 212); // ended
  const widget = await openPage(t, session.browser, app.pageUrl("/upnext.html"), "upnext");
  await widget.locator(".wg .empty", { hasText: "Nothing scheduled" }).waitFor();
  assert.equal(
    (await widget.locator(".wg .empty").textContent()).trim(),
    "Nothing scheduledFollow a running show and its next episode shows up here.",
  );
  await screenshot(widget, "widget-empty.png");
});
