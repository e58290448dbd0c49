// Kept apart from the write helper so that the widget page, which has no switches, does not load it.
import { attempt } from "./writes";

export interface Save<T> {
  write: () => Promise<unknown>;
  what: string;
  /** Draws a value; undefined when nothing is known to be stored. */
  show: (value: T | undefined) => void;
  tell: (text: string) => void;
}

/**
 * Switches and fields that show a new value at once, before it is stored. A refused write brings
 * back the value last stored, unless a newer write of the same key is under way: that one's answer
 * decides, so two quick changes that are both refused end on the stored value, not on the first.
 */
export class StoredValues<T> {
  #stored = new Map<string, T>();
  #turns = new Map<string, number>();

  /** A value read from the database; one stored by this page since is newer. */
  read(key: string, value: T): void {
    if (!this.#stored.has(key)) this.#stored.set(key, value);
  }

  async save(key: string, value: T, how: Save<T>): Promise<boolean> {
    const turn = (this.#turns.get(key) ?? 0) + 1;
    this.#turns.set(key, turn);
    how.show(value);
    const stored = await attempt(how.write, how.what, how.tell);
    if (stored) this.#stored.set(key, value);
    else if (this.#turns.get(key) === turn) how.show(this.#stored.get(key));
    return stored;
  }
}
