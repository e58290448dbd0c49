// Writes the native side may refuse (a full disk, a database held by another program): the page
// never shows as stored what was not, and the user learns why.

/** How long a refusal stays on screen: it is longer than the usual note and worth reading. */
export const REFUSED_NOTE_MS = 8000;

/** "Couldn't {what} — {reason}"; the bridge gives the reason as text. */
export function refusedText(what: string, err: unknown): string {
  return `Couldn't ${what} — ${err}`;
}

/**
 * Runs a write; a refusal is told in the page's own way and logged. Answers whether it was stored,
 * so that the caller can undo what it showed early.
 */
export async function attempt(write: () => Promise<unknown>, what: string, tell: (text: string) => void): Promise<boolean> {
  try {
    await write();
    return true;
  } catch (err) {
    const text = refusedText(what, err);
    tell(text);
    console.error(text);
    return false;
  }
}
