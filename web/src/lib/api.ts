// Command wrappers, grouped by subject. The argument keys are the wire names.
import type { Bridge } from "./bridge";
import { commandCall } from "./commands";
import type { BrowserKind } from "./link-rules";
import type { JobId } from "./native-jobs.gen";
import { EVENT_WATCHLIST_CHANGED, type CommandArgs, type SettingKey } from "./native.gen";
import type { PageSettingKey } from "./page-settings";
import { READY_ATTEMPTS, READY_DELAY_MS, retry } from "./retry";
import { sharedCalls, sharedRead } from "./shared-read";
import type { CachedResult, ProductInfo, ResultList, Settings, TitleCard, TitleDetails, WatchItem } from "./types";

/** Bing's results page; a build setting so that a build can point elsewhere. */
export const BING_URL: string = import.meta.env.VITE_BING_URL || "https://www.bing.com/search";

const HOURS = 3600;

export function bingUrl(text: string, withForm = true): string {
  return BING_URL + "?q=" + encodeURIComponent(text) + (withForm ? "&form=FERROW" : "");
}

export type Api = ReturnType<typeof createApi>;

/** A list answer's titles; a missing or malformed `results` counts as none. */
export function resultsOf<T>(data: ResultList<T> | null | undefined): T[] {
  return Array.isArray(data?.results) ? data.results : [];
}

export function createApi(bridge: Bridge) {
  const call = commandCall(bridge);

  // A screen's first read may already be under way: the start screen's is asked for at boot.
  const gets = sharedCalls<unknown>();
  function apiGet<T>(path: string, maxAgeSec = 0): Promise<T> {
    const get = () => call<CachedResult<T>>("api_get", { path, maxAgeSec }).then((answer) => answer.data);
    return gets(`${maxAgeSec} ${path}`, get) as Promise<T>;
  }

  const titles = (path: string, maxAgeSec: number) =>
    apiGet<ResultList<TitleCard>>(path, maxAgeSec).then(resultsOf);

  // A read started before a change must not answer those who ask because of it. This listener is
  // the page's first for the event, so it runs before any screen's.
  const watchlist = sharedRead(() => call<WatchItem[]>("watchlist_list"));
  bridge.listen(EVENT_WATCHLIST_CHANGED, watchlist.forget);

  return {
    bridge,
    product: {
      info: () => retry(() => call<ProductInfo>("product_info"), READY_ATTEMPTS, READY_DELAY_MS),
    },
    settings: {
      all: () => call<Settings>("settings_all"),
      set: (key: SettingKey | PageSettingKey, value: string) => call<null>("settings_set", { key, value }),
    },
    jobs: {
      run: (id: JobId) => call<string>("run_job", { id }),
    },
    startup: {
      get: () => call<boolean>("startup_get"),
      set: (enabled: boolean) => call<boolean>("startup_set", { enabled }),
    },
    browser: {
      status: () => call<unknown>("browser_status"),
      open: (browser: BrowserKind, url: string, profile: string | null = null) =>
        call<null>("browser_open", { browser, profile, url }),
    },
    catalogue: {
      list: watchlist.read,
      count: () => call<number>("watchlist_count"),
      // Year and rating go as the lists gave them: the native side refuses a year that is a number,
      // and its error reaches the user.
      add: (d: TitleDetails) =>
        call<null>("watchlist_add", {
          item: { tmdbId: d.id, type: d.type, title: d.title, poster: d.poster, year: d.year, rating: d.rating, addedAt: 0 },
        } as CommandArgs["watchlist_add"]),
      remove: (tmdbId: number, kind: string) => call<null>("watchlist_remove", { tmdbId, kind }),
      details: (kind: string, id: number) => call<TitleDetails>("title_details", { kind, id }),
      widgetGet: () => call<boolean>("widget_get"),
      widgetSet: (on: boolean) => call<null>("widget_set", { on }),
      trending: () => titles("/api/trending", 6 * HOURS),
      picks: (mood: string, kind: string) => titles(`/api/picks?mood=${mood}&type=${kind}`, 6 * HOURS),
      search: (text: string) => titles("/api/search?q=" + encodeURIComponent(text), HOURS),
      similar: (kind: string, id: number) => titles(`/api/similar/${kind}/${id}`, 24 * HOURS),
    },
    search: {
      suggest: (text: string) =>
        apiGet<unknown>("/suggest?format=site&q=" + encodeURIComponent(text), 5 * 60),
      web: (query: string) => apiGet<unknown>("/api/websearch?q=" + encodeURIComponent(query), HOURS),
    },
    windows: {
      show: (label: string) => call<null>("window_show", { label }),
    },
    /** The calendar feed of the next episodes: its path, or opened with the desktop's calendar. */
    calendar: {
      file: () => call<string>("calendar_file"),
      open: () => call<string>("calendar_open"),
    },
    /** Backups through the desktop's file dialog; null when the user cancels it. */
    backup: {
      export: () => call<string | null>("backup_export"),
      import: (withSettings: boolean) => call<string | null>("backup_import", { withSettings }),
    },
    links: {
      open: (url: string) => bridge.openUrl(url),
      bing: (text: string) => bridge.openUrl(bingUrl(text)),
    },
    shell: {
      ready: () => call<string | null>("frontend_ready"),
      /** Page log lines; a failed call is dropped so that it can never loop back into the log. */
      log(level: "info" | "error", msg: string): void {
        try {
          call<null>("js_log", { level, msg }).catch(() => {});
        } catch {
          // dropped on purpose, see above
        }
      },
    },
  };
}
