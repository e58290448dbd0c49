// The product's own words for the shared panels: its jobs, its onboarding and
// what the browser extension shows first.
import type { Pitch } from "../lib/onboarding";
import type { JobRow } from "../lib/settings-panel";

export const FOLLOW_PHRASE = "the shows you follow";

export const JOBS: JobRow[] = [
  { id: "episode-check", label: "New episode / season check", days: "every 6 h" },
  {
    id: "tonight-picker",
    label: "“What are we watching tonight?”",
    timeKey: "notify.tonight_time",
    defaultTime: "20:30",
  },
  { id: "weekend-hot5", label: "Weekend Hot 5", days: "Fridays", timeKey: "notify.weekend_time", defaultTime: "18:00" },
];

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
