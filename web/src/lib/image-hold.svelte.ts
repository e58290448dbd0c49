// Service images wait until the page has drawn its first content: their requests, decoding and
// repaints would otherwise take the first frames' time. Only a page that asks holds them.

/** The longest wait, for a start screen that never shows the content the page waits for. */
export const IMAGE_HOLD_MAX_MS = 1000;

let held = $state(false);

export const imageHold = {
  get held(): boolean {
    return held;
  },
  /** Holds images until release(), or IMAGE_HOLD_MAX_MS at the latest. */
  hold(setTimer: (run: () => void, ms: number) => unknown = setTimeout): void {
    held = true;
    setTimer(() => (held = false), IMAGE_HOLD_MAX_MS);
  },
  release(): void {
    held = false;
  },
};
