// One answer for every caller that asks while a read is under way. A long watchlist is costly to
// move and parse, and at start several parts of a page ask for it within a few milliseconds.

export interface SharedRead<T> {
  read(): Promise<T>;
  /** What is read has changed: later callers get a fresh read, not the one under way. */
  forget(): void;
}

export function sharedRead<T>(read: () => Promise<T>): SharedRead<T> {
  const calls = sharedCalls<T>();
  // A change moves later callers to a key of their own; the read under way keeps the old one.
  let generation = 0;
  return {
    read: () => calls(String(generation), read),
    forget() {
      generation += 1;
    },
  };
}

/**
 * Calls with the same key while one is under way share its answer; a call after it has settled
 * starts afresh. For reads whose answer depends only on the key.
 */
export function sharedCalls<T>(): (key: string, call: () => Promise<T>) => Promise<T> {
  const pending = new Map<string, Promise<T>>();
  return (key, call) => {
    const underWay = pending.get(key);
    if (underWay) return underWay;
    const started = call().finally(() => pending.delete(key));
    pending.set(key, started);
    return started;
  };
}
