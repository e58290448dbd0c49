// Starts the real programs for the end-to-end tests: the catalogue service (duskreel-service in its
// demo mode, or the stand-in where a test needs its switches), the headless app and Debian's
// Chromium. Every process is ours and is stopped by its own PID, never by name: other people run
// the same programs on this machine.
import { execFile, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { promisify } from "node:util";
import { chromium } from "playwright-core";

export const ROOT = path.resolve(import.meta.dirname, "..");
const BIN = path.join(ROOT, "build", "bin");
export const SHOTS = path.join(ROOT, "build", "e2e");

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The app's folder under XDG_DATA_HOME, and its database there. */
export const DATA_FOLDER = "com.ferrow.duskreel";
export const DATABASE = "ferrow.sqlite";

const STARTUP_MS = 15_000;
const STOP_MS = 5_000;
const REQUEST_MS = 10_000;
export const WAIT_MS = 10_000;
const POLL_MS = 50;

export const WINDOW_SIZES = {
  main: { width: 1120, height: 740 },
  upnext: { width: 340, height: 250 },
};

const cleanups = new WeakMap();

/**
 * Runs `fn` when test `t` ends, last registered first: pages close before the app stops, as a
 * user's browser goes away before the program does (an open connection slows the app's exit).
 */
export function onEnd(t, fn) {
  let stack = cleanups.get(t);
  if (!stack) {
    stack = [];
    cleanups.set(t, stack);
    t.after(async () => {
      while (stack.length > 0) await stack.pop()();
    });
  }
  stack.push(fn);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns something truthy; fails with `describe()` after `ms`. */
export async function until(probe, describe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`timed out after ${ms} ms: ${describe()}`);
    await sleep(POLL_MS);
  }
}

function tail(text, lines = 30) {
  return text.split("\n").slice(-lines).join("\n");
}

/** A child process with its standard error kept as text and a bounded wait for its ready line. */
class Program {
  constructor(file, args, env) {
    this.name = path.basename(file);
    this.stderr = "";
    this.child = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    this.child.stderr.setEncoding("utf8").on("data", (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) => {
      this.child.once("exit", (code, signal) => resolve({ code, signal }));
      this.child.once("error", (error) => resolve({ error }));
    });
    this.lines = readline.createInterface({ input: this.child.stdout });
  }

  /** The first line of standard output that matches `pattern`, as its match. */
  ready(pattern, ms = STARTUP_MS) {
    return new Promise((resolve, reject) => {
      const fail = (why) => {
        clearTimeout(timer);
        reject(new Error(`${this.name}: ${why}\n${tail(this.stderr)}`));
      };
      const timer = setTimeout(() => fail(`no ready line within ${ms} ms`), ms);
      this.lines.on("line", (line) => {
        const match = pattern.exec(line);
        if (!match) return;
        clearTimeout(timer);
        resolve(match);
      });
      this.exited.then((how) => fail(`ended before it was ready: ${JSON.stringify(how)}`));
    });
  }

  /** SIGTERM to this PID, SIGKILL if it has not ended in time. Tells whether it had ended before. */
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null || this.child.pid === undefined)
      return { endedEarly: await this.exited };
    this.child.kill("SIGTERM");
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(false), STOP_MS)));
    const ended = await Promise.race([this.exited.then(() => true), late]);
    clearTimeout(timer);
    if (!ended) {
      this.child.kill("SIGKILL");
      await this.exited;
    }
    return { endedEarly: null };
  }
}

/**
 * One request on a connection of its own. An idle kept-alive connection would hold up the app's
 * exit (it waits for the connection's keep-alive time), so none is kept.
 */
function request(url, { body, headers = {}, ca } = {}) {
  const client = url.startsWith("https:") ? https : http;
  return new Promise((resolve, reject) => {
    const outgoing = client.request(
      url,
      {
        method: body === undefined ? "GET" : "POST",
        agent: false,
        ca,
        headers: body === undefined ? headers : { ...headers, "Content-Type": "application/json" },
        timeout: REQUEST_MS,
      },
      (response) => {
        let text = "";
        response.setEncoding("utf8");
        response.on("data", (chunk) => (text += chunk));
        response.on("end", () => resolve({ status: response.statusCode, text }));
        response.on("error", reject);
      },
    );
    outgoing.on("timeout", () => outgoing.destroy(new Error(`${url}: no answer within ${REQUEST_MS} ms`)));
    outgoing.on("error", reject);
    outgoing.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** Reads a service's ready line ("ready BASE CA-FILE"); the program is stopped if none comes. */
async function serviceReady(program) {
  try {
    const [, base, caFile] = await program.ready(/^ready (https:\/\/127\.0\.0\.1:\d+) (\S+)$/);
    return { program, base, caFile };
  } catch (error) {
    await program.stop();
    throw error;
  }
}

/** A catalogue service the app can be pointed at: its address, the authority it is signed by. */
class ServiceProgram {
  constructor({ program, base, caFile }) {
    this.program = program;
    this.base = base;
    this.caFile = caFile;
    this.ca = readFileSync(caFile);
  }

  /** Stops the program; fails when it had already ended on its own (a crash during the tests). */
  async stop() {
    const { endedEarly } = await this.program.stop();
    if (endedEarly) {
      const { name, stderr } = this.program;
      throw new Error(`${name} ended during the tests: ${JSON.stringify(endedEarly)}\n${tail(stderr)}`);
    }
  }
}

/** duskreel-service: besides a crash, an error in its log or a 5xx answer fails the file. */
class RealService extends ServiceProgram {
  async stop() {
    await super.stop();
    const faults = this.program.stderr.split("\n").filter((line) => /\] \[(error|critical)\] | 5\d\d$/.test(line));
    if (faults.length > 0) throw new Error(`${this.program.name} logged faults:\n${faults.join("\n")}`);
  }
}

/** The stand-in catalogue service on a free loopback port, with its own throw-away CA. */
export async function startStandin(dir) {
  const certs = path.join(dir, "certs");
  await promisify(execFile)(path.join(ROOT, "tools", "standin", "make-certs"), [certs], { timeout: STARTUP_MS });
  const program = new Program(path.join(BIN, "duskreel-standin"), ["--port", "0", "--cert-dir", certs], process.env);
  return new Standin(await serviceReady(program));
}

class Standin extends ServiceProgram {
  async control(name, body) {
    const { status, text } = await request(`${this.base}/__control/${name}`, { body, ca: this.ca });
    if (status !== 200) throw new Error(`stand-in ${name} failed (${status}): ${text}`);
    return JSON.parse(text);
  }

  /** e.g. fault({ path: "/api/trending", close: true }) */
  fault(spec) {
    return this.control("fault", spec);
  }

  clearFault(faultPath) {
    return this.control("clear-fault", { path: faultPath });
  }

  reset() {
    return this.control("reset", {});
  }

  /** Adds `count` generated series to the catalogue (until the next reset). */
  generateSeries(count) {
    return this.control("catalogue/generate", { count });
  }
}

/**
 * duskreel-service as a user runs it, with the demo catalogue and assistant, in a home of its own
 * under `dir` (its authority, certificate and link store are made at this first start). Its web
 * results come from `searxngUrl`.
 */
export async function startService(dir, searxngUrl) {
  const home = path.join(dir, "service-home");
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
  };
  const config = path.join(env.XDG_CONFIG_HOME, "duskreel-service");
  await mkdir(config, { recursive: true });
  await writeFile(path.join(config, "service.conf"), `web = searxng\nsearxng.url = ${searxngUrl}\n`);
  const program = new Program(path.join(BIN, "duskreel-service"), ["serve"], env);
  return new RealService(await serviceReady(program));
}

/** What the fake SearXNG answers to `url`: [status, body]. */
function searxngAnswer(url) {
  const q = url.searchParams.get("q") ?? "";
  if (url.pathname === "/autocompleter") return [200, [q, [`${q} trailer`, `${q} cast`, `${q} soundtrack`]]];
  if (url.pathname !== "/search" || url.searchParams.get("format") !== "json") return [404, { error: "not found" }];
  const enc = encodeURIComponent(q);
  const result = (link, title, content, engine) => ({ url: link, title, content, engine });
  return [
    200,
    {
      query: q,
      number_of_results: 0,
      results: [
        result(`https://www.example.org/wiki/${enc}`, `${q} - encyclopedia entry`, `Everything about ${q}.`, "wikipedia"),
        result(`https://reviews.example.net/search?q=${enc}`, `${q} review`, "Our critics weigh in.", "duckduckgo"),
      ],
      answers: [],
      corrections: [],
      infoboxes: [],
      suggestions: [`${q} cast`, `shows like ${q}`],
      unresponsive_engines: [],
    },
  ];
}

/**
 * A loopback SearXNG instance with invented results, answering the two requests the service
 * sends in SearXNG's documented shapes: `/search?format=json` and `/autocompleter` (OpenSearch's
 * [query, [suggestions]]).
 */
export async function startFakeSearxng() {
  const server = http.createServer((req, res) => {
    const [status, body] = searxngAnswer(new URL(req.url, "http://127.0.0.1"));
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * The real core and product without windows, in a home folder of its own, pointed at `service`.
 * `prepare(dataDir)` may write the app's data folder before it starts.
 */
export async function startApp(service, args = [], prepare = null) {
  const home = await mkdtemp(path.join(os.tmpdir(), "duskreel-e2e-home-"));
  if (prepare) {
    try {
      await prepare(path.join(home, "data", DATA_FOLDER));
    } catch (error) {
      await rm(home, { recursive: true, force: true });
      throw error;
    }
  }
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    FERROW_SERVICE_BASE: service.base,
    FERROW_CA_FILE: service.caFile,
    FERROW_LOG: "info",
    FERROW_LOG_STYLE: "never",
  };
  const program = new Program(path.join(BIN, "duskreel-headless"), ["--port", "0", ...args], env);
  try {
    const [, url] = await program.ready(/^ready (http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+)$/);
    return new App(program, new URL(url), home, service);
  } catch (error) {
    await program.stop();
    await rm(home, { recursive: true, force: true });
    throw error;
  }
}

class App {
  constructor(program, url, home, service) {
    this.program = program;
    this.origin = url.origin;
    this.token = url.searchParams.get("t");
    this.home = home;
    this.service = service;
  }

  /** The address of a page with the run's token, e.g. pageUrl("/upnext.html"). */
  pageUrl(pagePath = "/") {
    return `${this.origin}${pagePath}?t=${this.token}`;
  }

  /** Everything the app has written to standard error so far. */
  get log() {
    return this.program.stderr;
  }

  /** Waits until the log matches `pattern` (use the m flag to anchor lines) and returns the match. */
  async waitForLog(pattern, ms = WAIT_MS) {
    return until(
      () => pattern.exec(this.log),
      () => `the log does not match ${pattern}; it ends with:\n${tail(this.log)}`,
      ms,
    );
  }

  #post(route, body) {
    return request(`${this.origin}${route}`, { body, headers: { "X-Ferrow-Token": this.token } });
  }

  /** Calls a command as a page would; resolves with its answer, rejects with its failure text. */
  async invoke(command, args = {}) {
    const { status, text } = await this.#post(`/ipc/${command}`, args);
    if (status !== 200) throw new Error(`${command} failed (${status}): ${text}`);
    return JSON.parse(text);
  }

  /** Follows a title the way its details screen does: the item is built from its details. */
  async follow(kind, id) {
    const details = await this.invoke("title_details", { kind, id });
    const { type, title, poster, year, rating } = details;
    await this.invoke("watchlist_add", { item: { tmdbId: details.id, type, title, poster, year, rating, addedAt: 0 } });
    return details;
  }

  /** Acts as the user or the desktop would: {action: "second-instance", args: [...]}, "close", "hotkey", … */
  async act(action) {
    const { status, text } = await this.#post("/shell/act", action);
    if (status !== 200) throw new Error(`shell action ${JSON.stringify(action)} failed (${status}): ${text}`);
  }

  /** Recorded windows, events, notifications, opened addresses, tray and hotkeys. */
  async state() {
    const { status, text } = await request(`${this.origin}/shell/state?t=${this.token}`);
    if (status !== 200) throw new Error(`shell state failed (${status}): ${text}`);
    return JSON.parse(text);
  }

  async waitForState(predicate, describe, ms = WAIT_MS) {
    let last;
    return until(
      async () => {
        last = await this.state();
        return predicate(last) ? last : null;
      },
      () => `${describe}; last state: ${JSON.stringify(last)}`,
      ms,
    );
  }

  /** Stops the app; fails when it had already ended on its own (a crash during the test). */
  async stop() {
    const { endedEarly } = await this.program.stop();
    await rm(this.home, { recursive: true, force: true });
    if (endedEarly) throw new Error(`duskreel-headless ended during the test: ${JSON.stringify(endedEarly)}\n${tail(this.log)}`);
  }
}

/**
 * A database following `count` of the stand-in's generated series with their episode facts, the
 * introduction done, written by the benchmarks' seeding program.
 */
export async function seedWatchlist(dataDir, standin, count) {
  await mkdir(dataDir, { recursive: true });
  const args = ["--db", path.join(dataDir, DATABASE), "--count", String(count), "--base", standin.base];
  await promisify(execFile)(path.join(ROOT, "build", "bench", "seed-watchlist"), args, { timeout: STARTUP_MS });
}

/** Debian's Chromium; Playwright gives every launch a fresh temporary profile. */
export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: STARTUP_MS });
}

/** A page in a fresh context, sized as the app's window of that label, closed when the test ends. */
export async function openPage(t, browser, url, label = "main") {
  // The posters come from the service, whose certificate is signed by its own throw-away authority.
  const context = await browser.newContext({ viewport: WINDOW_SIZES[label], ignoreHTTPSErrors: true });
  onEnd(t, () => context.close());
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  await page.goto(url);
  return page;
}

export async function screenshot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  await page.screenshot({ path: file });
  return file;
}

/** Where a test's app gets its catalogue. */
export const STANDIN = "stand-in"; // fault switches, counters, generated series, control routes
export const SERVICE = "duskreel-service"; // the real program in its demo mode

/**
 * A browser shared by the tests of one file and the services their apps talk to: `on`, the one
 * `appFor` uses, started now, the other when a test first asks for it. Between tests the stand-in
 * is reset; duskreel-service is kept for the file, since in its demo mode it keeps nothing but links.
 */
export async function startSession({ on = STANDIN } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "duskreel-e2e-"));
  const session = { dir, on, standin: null, service: null, searxng: null, browser: null };
  try {
    await serviceOf(session, on);
    session.browser = await launchBrowser();
    return session;
  } catch (error) {
    await stopSession(session);
    throw error;
  }
}

export async function stopSession(session) {
  if (!session) return;
  await session.browser?.close();
  const stopped = await Promise.allSettled([session.standin?.stop(), session.service?.stop()]);
  await session.searxng?.stop();
  await rm(session.dir, { recursive: true, force: true });
  const failed = stopped.find((s) => s.status === "rejected");
  if (failed) throw failed.reason;
}

/** The session's stand-in, reset, or its duskreel-service; started at the first call. */
async function serviceOf(session, on) {
  if (on === STANDIN) {
    session.standin ??= await startStandin(session.dir);
    await session.standin.reset();
    return session.standin;
  }
  session.searxng ??= await startFakeSearxng();
  session.service ??= await startService(session.dir, session.searxng.url);
  return session.service;
}

async function appOn(t, session, on, args, prepare) {
  const app = await startApp(await serviceOf(session, on), args, prepare);
  onEnd(t, () => app.stop());
  return app;
}

/** A fresh app for one test on the session's service, stopped when the test ends. */
export function appFor(t, session, args = [], prepare = null) {
  return appOn(t, session, session.on, args, prepare);
}

/** A fresh app on the stand-in, for a test that uses its switches (`session.standin`). */
export function appOnStandin(t, session, args = [], prepare = null) {
  return appOn(t, session, STANDIN, args, prepare);
}

const AXE_SOURCE = readFileSync(path.join(import.meta.dirname, "node_modules", "axe-core", "axe.min.js"), "utf8");

/**
 * The accessibility problems of impact serious or critical on the page as it is now, as short
 * texts ("rule: target"). axe is evaluated through the debugging protocol, which the pages'
 * script policy does not govern.
 */
export async function accessibilityProblems(page) {
  await page.evaluate(AXE_SOURCE);
  const violations = await page.evaluate(async () => (await globalThis.axe.run(document)).violations);
  return violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} — ${n.failureSummary?.split("\n")[1]?.trim() ?? ""}`));
}

/** Marks the first run as done, so that the welcome overlay does not cover the screens under test. */
export function skipWelcome(app) {
  return app.invoke("settings_set", { key: "onboarded", value: "1" });
}

/** The page errors the app has logged so far ("[js]" lines at level error). */
export function pageErrors(app) {
  return app.log.split("\n").filter((line) => / error +\S+\] \[js\] /.test(line));
}
