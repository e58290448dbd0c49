// The product's own words for the shared panels: its jobs' labels, its onboarding and
// what the browser extension shows first. The jobs themselves (ids, times, days) are the native
// side's, from its command table's description.
import { JOB_EPISODE_CHECK, JOB_TONIGHT_PICKER, JOB_WEEKEND_HOT5 } from "../lib/native-jobs.gen";
import type { Pitch } from "../lib/onboarding";
import { jobRows, type JobRow } from "../lib/settings-panel";

export const FOLLOW_PHRASE = "the shows you follow";

export const JOBS: JobRow[] = jobRows({
  [JOB_EPISODE_CHECK]: "New episode / season check",
  [JOB_TONIGHT_PICKER]: "“What are we watching tonight?”",
  [JOB_WEEKEND_HOT5]: "Weekend Hot 5",
});

export const PITCH: Pitch = {
  title: "Find tonight’s watch in seconds.",
  lines: [
    "Pick a mood → three picks, and exactly where to stream them.",
    "Follow your shows — Duskreel tells you the night a new episode or season lands.",
    "A floating “Up next” card keeps your countdowns on screen.",
    "Search Duskreel + the web from one box.",
  ],
};

export const NOTIFY_PITCH: Pitch = {
  title: "Only the good kind of pings",
  lines: [
    "New episode / new season for shows you follow.",
    "A 20:30 “What are we watching?” nudge (time is yours).",
    "Friday: the Weekend Hot 5.",
  ],
};
