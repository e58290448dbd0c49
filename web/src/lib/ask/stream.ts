// The conversation answer arrives as an event stream: events end with a blank
// line, and "data:" events carry JSON whose `delta` is the next piece of text.
// Network chunks may end anywhere, even inside a multi-byte character.

/** The text an event adds to the answer; "" for events that add nothing. Throws when its data is not JSON. */
export function deltaOf(event: string): string {
  const trimmed = event.trim();
  if (!trimmed.startsWith("data:")) return "";
  const value: unknown = JSON.parse(trimmed.slice(5));
  if (value === null || typeof value !== "object") return "";
  const delta = (value as { delta?: unknown }).delta;
  return typeof delta === "string" ? delta : "";
}

export class EventStreamReader {
  #decoder = new TextDecoder("utf-8");
  #buffer = "";

  /** Takes one chunk and answers the deltas of the events it completes, in order. */
  push(chunk: Uint8Array): string[] {
    this.#buffer += this.#decoder.decode(chunk, { stream: true });
    const deltas: string[] = [];
    for (let end = this.#buffer.indexOf("\n\n"); end >= 0; end = this.#buffer.indexOf("\n\n")) {
      const event = this.#buffer.slice(0, end);
      this.#buffer = this.#buffer.slice(end + 2);
      const delta = deltaOf(event);
      if (delta) deltas.push(delta);
    }
    return deltas;
  }
}

/** Reads a whole answer body, handing each delta on as it arrives. */
export async function readDeltas(body: ReadableStream<Uint8Array>, onDelta: (delta: string) => void): Promise<void> {
  const reader = body.getReader();
  const events = new EventStreamReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      events.push(value).forEach(onDelta);
    }
  } catch (err) {
    // A broken answer: let the connection go rather than read on.
    reader.cancel().catch(() => {});
    throw err;
  }
}
