// Work that can wait until the page has drawn its first content: service images and the page's own
// requests to the service. Their network work, decoding and repaints would otherwise take the
// first frames' time. Only a page that asks waits; on any other everything runs at once.

/** The longest wait, for a start screen that never shows the content the page waits for. */
export const FIRST_CONTENT_MAX_WAIT_MS = 1000;

let waiting = $state(false);
let queued: (() => void)[] = [];

export const firstContent = {
  /** True until the first content is drawn, on a page that waits for it. */
  get waiting(): boolean {
    return waiting;
  },
  /** Holds the work that can wait until drawn(), or FIRST_CONTENT_MAX_WAIT_MS at the latest. */
  wait(setTimer: (run: () => void, ms: number) => unknown = setTimeout): void {
    waiting = true;
    setTimer(() => firstContent.drawn(), FIRST_CONTENT_MAX_WAIT_MS);
  },
  drawn(): void {
    waiting = false;
    const due = queued;
    queued = [];
    due.forEach((run) => run());
  },
  /** Runs now, or once the first content is drawn. */
  whenDrawn(run: () => void): void {
    if (waiting) queued.push(run);
    else run();
  },
};
