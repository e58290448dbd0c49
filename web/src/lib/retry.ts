export const READY_ATTEMPTS = 40;
export const READY_DELAY_MS = 150;

export const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** Calls `fn` until it succeeds, at most `attempts` times, `delayMs` apart; passes the last failure on. */
export async function retry<T>(fn: () => Promise<T>, attempts: number, delayMs: number): Promise<T> {
  for (let i = 1; ; i++) {
    try {
      return await fn();
    } catch (err) {
      if (i >= attempts) throw err;
      await sleep(delayMs);
    }
  }
}
