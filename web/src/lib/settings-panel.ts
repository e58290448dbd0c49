// What the shared settings panel shows for the stored settings.
import { JOB_SCHEDULES, type JobId, type JobSchedule } from "./native-jobs.gen";
import { SETTING_NOTIFICATIONS, type SettingKey } from "./native.gen";
import type { Settings } from "./types";

/** A background job as the settings list it: its label, its days and the time it runs at. */
export interface JobRow {
  id: JobId;
  label: string;
  days?: string;
  timeKey?: SettingKey;
  defaultTime?: string;
}

const DAY_NAMES = ["Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays", "Sundays"];

/** "every 6 h", "every 90 min", "Fridays"; none for a job that runs every day. */
export function scheduleText(job: JobSchedule): string | undefined {
  if ("periodSeconds" in job) {
    const minutes = job.periodSeconds / 60;
    return minutes % 60 === 0 ? `every ${minutes / 60} h` : `every ${minutes} min`;
  }
  return job.days?.map((day) => DAY_NAMES[day]).join(", ");
}

/** The native side's jobs in its order, each under the product's label for it. */
export function jobRows(labels: Record<JobId, string>, jobs: readonly JobSchedule[] = JOB_SCHEDULES): JobRow[] {
  return jobs.map((job) => ({
    id: job.id,
    label: labels[job.id],
    days: scheduleText(job),
    ...("timeKey" in job ? { timeKey: job.timeKey, defaultTime: job.defaultTime } : {}),
  }));
}

/** Only "0" turns notifications off. */
export function notificationsOn(settings: Settings): boolean {
  return settings[SETTING_NOTIFICATIONS] !== "0";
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
