import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/svelte";
import { flushSync } from "svelte";
import SearchBox from "../src/lib/components/SearchBox.svelte";
import { fakeNative, INFO } from "./helpers";

// Only the box's own timers are faked; the fake native side answers through promises and streams.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const DUNE = {
  site: [
    { name: "Dune", detail: "Movie · 2021", thumb: "https://svc.example/img/dune.svg", target: "/title?type=movie&id=438631" },
    { name: "DUNE", detail: "a duplicate", target: "/title?type=movie&id=1" },
    { name: "Dune Rentals", detail: "Rent on Apple TV", target: "/title?type=movie&id=105", kind: "product" },
    { name: "Dune vs Arrival", detail: "Compare where they stream", target: "/title?type=movie&id=438631", kind: "compare" },
  ],
  brand: { name: "Duskreel", annotation: "Search titles in Duskreel" },
  query: "dune",
  web: ["dune trailer", "dune cast", "dune review", "dune soundtrack", "dune ending"],
};

const NOTHING_ON_SITE = {
  site: [],
  brand: { name: "Duskreel", annotation: "Search titles in Duskreel" },
  query: "zzz",
  web: ["zzz top", "zzz band"],
};

type Answer = unknown | Promise<unknown>;

/** The box against a fake native side whose suggestion answers come from `answer(q)`. */
function mountBox(answer: (q: string) => Answer = () => DUNE, props: Record<string, unknown> = {}) {
  const native = fakeNative({
    api_get: async ({ path }) => {
      const q = new URLSearchParams(String(path).split("?")[1]).get("q") ?? "";
      return { data: await answer(q), source: "live", fetchedAt: 1 };
    },
  });
  const actions = { onsubmit: vi.fn(), onweb: vi.fn(), onsite: vi.fn() };
  render(SearchBox, { api: native.api, brand: INFO.brand, emoji: INFO.emoji, ...actions, ...props });
  const input = screen.getByRole("combobox") as HTMLInputElement;
  return { native, input, ...actions, suggestCalls: () => native.callsOf("api_get") };
}

/** Lets the fake native side answer (its fetch and body reads take a few turns). */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  flushSync();
}

function type(input: HTMLInputElement, value: string): void {
  input.value = value;
  fireEvent.input(input);
}

/** Presses a key in the field; tells whether its default action was suppressed. */
function key(input: HTMLInputElement, name: string, init: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...init });
  input.dispatchEvent(event);
  return event.defaultPrevented;
}

async function typeAndWait(input: HTMLInputElement, value: string): Promise<void> {
  input.focus();
  type(input, value);
  vi.advanceTimersByTime(150);
  await settle();
}

const drop = () => document.querySelector(".drop");
const options = () => screen.queryAllByRole("option");
const optionTexts = () => options().map((o) => o.querySelector(".label")?.textContent);
const activeOption = () => document.querySelector(".row.active");

describe("search box: asking for suggestions", () => {
  it("waits for a 150 ms pause and asks once, for the trimmed text", async () => {
    const { input, suggestCalls } = mountBox();
    input.focus();
    for (const value of ["d", "du", "dun", "  dune "]) {
      type(input, value);
      vi.advanceTimersByTime(100);
    }
    expect(suggestCalls()).toHaveLength(0);
    vi.advanceTimersByTime(49);
    expect(suggestCalls()).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(suggestCalls().map((c) => c.args)).toEqual([{ path: "/suggest?format=site&q=dune", maxAgeSec: 300 }]);
    expect(drop()).not.toBeNull();
    expect(input.getAttribute("aria-expanded")).toBe("true");
  });

  it("encodes the text as one query value", async () => {
    const { input, suggestCalls } = mountBox();
    await typeAndWait(input, "salt & ember?");
    expect(suggestCalls()[0].args.path).toBe("/suggest?format=site&q=salt%20%26%20ember%3F");
  });

  it.each(["d", " d ", "   ", ""])("text %j closes the dropdown, forgets it and asks nothing", async (short) => {
    const { input, suggestCalls } = mountBox();
    await typeAndWait(input, "dune");
    expect(drop()).not.toBeNull();

    type(input, short);
    vi.advanceTimersByTime(500);
    await settle();
    expect(suggestCalls()).toHaveLength(1);
    expect(drop()).toBeNull();
    // forgotten: focusing again shows nothing
    input.blur();
    vi.advanceTimersByTime(200);
    input.focus();
    flushSync();
    expect(drop()).toBeNull();
  });

  it("never shows an older answer over a newer one", async () => {
    let answerFirst: (v: unknown) => void = () => {};
    const { input } = mountBox((q) => (q === "dune" ? new Promise((r) => (answerFirst = r)) : NOTHING_ON_SITE));
    await typeAndWait(input, "dune");
    await typeAndWait(input, "zzz");
    expect(optionTexts()).toEqual(["Duskreel", "zzz top", "zzz band"]);
    answerFirst(DUNE);
    await settle();
    expect(optionTexts()).toEqual(["Duskreel", "zzz top", "zzz band"]);
  });

  it("keeps the earlier suggestions when asking fails", async () => {
    const { input } = mountBox((q) => {
      if (q === "dunes") throw "offline and nothing saved";
      return DUNE;
    });
    await typeAndWait(input, "dune");
    const before = optionTexts();
    await typeAndWait(input, "dunes");
    expect(optionTexts()).toEqual(before);
    expect(drop()).not.toBeNull();
  });

  it("drops an answer that arrives after the text was cleared", async () => {
    let answer: (v: unknown) => void = () => {};
    const { input } = mountBox(() => new Promise((r) => (answer = r)));
    await typeAndWait(input, "dune");
    type(input, "");
    answer(DUNE);
    await settle();
    expect(drop()).toBeNull();
  });

  it("keeps an answer that arrives after the field lost focus for the next focus", async () => {
    let answer: (v: unknown) => void = () => {};
    const { input } = mountBox(() => new Promise((r) => (answer = r)));
    await typeAndWait(input, "dune");
    input.blur();
    answer(DUNE);
    await settle();
    expect(drop()).toBeNull();
    input.focus();
    flushSync();
    expect(optionTexts()[0]).toBe("Dune");
  });
});

describe("search box: the dropdown", () => {
  it("lists site rows, then web rows, with their sections, tags and footer", async () => {
    const { input } = mountBox();
    await typeAndWait(input, "dune");
    expect(optionTexts()).toEqual([
      "Dune",
      "Dune Rentals",
      "Dune vs Arrival",
      "dune trailer",
      "dune cast",
      "dune review",
      "dune soundtrack",
    ]);
    expect([...document.querySelectorAll(".drop .sec")].map((s) => s.textContent)).toEqual([
      "From Duskreel",
      "From the web · Bing",
    ]);
    expect(document.querySelector(".drop .foot")?.textContent).toBe(
      "One search, two worlds — Bing results open right inside Duskreel",
    );
    const [dune, rentals, compare, trailer] = options();
    expect(dune.className).toContain("row site");
    expect(dune.querySelector("img.thumb")?.getAttribute("src")).toBe("https://svc.example/img/dune.svg");
    expect(dune.querySelector(".ann")?.className).toBe("ann");
    expect(dune.querySelector(".tag")).toBeNull();
    expect(rentals.querySelector(".ico")?.textContent).toBe("🎬");
    expect(rentals.querySelector(".ann")?.className).toBe("ann price");
    expect(compare.querySelector(".tag")?.className).toBe("tag brand-tag");
    expect(compare.querySelector(".tag")?.textContent).toBe("Compare");
    expect(trailer.className).toContain("row web");
    expect(trailer.querySelector(".ico")?.textContent).toBe("⌕");
    expect(trailer.querySelector(".tag")?.textContent).toBe("Web");
  });

  it("puts the brand row first when nothing on the site matches", async () => {
    const { input } = mountBox(() => NOTHING_ON_SITE);
    await typeAndWait(input, "zzz");
    const [brandRow] = options();
    expect(brandRow.className).toContain("row brand");
    expect(brandRow.querySelector(".ico.brand-ico")?.textContent).toBe("🎬");
    expect(brandRow.querySelector(".ann")?.textContent).toBe("Search titles in Duskreel");
    expect([...document.querySelectorAll(".drop .sec")].map((s) => s.textContent)).toEqual(["From the web · Bing"]);
  });

  it("shows service texts as text, never as markup", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    const { input } = mountBox(() => ({ site: [{ name: evil, detail: "<b>bold</b>", target: "/title?type=tv&id=1" }], web: [evil] }));
    await typeAndWait(input, "evil");
    expect(optionTexts()).toEqual([evil, evil]);
    expect(document.querySelector('.drop img[src="x"]')).toBeNull();
    expect(document.querySelector(".drop b")).toBeNull();
  });

  it("replaces a thumbnail that fails to load with the product emoji", async () => {
    const { input } = mountBox();
    await typeAndWait(input, "dune");
    fireEvent.error(options()[0].querySelector("img.thumb")!);
    flushSync();
    expect(options()[0].querySelector("img")).toBeNull();
    expect(options()[0].querySelector(".ico")?.textContent).toBe("🎬");
  });
});

describe("search box: keys", () => {
  it("moves the active row with wrap-around and points the field at it", async () => {
    const { input } = mountBox();
    await typeAndWait(input, "dune");
    const count = options().length;

    expect(key(input, "ArrowUp")).toBe(true); // default suppressed
    flushSync();
    expect(activeOption()).toBe(options()[count - 1]);
    expect(options()[count - 1].getAttribute("aria-selected")).toBe("true");
    expect(input.getAttribute("aria-activedescendant")).toBe(options()[count - 1].id);

    key(input, "ArrowDown");
    flushSync();
    expect(activeOption()).toBe(options()[0]);
    expect(input.getAttribute("aria-activedescendant")).toBe(options()[0].id);
    expect(options().filter((o) => o.getAttribute("aria-selected") === "true")).toHaveLength(1);
  });

  it.each([
    ["a site row", 0, "onsite", ["/title?type=movie&id=438631", expect.objectContaining({ name: "Dune" })]],
    ["a web row", 3, "onweb", ["dune trailer"]],
  ] as const)("Enter on %s chooses it and closes the dropdown", async (_, index, action, args) => {
    const box = mountBox();
    await typeAndWait(box.input, "dune");
    for (let i = 0; i <= index; i++) key(box.input, "ArrowDown");
    key(box.input, "Enter");
    flushSync();
    expect(box[action]).toHaveBeenCalledWith(...args);
    expect(box.onsubmit).not.toHaveBeenCalled();
    expect(drop()).toBeNull();
  });

  it("Enter on the brand row submits its query", async () => {
    const box = mountBox(() => NOTHING_ON_SITE);
    await typeAndWait(box.input, "zzz ");
    key(box.input, "ArrowDown");
    key(box.input, "Enter");
    expect(box.onsubmit).toHaveBeenCalledWith("zzz");
  });

  it("Enter with the dropdown open and no active row submits the typed text", async () => {
    const box = mountBox();
    await typeAndWait(box.input, "  dune  ");
    expect(key(box.input, "Enter")).toBe(true);
    flushSync();
    expect(box.onsubmit).toHaveBeenCalledWith("dune");
    expect(box.onsite).not.toHaveBeenCalled();
    expect(drop()).toBeNull();
  });

  it.each(["", "   "])("Enter with the text %j submits nothing", (blank) => {
    const box = mountBox();
    box.input.focus();
    type(box.input, blank);
    key(box.input, "Enter");
    expect(box.onsubmit).not.toHaveBeenCalled();
  });

  it("Escape closes the dropdown and leaves the text; Enter then submits it", async () => {
    const box = mountBox();
    await typeAndWait(box.input, "dune");
    key(box.input, "ArrowDown");
    key(box.input, "Escape");
    flushSync();
    expect(drop()).toBeNull();
    expect(box.input.value).toBe("dune");
    expect(box.input.getAttribute("aria-expanded")).toBe("false");
    key(box.input, "Enter");
    expect(box.onsubmit).toHaveBeenCalledWith("dune");
    expect(box.onsite).not.toHaveBeenCalled();
  });

  it("Enter while composing text does nothing", async () => {
    const box = mountBox();
    await typeAndWait(box.input, "dune");
    key(box.input, "Enter", { isComposing: true });
    expect(box.onsubmit).not.toHaveBeenCalled();
    expect(drop()).not.toBeNull();
  });
});

describe("search box: pointer and focus", () => {
  it("hovering makes a row active, pressing keeps the focus, clicking chooses", async () => {
    const box = mountBox();
    await typeAndWait(box.input, "dune");
    fireEvent.mouseMove(options()[4]);
    flushSync();
    expect(activeOption()).toBe(options()[4]);
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    options()[4].dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true); // the field keeps the focus
    fireEvent.click(options()[4]);
    expect(box.onweb).toHaveBeenCalledWith("dune cast");
    expect(drop()).toBeNull();
  });

  it("leaving the field closes the dropdown 120 ms later; focusing opens it again", async () => {
    const { input } = mountBox();
    await typeAndWait(input, "dune");
    input.blur();
    vi.advanceTimersByTime(119);
    flushSync();
    expect(drop()).not.toBeNull();
    vi.advanceTimersByTime(1);
    flushSync();
    expect(drop()).toBeNull();
    input.focus();
    flushSync();
    expect(drop()).not.toBeNull();
  });

  it("takes the focus 30 ms after it is created when asked to", () => {
    const { input } = mountBox(undefined, { autofocus: true });
    vi.advanceTimersByTime(29);
    expect(document.activeElement).not.toBe(input);
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(input);
  });

  it("does not take the focus by default", () => {
    const { input } = mountBox();
    vi.advanceTimersByTime(100);
    expect(document.activeElement).not.toBe(input);
  });
});

describe("search box: clear button and layout", () => {
  it("shows the clear button only with text; clearing empties, forgets, closes and focuses", async () => {
    const box = mountBox(undefined, { text: "" });
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    await typeAndWait(box.input, "dune");
    const clear = screen.getByRole("button", { name: "Clear" });
    expect(clear.className).toBe("clear");
    expect(clear.textContent).toBe("×");
    box.input.blur();
    await fireEvent.click(clear);
    expect(box.input.value).toBe("");
    expect(drop()).toBeNull();
    expect(document.activeElement).toBe(box.input);
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    vi.advanceTimersByTime(200);
    flushSync();
    expect(drop()).toBeNull(); // forgotten, so the new focus shows nothing
  });

  it.each([
    [{}, "sb md", "Search"],
    [{ size: "lg", placeholder: "A title, an actor, a vibe…" }, "sb lg", "A title, an actor, a vibe…"],
  ])("draws the field (%j)", (props, outer, placeholder) => {
    const { input } = mountBox(undefined, props);
    expect(document.querySelector(".sb")?.className).toBe(outer);
    expect(document.querySelector(".sb .field .glass")?.textContent).toBe("⌕");
    expect(input.placeholder).toBe(placeholder);
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("aria-controls")).toBeTruthy();
  });

  it("shows the host's text", () => {
    const { input } = mountBox(undefined, { text: "dune" });
    expect(input.value).toBe("dune");
    expect(screen.getByRole("button", { name: "Clear" })).not.toBeNull();
  });
});
