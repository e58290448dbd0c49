// The link between this app and the browser extension, and what the page knows
// of the installed browsers. One instance per page, started by the main shell.
import type { Api } from "./api";
import {
  isConnected,
  linkPageUrl,
  newToken,
  parseProfileKeys,
  profileKey,
  readRecent,
  readStatus,
  tokenFromHash,
  withProfileKey,
  type BrowserProfile,
  type RandomFill,
  type RecentTitle,
  type SavedItem,
} from "./link-rules";
import { SETTING_BROWSER_LINK_AUTO } from "./native.gen";
import { PAGE_SETTING } from "./page-settings";
import { sleep } from "./retry";
import { asRecord, createService, failureMessage, isSuccess, readJson, type FetchFn, type Service } from "./service";
import type { ProductInfo } from "./types";
import { StoredValues } from "./stored-values";
import { attempt } from "./writes";

export const POLL_WAITING_MS = 2_000;
export const POLL_VISIBLE_MS = 5_000;
export const POLL_HIDDEN_MS = 60_000;
export const SYNC_EVERY_MS = 300_000;
export const SYNC_DEBOUNCE_MS = 800;
export const CONNECT_SYNC_GAP_MS = 1_500;
export const CONNECT_SYNC_TRIES = 10;
export const STORE_WAIT_MS = 600_000;

/** Google's download page for Chrome; a build setting. */
export const CHROME_DOWNLOAD_URL: string =
  import.meta.env.VITE_CHROME_DOWNLOAD_URL || "https://www.google.com/chrome/";

export type SavedItems = () => Promise<SavedItem[]>;

type LinkWindow = Pick<Window, "addEventListener" | "removeEventListener"> & {
  location: Pick<Location, "hash">;
  document: Pick<Document, "visibilityState">;
};

export interface LinkOptions {
  win?: LinkWindow;
  fetch?: FetchFn;
  random?: RandomFill;
}

class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

export class LinkState {
  // link
  token = $state("");
  browser = $state(false);
  items = $state(0);
  recent = $state<RecentTitle[]>([]);
  profiles = $state<string[]>([]);
  auto = $state(true);
  busy = $state(false);
  error = $state("");
  /** Why the last change the user asked for (auto, disconnect) was not stored; empty when it was. */
  refused = $state("");
  // extension
  known = $state(false);
  chrome = $state(false);
  edge = $state(false);
  found = $state<BrowserProfile[]>([]);
  waiting = $state(false);
  storeUrl = $state<string | null>(null);
  landing = $state("");
  tryWord = $state("");

  readonly linked = $derived(this.found.filter((p) => isConnected(p, this.token, this.profiles)));
  readonly connected = $derived(
    this.linked.length > 0 || (this.token !== "" && this.browser && this.found.length === 0),
  );
  readonly installed = $derived(this.found.length > 0 || this.connected);

  #api: Api;
  #navigate: (route: string) => void;
  #win: LinkWindow;
  #fetch?: FetchFn;
  #random?: RandomFill;
  #service: Service | null = null;
  #info: ProductInfo | null = null;
  #provider: SavedItems | null = null;
  #tried = new Set<string>();
  #saved = new StoredValues<boolean>();
  #tell = (text: string) => (this.refused = text);
  #busyCount = 0;
  #alive = false;
  #debounce: ReturnType<typeof setTimeout> | undefined;
  #waitTimer: ReturnType<typeof setTimeout> | undefined;
  #stops: (() => void)[] = [];

  constructor(api: Api, navigate: (route: string) => void, options: LinkOptions = {}) {
    this.#api = api;
    this.#navigate = navigate;
    this.#win = options.win ?? window;
    this.#fetch = options.fetch;
    this.#random = options.random;
  }

  get started(): boolean {
    return this.#alive;
  }

  /** Once per page: reads the stored link, syncs, and starts the timers, hash watch and poll loop. */
  async start(info: ProductInfo, provider: SavedItems): Promise<void> {
    if (this.#service) return;
    this.#info = info;
    this.#provider = provider;
    this.#service = createService(info.base, this.#fetch);
    this.#alive = true;
    const stored = await this.#api.settings.all().catch((err) => {
      console.warn("link settings", err);
      return {} as Record<string, string>;
    });
    this.token = stored[PAGE_SETTING.browserLink] ?? "";
    this.profiles = parseProfileKeys(stored[PAGE_SETTING.browserLinkProfiles]);
    this.auto = stored[SETTING_BROWSER_LINK_AUTO] !== "0";
    this.#saved.read("auto", this.auto);
    if (!this.#alive) return;

    if (this.token) await this.sync();

    const every = setInterval(() => this.token && this.sync(), SYNC_EVERY_MS);
    const onFocus = () => {
      if (this.token) this.sync();
      this.statusCheck();
    };
    const onHash = () => this.#watchHash();
    this.#win.addEventListener("focus", onFocus);
    this.#win.addEventListener("hashchange", onHash);
    this.#stops.push(
      () => clearInterval(every),
      () => this.#win.removeEventListener("focus", onFocus),
      () => this.#win.removeEventListener("hashchange", onHash),
    );
    this.#watchHash();
    this.#loadExtInfo();
    this.#pollLoop();
  }

  /** Ends the timers and listeners (the page normally keeps them for its whole life). */
  stop(): void {
    this.#alive = false;
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    clearTimeout(this.#debounce);
    clearTimeout(this.#waitTimer);
  }

  /** Sends the saved items and takes the service's view of the link. Never fails. */
  async sync(): Promise<void> {
    const service = this.#service;
    const provider = this.#provider;
    const token = this.token;
    if (!this.#alive || !service || !provider || !token) return;
    try {
      const items = await provider();
      const res = await service.post("/api/link/sync", { t: token, items, version: this.#info?.version ?? "" });
      // The link changed meanwhile (disconnect, another token): this answer is about the old one.
      if (this.token !== token) return;
      if (res.status === 410) {
        await this.#forget();
        return;
      }
      if (!isSuccess(res)) throw new HttpStatusError(res.status);
      const answer = await readJson(res);
      if (answer === null || typeof answer !== "object" || Array.isArray(answer)) throw new Error("unreadable answer");
      if (this.token !== token) return;
      const body = asRecord(answer);
      this.browser = body.browser === true;
      this.items = typeof body.items === "number" && Number.isFinite(body.items) ? body.items : 0;
      this.recent = readRecent(body.recent);
      this.error = "";
    } catch (err) {
      this.error = failureMessage(err) || "link sync failed";
      console.warn("link sync", failureMessage(err));
    }
  }

  /** Syncs 800 ms after the last of a burst of calls. */
  debouncedSync(): void {
    if (!this.token) return;
    clearTimeout(this.#debounce);
    this.#debounce = setTimeout(() => this.sync(), SYNC_DEBOUNCE_MS);
  }

  /** Reads the browsers and connects newly found profiles when auto is on. Never fails. */
  async statusCheck(): Promise<void> {
    if (!this.#alive) return;
    const before = this.found.length;
    let status;
    try {
      status = readStatus(await this.#api.browser.status());
    } catch (err) {
      this.known = true;
      console.warn("browser status", failureMessage(err));
      return;
    }
    this.chrome = status.chrome;
    this.edge = status.edge;
    this.found = status.profiles.filter((p) => p.hasExt);
    this.known = true;
    if (this.found.length > before) this.#endWaiting();
    if (!this.auto) return;
    for (const profile of [...this.found]) {
      const key = profileKey(profile);
      if (this.isConnected(profile) || this.#tried.has(key)) continue;
      this.#tried.add(key);
      await this.connect(profile, "auto");
    }
  }

  isConnected(profile: BrowserProfile): boolean {
    return isConnected(profile, this.token, this.profiles);
  }

  /** Opens the service's link page in the profile and waits for the extension to report in. */
  async connect(profile: BrowserProfile, source: "app" | "auto" = "app"): Promise<void> {
    this.#beginBusy();
    try {
      await this.#ensureToken();
      await this.#api.browser.open(profile.browser, linkPageUrl(this.#base(), this.token, source), profile.dir);
      if (!this.isConnected(profile)) {
        this.profiles = withProfileKey(this.profiles, profile);
        await this.#storeProfiles();
      }
      for (let i = 0; i < CONNECT_SYNC_TRIES && !this.browser && this.#alive; i++) {
        await sleep(CONNECT_SYNC_GAP_MS);
        await this.sync();
      }
    } catch (err) {
      this.error = failureMessage(err) || "connect failed";
    } finally {
      this.#endBusy();
    }
  }

  /** Takes a token that the browser sent back: adopts it, or merges it into ours. */
  async accept(received: string): Promise<void> {
    this.#navigate("/extension");
    this.#beginBusy();
    try {
      if (!this.token) {
        await this.#setToken(received);
      } else if (this.token !== received) {
        const res = await this.#service!.post("/api/link/merge", { t: this.token, add: received });
        if (res.status === 409) {
          await this.#forget();
          await this.#setToken(received);
        }
      }
      const adopted = this.token;
      await this.sync();
      await this.statusCheck();
      // Disconnected or replaced meanwhile: the profile belongs to a link that is gone.
      if (this.token !== adopted) return;
      const newest = this.found
        .filter((p) => !this.isConnected(p))
        .reduce<BrowserProfile | null>((best, p) => (best && best.installedAt >= p.installedAt ? best : p), null);
      if (newest) {
        this.profiles = [...this.profiles, profileKey(newest)];
        await this.#storeProfiles();
      }
    } finally {
      this.#endBusy();
    }
  }

  /** The store page in Chrome, or Chrome's download page when Chrome is missing. */
  async addToChrome(): Promise<void> {
    const url = this.storeUrl ?? (this.landing || this.#base() + "/extension") + "?src=app";
    if (!this.chrome) {
      await this.#api.links.open(CHROME_DOWNLOAD_URL);
      return;
    }
    this.waiting = true;
    clearTimeout(this.#waitTimer);
    this.#waitTimer = setTimeout(() => (this.waiting = false), STORE_WAIT_MS);
    try {
      await this.#api.browser.open("chrome", url, null);
    } catch (err) {
      console.error("opening the store page failed:", failureMessage(err));
    }
  }

  openProfile(profile: BrowserProfile): Promise<void> {
    return this.#api.browser.open(profile.browser, "", profile.dir).then(() => {});
  }

  async setAuto(on: boolean): Promise<void> {
    this.refused = "";
    const stored = await this.#saved.save("auto", on, {
      write: () => this.#api.settings.set(SETTING_BROWSER_LINK_AUTO, on ? "1" : "0"),
      what: "save “Connect automatically”",
      show: (shown) => (this.auto = shown ?? true),
      tell: this.#tell,
    });
    if (stored && on) {
      this.#tried.clear();
      await this.statusCheck();
    }
  }

  async disconnect(): Promise<void> {
    if (!this.token) return;
    this.refused = "";
    try {
      await this.#service?.post("/api/link/unlink", { t: this.token });
    } catch {
      // the service forgets dead links on its own
    }
    if (await attempt(() => this.#forget(), "disconnect", this.#tell)) await this.setAuto(false);
  }

  #base(): string {
    return this.#info?.base ?? "";
  }

  #beginBusy(): void {
    this.#busyCount++;
    this.busy = true;
  }

  #endBusy(): void {
    this.#busyCount = Math.max(0, this.#busyCount - 1);
    this.busy = this.#busyCount > 0;
  }

  #endWaiting(): void {
    this.waiting = false;
    clearTimeout(this.#waitTimer);
  }

  async #ensureToken(): Promise<void> {
    if (this.token) return;
    await this.#setToken(newToken(this.#random));
    await this.sync();
  }

  async #setToken(token: string): Promise<void> {
    this.token = token;
    await this.#api.settings.set(PAGE_SETTING.browserLink, token);
  }

  #storeProfiles(): Promise<unknown> {
    return this.#api.settings.set(PAGE_SETTING.browserLinkProfiles, JSON.stringify(this.profiles));
  }

  async #forget(): Promise<void> {
    const kept = { token: this.token, browser: this.browser, items: this.items, recent: this.recent, profiles: this.profiles };
    this.token = "";
    this.browser = false;
    this.items = 0;
    this.recent = [];
    this.profiles = [];
    try {
      await this.#api.settings.set(PAGE_SETTING.browserLink, "");
    } catch (err) {
      // The stored link still holds: show it again, unless another link was taken meanwhile.
      if (this.token === "") Object.assign(this, kept);
      throw err;
    }
    await this.#storeProfiles();
  }

  #watchHash(): void {
    const received = tokenFromHash(this.#win.location.hash);
    if (received) this.accept(received);
  }

  async #loadExtInfo(): Promise<void> {
    try {
      const res = await this.#service!.get("/api/ext-info");
      if (!isSuccess(res)) throw new HttpStatusError(res.status);
      const info = asRecord(await readJson(res));
      this.storeUrl = typeof info.cwsUrl === "string" && info.cwsUrl ? info.cwsUrl : null;
      this.landing = typeof info.page === "string" ? info.page : "";
      this.tryWord = typeof info.tryWord === "string" ? info.tryWord : "";
    } catch {
      this.landing = this.#base() + "/extension";
    }
  }

  #pollDelay(): number {
    if (this.waiting) return POLL_WAITING_MS;
    return this.#win.document.visibilityState === "hidden" ? POLL_HIDDEN_MS : POLL_VISIBLE_MS;
  }

  async #pollLoop(): Promise<void> {
    while (this.#alive) {
      await sleep(this.#pollDelay());
      if (!this.#alive) return;
      await this.statusCheck();
    }
  }
}
