// Tells the native side once when the window first shows content, for the start-up benchmark:
// the top bar with its navigation and the first row of the screen (or its empty state) are in the
// page, and two animation frames have passed, so that the frame holding them has been drawn.

/** What counts as content: the navigation, and a screen's first row or its empty state. */
export const NAV_SELECTOR = ".topbar nav button";
export const ROW_SELECTOR = ".tonight .grid > *, .following .list > *, .following .card.empty";

export const FIRST_CONTENT_MESSAGE = "first content painted";

type Frames = (callback: () => void) => unknown;

function hasContent(root: ParentNode): boolean {
  return root.querySelector(NAV_SELECTOR) !== null && root.querySelector(ROW_SELECTOR) !== null;
}

export function signalFirstContent(root: Document, frame: Frames, tell: (message: string) => void): void {
  const afterTwoFrames = (): void => {
    frame(() => frame(() => tell(FIRST_CONTENT_MESSAGE)));
  };
  if (hasContent(root)) {
    afterTwoFrames();
    return;
  }
  const watcher = new MutationObserver(() => {
    if (!hasContent(root)) return;
    watcher.disconnect();
    afterTwoFrames();
  });
  watcher.observe(root, { childList: true, subtree: true });
}
