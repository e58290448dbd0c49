// What the shared settings panel shows for the stored settings.
import type { Settings } from "./types";

/** A background job as the settings list it: its label, its days and the time it runs at. */
export interface JobRow {
  id: string;
  label: string;
  days?: string;
  timeKey?: string;
  defaultTime?: string;
}

/** Only "0" turns notifications off. */
export function notificationsOn(settings: Settings): boolean {
  return settings.notifications !== "0";
}

/** The stored time, or the job's default when none (or the empty text) is stored. */
export function shownTime(settings: Settings, job: JobRow): string {
  const stored = job.timeKey ? settings[job.timeKey] : undefined;
  return stored || job.defaultTime || "";
}

export const legalPages = (base: string) => [
  { label: "Privacy policy", url: base + "/privacy/" },
  { label: "Terms", url: base + "/terms/" },
  { label: "Support", url: base + "/support/" },
];
