// The about answer as the main page's screens read it: one shared state, asked for when the
// shell starts and again whenever the native side says it changed ("catalogue-changed").
import type { Bridge } from "./bridge";
import { DEFAULT_ABOUT, readAbout, type About, type KeptItem } from "./catalogue-about";
import { commandCall } from "./commands";
import { EVENT_CATALOGUE_CHANGED } from "./native.gen";

export const about = $state<About>({ ...DEFAULT_ABOUT });

export function setAbout(next: About): void {
  Object.assign(about, next);
}

/** Back to the defaults (tests). */
export function resetAbout(): void {
  setAbout({ ...DEFAULT_ABOUT });
}

/** The commands of the catalogue's identity; the argument keys are the wire names. */
export function catalogueCalls(bridge: Bridge) {
  const call = commandCall(bridge);
  return {
    about: () => call<unknown>("catalogue_about"),
    dismissNotice: () => call<null>("catalogue_notice_dismiss"),
    kept: () => call<KeptItem[]>("watchlist_kept"),
    removeKept: (tmdbId: number, kind: string, catalogue: string) =>
      call<null>("watchlist_remove", { tmdbId, kind, catalogue }),
  };
}

/**
 * Reads the state now and on every "catalogue-changed"; a read that fails keeps what is shown (the
 * defaults at first). Answers the function that stops listening.
 */
export function followAbout(bridge: Bridge): () => void {
  const calls = catalogueCalls(bridge);
  let asked = 0;
  const load = () => {
    const mine = ++asked;
    calls.about().then(
      (answer) => mine === asked && setAbout(readAbout(answer)),
      () => {},
    );
  };
  const stop = bridge.listen(EVENT_CATALOGUE_CHANGED, load);
  load();
  return stop;
}
