#!/usr/bin/env node
// How many elements the main page holds when it says its first content has been drawn: the real
// pages in Chromium against the headless program, in a fresh home, pointed at the service in
// FERROW_SERVICE_BASE / FERROW_CA_FILE. The bare page of the start-up benchmark builds as many.
//   bench/desktop/dom-count.mjs <duskreel-headless>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

const require = createRequire(path.resolve(import.meta.dirname, "../../e2e/package.json"));
const { chromium } = require("playwright-core");

const WAIT_MS = 20_000;
const program = process.argv[2];
const home = mkdtempSync(path.join(os.tmpdir(), "dom-count-"));
const env = { ...process.env, XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config`, FERROW_LOG: "info", FERROW_LOG_STYLE: "never" };
const app = spawn(program, ["--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
let out = "";
let err = "";
app.stdout.on("data", (chunk) => (out += chunk));
app.stderr.on("data", (chunk) => (err += chunk));

async function until(test, what) {
  const end = Date.now() + WAIT_MS;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}; the program's log ends with:\n${err.slice(-2000)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
try {
  const url = await until(() => /^ready (\S+)$/m.exec(out)?.[1], "the headless program never became ready");
  const page = await browser.newPage({ viewport: { width: 1120, height: 740 } });
  await page.goto(url);
  await until(() => err.includes("[js] first content painted"), "the page never said its first content was drawn");
  console.log(await page.evaluate(() => document.getElementsByTagName("*").length));
} finally {
  await browser.close();
  app.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
