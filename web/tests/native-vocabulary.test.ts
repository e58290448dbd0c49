// The generator of src/lib/native.gen.ts: the names it makes, what it refuses, and that an
// unchanged description leaves the file alone (the pages' build depends on it).
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { generate, identifier, writeVocabulary } from "../scripts/native-vocabulary.mjs";

const description = (over: object = {}) => ({ commands: [], events: [], settings: [], jobs: [], ...over });

describe("the native vocabulary generator", () => {
  it.each([
    ["notify.tonight_time", "NOTIFY_TONIGHT_TIME"],
    ["weekend-hot5", "WEEKEND_HOT5"],
    ["browser_link_auto", "BROWSER_LINK_AUTO"],
    ["navigate", "NAVIGATE"],
  ])("names %s %s", (name, expected) => {
    expect(identifier(name)).toBe(expected);
  });

  it("refuses two names that make one identifier, and a type it does not know", () => {
    expect(() => generate(description({ events: ["net-state", "net_state"] }), "")).toThrow(
      '"net-state" and "net_state" make the same identifier EVENT_NET_STATE',
    );
    const command = { name: "c", kind: "sync", core: false, args: [{ key: "a", type: "date", optional: false }] };
    expect(() => generate(description({ commands: [command] }), "")).toThrow('unknown argument type {"key":"a","type":"date"');
  });

  describe("writing", () => {
    let dir = "";
    afterEach(() => rmSync(dir, { recursive: true, force: true }));

    it("rewrites the file only when the description changes it", () => {
      dir = mkdtempSync(join(tmpdir(), "vocabulary-"));
      const from = join(dir, "command-table.json");
      const out = join(dir, "native.gen.ts");
      writeFileSync(from, JSON.stringify(description({ events: ["navigate"] })));
      expect(writeVocabulary(from, out)).toBe(true);
      expect(writeVocabulary(from, out)).toBe(false);
      writeFileSync(from, JSON.stringify(description({ events: ["navigate", "net-state"] })));
      expect(writeVocabulary(from, out)).toBe(true);
      expect(readFileSync(out, "utf8")).toContain('export const EVENT_NET_STATE = "net-state";');
      writeFileSync(from, JSON.stringify(description({ events: ["navigate", "net-state"], jobs: [{ id: "episode-check", periodSeconds: 60 }] })));
      expect(writeVocabulary(from, out)).toBe(true);
      expect(readFileSync(join(dir, "native-jobs.gen.ts"), "utf8")).toContain('{ id: "episode-check", periodSeconds: 60 }');
      expect(readdirSync(dir).sort()).toEqual(["command-table.json", "native-jobs.gen.ts", "native.gen.ts"]);
    });

    it("says to build first when there is no description", () => {
      dir = mkdtempSync(join(tmpdir(), "vocabulary-"));
      expect(() => writeVocabulary(join(dir, "command-table.json"), join(dir, "native.gen.ts"))).toThrow(
        "is missing: build first",
      );
    });
  });
});
