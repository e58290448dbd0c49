// The page's only channel to the native side. One bundle serves both native
// backends; the transport follows from the page's own origin:
//   ferrow://localhost/…      desktop: POST to ipc://localhost/<command>, events
//                             arrive as window.__ferrow.dispatch(name, payload)
//   http://127.0.0.1:<port>/  headless: POST to <origin>/ipc/<command> with the
//                             run's token, events over one server-sent stream

import type { EventName } from "./native.gen";

export type Handler = (payload: unknown) => void;

export interface Bridge {
  /** Calls a command; resolves with its JSON answer, rejects with its failure text. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a native event; returns the unsubscribe function. */
  listen(name: EventName, handler: Handler): () => void;
  /** Sends an event to every page, this one included. */
  emit(name: EventName, payload: unknown): Promise<void>;
  /** Starts moving the calling window with the pointer (desktop only). */
  drag(): Promise<void>;
  /** Opens an http(s), mailto or tel address in the user's default handler. */
  openUrl(url: string): Promise<void>;
}

/** The parts of the browser the bridge needs; tests pass their own. */
export interface BridgeEnv {
  location: Pick<Location, "protocol" | "origin" | "pathname" | "search">;
  fetch: typeof fetch;
  EventSource?: new (url: string) => Pick<EventSource, "addEventListener">;
  storage?: Pick<Storage, "getItem" | "setItem">;
  /** Where `__ferrow` is defined for the desktop backend to call. */
  host: object;
  /** Receives errors thrown by event handlers. */
  reportError?: (err: unknown) => void;
}

export const DESKTOP_PROTOCOL = "ferrow:";
export const DESKTOP_IPC = "ipc://localhost/";
export const TOKEN_PARAM = "t";
export const TOKEN_HEADER = "X-Ferrow-Token";
/** Tells the headless backend which window called (the desktop backend knows it from the web view). */
export const LABEL_HEADER = "X-Ferrow-Label";
export const TOKEN_STORAGE_KEY = "ferrow.token";
export const OPENABLE_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

interface Transport {
  url(command: string): string;
  headers: Record<string, string>;
  /** Starts delivering one event name to `deliver` (headless only). */
  subscribe?(name: string, deliver: (payload: unknown) => void): void;
}

export function isDesktop(location: BridgeEnv["location"]): boolean {
  return location.protocol === DESKTOP_PROTOCOL;
}

/** "upnext" for the widget page, "main" for everything else. */
export function pageLabel(pathname: string): string {
  return /(^|\/)upnext\.html$/.test(pathname) ? "upnext" : "main";
}

/** The run's token: from `?t=`, else from an earlier load of this tab. */
export function readToken(env: Pick<BridgeEnv, "location" | "storage">): string {
  const fromUrl = new URLSearchParams(env.location.search).get(TOKEN_PARAM);
  if (fromUrl) {
    try {
      env.storage?.setItem(TOKEN_STORAGE_KEY, fromUrl);
    } catch {
      // Storage can be disabled; the token from the address still works.
    }
    return fromUrl;
  }
  try {
    return env.storage?.getItem(TOKEN_STORAGE_KEY) ?? "";
  } catch {
    return "";
  }
}

function desktopTransport(): Transport {
  return { url: (command) => DESKTOP_IPC + command, headers: {} };
}

function headlessTransport(env: BridgeEnv): Transport {
  const origin = env.location.origin;
  const token = readToken(env);
  const label = pageLabel(env.location.pathname);
  let source: Pick<EventSource, "addEventListener"> | undefined;
  return {
    url: (command) => origin + "/ipc/" + command,
    headers: { [TOKEN_HEADER]: token, [LABEL_HEADER]: label, "Content-Type": "application/json" },
    subscribe(name, deliver) {
      if (!env.EventSource) return;
      source ??= new env.EventSource(
        origin + "/events?t=" + encodeURIComponent(token) + "&label=" + label,
      );
      source.addEventListener(name, (ev) => deliver(parsePayload((ev as MessageEvent).data)));
    },
  };
}

function parsePayload(data: unknown): unknown {
  if (typeof data !== "string") return data;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}

/** A failed call's text: the body is a JSON string; anything else is taken as it is. */
export function failureText(body: string): string {
  try {
    const value = JSON.parse(body);
    if (typeof value === "string") return value;
  } catch {
    // not JSON: fall through to the raw body
  }
  return body;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function createBridge(env: BridgeEnv): Bridge {
  const transport = isDesktop(env.location) ? desktopTransport() : headlessTransport(env);
  const handlers = new Map<string, Set<Handler>>();
  const report = env.reportError ?? ((err) => setTimeout(() => { throw err; }));

  function dispatch(name: string, payload: unknown): void {
    for (const handler of [...(handlers.get(name) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        report(err);
      }
    }
  }
  Object.defineProperty(env.host, "__ferrow", {
    value: Object.freeze({ dispatch }),
    configurable: true,
  });

  async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    let res: Response;
    try {
      res = await env.fetch(transport.url(command), {
        method: "POST",
        headers: transport.headers,
        body: JSON.stringify(args),
      });
    } catch (err) {
      throw errorText(err);
    }
    const body = await res.text().catch(() => "");
    if (res.status !== 200) throw failureText(body);
    try {
      return JSON.parse(body) as T;
    } catch {
      throw `invalid answer to ${command}: ${body}`;
    }
  }

  function listen(name: EventName, handler: Handler): () => void {
    let set = handlers.get(name);
    if (!set) {
      set = new Set();
      handlers.set(name, set);
      transport.subscribe?.(name, (payload) => dispatch(name, payload));
    }
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  return {
    invoke,
    listen,
    emit: (name, payload) => invoke<void>("__shell/emit", { event: name, payload }),
    drag: () => invoke<void>("__shell/drag", {}),
    openUrl(url) {
      let scheme: string;
      try {
        scheme = new URL(url).protocol;
      } catch {
        return Promise.reject(`not a valid address: ${url}`);
      }
      if (!OPENABLE_SCHEMES.includes(scheme)) return Promise.reject(`cannot open ${scheme} links`);
      return invoke<void>("__shell/open_url", { url });
    },
  };
}

/** The bridge of the page this script runs in. */
export function browserBridge(win: Window & typeof globalThis = window): Bridge {
  let storage: Storage | undefined;
  try {
    storage = win.sessionStorage;
  } catch {
    storage = undefined;
  }
  return createBridge({
    location: win.location,
    fetch: win.fetch.bind(win),
    EventSource: win.EventSource,
    storage,
    host: win,
    reportError: (err) => (typeof win.reportError === "function" ? win.reportError(err) : setTimeout(() => { throw err; })),
  });
}
