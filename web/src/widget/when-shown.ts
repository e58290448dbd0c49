// The widget's window is created hidden and may stay so for the whole run. Its page reads the
// watchlist only while someone can see the card: a read asked for while the window is hidden
// waits, and one read is made when the window comes up.

type ShownDocument = Pick<Document, "visibilityState" | "addEventListener" | "removeEventListener">;

export interface WhenShown {
  /** Runs the read now if the page is shown, else once when it next is. */
  request(): void;
  stop(): void;
}

export function whenShown(doc: ShownDocument, read: () => unknown): WhenShown {
  let waiting = false;
  const request = (): void => {
    if (doc.visibilityState === "hidden") {
      waiting = true;
      return;
    }
    waiting = false;
    read();
  };
  const onChange = (): void => {
    if (waiting) request();
  };
  doc.addEventListener("visibilitychange", onChange);
  return { request, stop: () => doc.removeEventListener("visibilitychange", onChange) };
}
