import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/svelte";
import { flushSync } from "svelte";
import ToastNote from "../src/lib/components/ToastNote.svelte";

afterEach(() => {
  vi.useRealTimers();
});

const note = () => document.querySelector(".toast-note");

describe("toast note", () => {
  it("draws nothing until shown, then clears after 2200 ms", () => {
    vi.useFakeTimers();
    const { component } = render(ToastNote);
    expect(note()).toBeNull();
    flushSync(() => component.show("Ran “Episode check”"));
    expect(screen.getByText("Ran “Episode check”").className).toBe("toast-note");
    vi.advanceTimersByTime(2199);
    flushSync();
    expect(note()).not.toBeNull();
    vi.advanceTimersByTime(1);
    flushSync();
    expect(note()).toBeNull();
  });

  it("a newer note replaces the older one and stays its full time", () => {
    vi.useFakeTimers();
    const { component } = render(ToastNote);
    flushSync(() => component.show("first"));
    vi.advanceTimersByTime(1500);
    flushSync(() => component.show("second"));
    expect(document.querySelectorAll(".toast-note")).toHaveLength(1);
    expect(note()?.textContent).toBe("second");
    vi.advanceTimersByTime(2199);
    flushSync();
    expect(note()?.textContent).toBe("second");
    vi.advanceTimersByTime(1);
    flushSync();
    expect(note()).toBeNull();
  });

  it("takes a custom duration", () => {
    vi.useFakeTimers();
    const { component } = render(ToastNote);
    flushSync(() => component.show("quick", 500));
    vi.advanceTimersByTime(500);
    flushSync();
    expect(note()).toBeNull();
  });
});
