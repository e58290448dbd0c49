import { describe, expect, it } from "vitest";
import { daysUntil, relativeDay } from "../src/lib/dates";

// A zone with daylight-saving time, so that the 23- and 25-hour days are exercised.
process.env.TZ = "Europe/Berlin";

describe("daysUntil", () => {
  const evening = new Date(2025, 5, 10, 23, 30); // 10 June, late in the day
  it.each([
    ["2025-06-10", 0],
    ["2025-06-11", 1],
    ["2025-06-09", -1],
    ["2025-07-10", 30],
    ["2026-06-10", 365],
  ])("%s from 10 June 23:30 → %d", (date, days) => {
    expect(daysUntil(date, evening)).toBe(days);
  });

  it("runs in a zone with a 23-hour day", () => {
    expect(new Date(2025, 2, 31).getTime() - new Date(2025, 2, 30).getTime()).toBe(23 * 3_600_000);
  });

  it.each([
    // spring forward on 30 March 2025, fall back on 26 October 2025
    [new Date(2025, 2, 29, 12), "2025-03-31", 2],
    [new Date(2025, 2, 30, 0, 30), "2025-03-31", 1],
    [new Date(2025, 9, 25, 12), "2025-10-27", 2],
    [new Date(2025, 9, 26, 1), "2025-10-27", 1],
  ])("across a clock change: %s to %s → %d", (now, date, days) => {
    expect(daysUntil(date, now)).toBe(days);
  });

  it.each([[""], [null], [undefined], ["soon"], ["2025-6-1"]])("%j gives nothing", (date) => {
    expect(daysUntil(date, evening)).toBeNull();
  });

  it("uses the current day by default", () => {
    const now = new Date();
    const pad = (n: number) => String(n).padStart(2, "0");
    const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
    expect(daysUntil(today)).toBe(0);
  });
});

describe("relativeDay", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    [-3, "aired"],
    [-1, "aired"],
    [0, "tonight"],
    [1, "tomorrow"],
    [2, "in 2 days"],
    [14, "in 14 days"],
  ])("%j → %j", (days, text) => {
    expect(relativeDay(days)).toBe(text);
  });
});
