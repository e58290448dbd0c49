// What both pages run first, before any screen is mounted.
import { browserBridge, pageLabel, type Bridge } from "./bridge";
import { createApi, type Api } from "./api";
import { EVENT_NAVIGATE } from "./native.gen";
import { READY_ATTEMPTS, READY_DELAY_MS, retry } from "./retry";
import { Router } from "./router.svelte";

type Log = Api["shell"]["log"];

export interface Page {
  bridge: Bridge;
  api: Api;
  router: Router;
  /** Settles when the start-up handshake has finished, whatever its outcome. */
  ready: Promise<void>;
}

/** Any value as log text: strings as they are, errors with their message. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return String(value);
  if (value === null || typeof value !== "object") return String(value);
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

function hasStack(value: unknown): value is { stack: string } {
  return typeof value === "object" && value !== null && typeof (value as { stack?: unknown }).stack === "string"
    && (value as { stack: string }).stack !== "";
}

type ReportingWindow = Pick<Window, "addEventListener"> & { console: Pick<Console, "error"> };

/** Page errors, unhandled failures and console errors go to the native log. */
export function installErrorReporting(win: ReportingWindow, log: Log): void {
  win.addEventListener("error", (ev) => {
    log("error", `${ev.message} @ ${ev.filename}:${ev.lineno}`);
  });
  win.addEventListener("unhandledrejection", (ev) => {
    const reason = ev.reason;
    log("error", "unhandled: " + (hasStack(reason) ? reason.stack : asText(reason)));
  });
  const consoleError = win.console.error.bind(win.console);
  win.console.error = (...args: unknown[]) => {
    log("error", args.map(asText).join(" "));
    consoleError(...args);
  };
}

/** Asks for a route left for this page, retrying while the native side starts. */
export function handshake(api: Api, navigate: (route: string) => void): Promise<void> {
  return retry(api.shell.ready, READY_ATTEMPTS, READY_DELAY_MS).then(
    (route) => {
      if (typeof route === "string" && route !== "") navigate(route);
    },
    () => {
      // the native side never answered: keep the route the page has
    },
  );
}

/** Follows a route sent by the native side or the other page. */
export function followNavigate(api: Api, router: Router, takesRoute = true): () => void {
  return api.bridge.listen(EVENT_NAVIGATE, (payload) => {
    if (typeof payload !== "string") return;
    router.navigate(payload);
    // Clears the pending copy of the route just followed.
    if (takesRoute) api.shell.ready().catch(() => {});
  });
}

export function bootWith(win: Window & typeof globalThis, bridge: Bridge): Page {
  const api = createApi(bridge);
  installErrorReporting(win, api.shell.log);
  api.shell.log("info", "frontend booted " + win.location.pathname);
  const router = new Router(win);
  router.start();
  // The route left for a page is the main window's. The widget's card shows no route, and its page
  // may load first when the widget is on at start: taking the route there would lose it.
  const takesRoute = pageLabel(win.location.pathname) === "main";
  followNavigate(api, router, takesRoute);
  const ready = takesRoute ? handshake(api, router.navigate) : Promise.resolve();
  return { bridge, api, router, ready };
}

export function boot(): Page {
  return bootWith(window, browserBridge(window));
}
