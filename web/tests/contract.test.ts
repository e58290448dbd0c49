// The pages' command wrappers held against the native command table: every command that
// src/lib/api.ts (and the main page's catalogue calls in src/lib/about-state.svelte.ts, kept out
// of the widget's download) calls must be in the table, with only keys the table knows and every
// key it requires. The table comes from the C++ build (build/command-table.json, or
// FERROW_BUILD_DIR's, written by CMake from the same table the programs serve), so a rename on
// either side fails here; src/lib/native.gen.ts, which types the calls, must have been made from
// that same description. Without the description these tests fail: build first (scripts/build,
// which scripts/test runs before the page tests).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { catalogueCalls } from "../src/lib/about-state.svelte";
import { createApi } from "../src/lib/api";
import { createBridge, type Bridge } from "../src/lib/bridge";
import type { Call } from "../src/lib/commands";
import { DESCRIPTION_SHA256 } from "../src/lib/native.gen";
import { readDescriptionText, sha256Of } from "../scripts/native-vocabulary.mjs";

interface TableArg {
  key: string;
  type: string;
  optional: boolean;
}
interface TableCommand {
  name: string;
  kind: string;
  args: TableArg[];
}
interface SentCall {
  command: string;
  args: Record<string, unknown>;
}

const here = import.meta.dirname;
const apiFiles = [resolve(here, "../src/lib/api.ts"), resolve(here, "../src/lib/about-state.svelte.ts")];
const SHELL_CALL = "__shell/";

/** The table by name; fails, saying what to do, when the build has not written its description. */
function readTable(): Map<string, TableCommand> {
  const commands = (JSON.parse(readDescriptionText()) as { commands: TableCommand[] }).commands;
  return new Map(commands.map((c) => [c.name, c]));
}

/** A page bridge on the desktop origin whose every call is recorded and answered with null. */
function recordingApi() {
  const sent: SentCall[] = [];
  const fetch = async (url: string | URL | Request, init?: RequestInit) => {
    sent.push({ command: String(url).replace(/^ipc:\/\/localhost\//, ""), args: JSON.parse(String(init?.body ?? "{}")) });
    return new Response("null", { status: 200 });
  };
  const bridge = createBridge({
    location: new URL("ferrow://localhost/index.html"),
    fetch: fetch as typeof globalThis.fetch,
    host: {},
  });
  return { api: { ...createApi(bridge), catalogueCalls: catalogueCalls(bridge) }, bridge, sent };
}

/** Calls every wrapper of the API object, nested groups included, with text arguments. */
async function callEveryWrapper(node: object, bridge: Bridge): Promise<void> {
  for (const value of Object.values(node)) {
    if (value === bridge) continue;
    if (typeof value === "function") {
      try {
        await value("1", "1", "1", "1");
      } catch {
        // A wrapper may choke on the null answer; what it sent is recorded all the same.
      }
    } else if (value && typeof value === "object") {
      await callEveryWrapper(value, bridge);
    }
  }
}

/** The command names written in the wrappers' files as the first argument of their call function. */
function namesInSource(): string[] {
  return apiFiles.flatMap((file) =>
    [...readFileSync(file, "utf8").matchAll(/\bcall\s*(?:<.*?>)?\s*\(\s*"([^"]+)"/g)].map((m) => m[1]),
  );
}

/** What is wrong with one sent call against the table; empty when it fits. */
function contractFaults(table: Map<string, TableCommand>, call: SentCall): string[] {
  const command = table.get(call.command);
  if (!command) return [`${call.command}: not in the command table`];
  const known = new Set(command.args.map((a) => a.key));
  const faults = Object.keys(call.args)
    .filter((key) => !known.has(key))
    .map((key) => `${call.command}: sends \`${key}\`, which the table does not have`);
  for (const arg of command.args) {
    if (!arg.optional && !(arg.key in call.args)) faults.push(`${call.command}: never sends the required \`${arg.key}\``);
  }
  return faults;
}

describe("the pages' commands and the native command table", () => {
  it("types the calls with what was made from this build's description", () => {
    expect(
      DESCRIPTION_SHA256,
      "src/lib/native.gen.ts was made from another description: build again (or run `npm run vocabulary`)",
    ).toBe(sha256Of(readDescriptionText()));
  });

  it("every call in api.ts names a command of the table with its keys", async () => {
    const table = readTable();
    const { api, bridge, sent } = recordingApi();
    await callEveryWrapper(api, bridge);
    const calls = sent.filter((c) => !c.command.startsWith(SHELL_CALL));
    expect(calls.length).toBeGreaterThan(0);
    expect(calls.flatMap((call) => contractFaults(table, call))).toEqual([]);
  });

  it("every command named in api.ts was exercised and is in the table", async () => {
    const table = readTable();
    const { api, bridge, sent } = recordingApi();
    await callEveryWrapper(api, bridge);
    const exercised = new Set(sent.map((c) => c.command));
    const named = namesInSource();
    expect(named.filter((name) => !exercised.has(name))).toEqual([]);
    expect(named.filter((name) => !table.has(name))).toEqual([]);
  });

  it("finds a renamed key, an unknown key and an unknown command", () => {
    const sample = new Map<string, TableCommand>([
      ["watchlist_remove", { name: "watchlist_remove", kind: "sync", args: [
        { key: "tmdbId", type: "integer", optional: false },
        { key: "kind", type: "string", optional: false },
      ] }],
    ]);
    expect(contractFaults(sample, { command: "watchlist_remove", args: { tmdbId: 1, kind: "tv" } })).toEqual([]);
    expect(contractFaults(sample, { command: "watchlist_remove", args: { tmdbId: 1, type: "tv" } })).toEqual([
      "watchlist_remove: sends `type`, which the table does not have",
      "watchlist_remove: never sends the required `kind`",
    ]);
    expect(contractFaults(sample, { command: "watchlist_drop", args: {} })).toEqual([
      "watchlist_drop: not in the command table",
    ]);
  });
});

/**
 * Never run: `npm run check` holds each marked line to being refused by the generated types, so
 * that a call the native side would refuse does not compile.
 */
function refusedByTheTypes(call: Call, bridge: Bridge): void {
  // @ts-expect-error: no such command
  void call<null>("watchlist_drop");
  // @ts-expect-error: a key the command does not have in place of one it requires
  void call<null>("watchlist_remove", { tmdbId: 1, type: "tv" });
  // @ts-expect-error: a key the command does not have
  void call<null>("widget_set", { on: true, shown: true });
  // @ts-expect-error: an argument of the wrong type
  void call<null>("watchlist_remove", { tmdbId: "1", kind: "tv" });
  // @ts-expect-error: a required argument left out
  void call<null>("widget_set");
  // @ts-expect-error: a field of an object argument of the wrong type
  void call<null>("watchlist_add", { item: { tmdbId: 1, type: "tv", title: "T", year: 2019 } });
  // @ts-expect-error: not one of the values the native side knows
  void call<null>("browser_open", { browser: "netscape", url: "" });
  // @ts-expect-error: not an event the native side sends
  bridge.listen("watchlist-change", () => {});
}
