// One answer for every caller that asks while a read is under way. A long watchlist is costly to
// move and parse, and at start several parts of a page ask for it within a few milliseconds.

export interface SharedRead<T> {
  read(): Promise<T>;
  /** What is read has changed: later callers get a fresh read, not the one under way. */
  forget(): void;
}

export function sharedRead<T>(read: () => Promise<T>): SharedRead<T> {
  let pending: Promise<T> | null = null;
  return {
    read() {
      if (pending) return pending;
      const started: Promise<T> = read().finally(() => {
        if (pending === started) pending = null;
      });
      pending = started;
      return started;
    },
    forget() {
      pending = null;
    },
  };
}
