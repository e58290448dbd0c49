const DAY_MS = 86_400_000;

/**
 * Whole days from today to a local date "YYYY-MM-DD"; null for an empty or
 * unreadable text. Local midnights are compared and the difference rounded,
 * so a day with a daylight-saving shift still counts as one.
 */
export function daysUntil(date: string | null | undefined, now: Date = new Date()): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? "");
  if (!m) return null;
  const target = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((target.getTime() - today.getTime()) / DAY_MS);
}

export function relativeDay(days: number | null | undefined): string {
  if (days === null || days === undefined) return "";
  if (days < 0) return "aired";
  if (days === 0) return "tonight";
  if (days === 1) return "tomorrow";
  return `in ${days} days`;
}
