// Which case each of the three set-up steps is in, and its bold line.
import { browserName, profileLabel, type BrowserProfile } from "./link-rules";

/** What the steps read of the link and extension state. */
export interface StepsState {
  known: boolean;
  chrome: boolean;
  waiting: boolean;
  found: BrowserProfile[];
  linked: BrowserProfile[];
  installed: boolean;
  connected: boolean;
  busy: boolean;
  auto: boolean;
  error: string;
  /** Why the last change asked for here was not stored. */
  refused?: string;
  items: number;
  token: string;
  tryWord: string;
}

export type StepOneCase = "checking" | "installed" | "no-chrome" | "waiting" | "add";
export type StepTwoCase = "connected" | "not-installed" | "connecting" | "connect";

export interface StepOne {
  case: StepOneCase;
  title: string;
  /** The found profiles' labels on one line, when some are found. */
  labels: string;
}

export interface StepTwo {
  case: StepTwoCase;
  title: string;
  line: string;
}

export function stepOne(s: StepsState, brand: string): StepOne {
  const labels = s.found.map(profileLabel).join("  ·  ");
  if (!s.known) return { case: "checking", title: "Checking Chrome…", labels: "" };
  if (s.installed) {
    const where = s.found.length === 1 ? browserName(s.found[0].browser) : "your browser";
    return { case: "installed", title: `${brand} Search is in ${where}`, labels };
  }
  if (!s.chrome) return { case: "no-chrome", title: `Add ${brand} Search to Google Chrome`, labels: "" };
  if (s.waiting) return { case: "waiting", title: "Finish in Chrome", labels: "" };
  return { case: "add", title: `Add ${brand} Search to Chrome`, labels: "" };
}

export function savedItemsLine(items: number): string {
  if (items === 1) return "1 saved item shows first in the address bar";
  if (items > 1) return `${items} saved items show first in the address bar`;
  return "Save something and it shows first in the address bar";
}

export function stepTwo(s: StepsState, brand: string, what: string): StepTwo {
  // A profile counts as linked as soon as its link page is opened; until the connect has run
  // its course the step still says it is connecting.
  if (s.connected && !s.busy) return { case: "connected", title: "Connected to this app", line: savedItemsLine(s.items) };
  if (!s.installed)
    return {
      case: "not-installed",
      title: "Connect it to this app",
      line: `Happens by itself right after step 1, so ${what} show first.`,
    };
  if (s.busy || (s.auto && !s.error)) {
    const where = s.found.length > 0 ? browserName(s.found[0].browser) : "Chrome";
    return {
      case: "connecting",
      title: "Connecting…",
      line: ` A ${brand} tab opens in ${where} to confirm.`,
    };
  }
  return { case: "connect", title: "Connect it to this app", line: `So ${what} show first in the address bar.` };
}

/** One button per found profile; the label names the profile only when there are several. */
export function connectButtons(found: BrowserProfile[]): { label: string; profile: BrowserProfile }[] {
  return found.map((profile) => ({
    label: found.length > 1 ? `Connect ${profileLabel(profile)}` : "Connect",
    profile,
  }));
}

export function tryLine(tryWord: string): { before: string; word: string; after: string } {
  return { before: "Try it: type ", word: tryWord || "a word", after: " in the address bar" };
}

/** What the steps can ask of the link state. */
export interface StepsActions {
  addToChrome(): Promise<void>;
  connect(profile: BrowserProfile, source?: "app" | "auto"): Promise<void>;
  openProfile(profile: BrowserProfile): Promise<void>;
  setAuto(on: boolean): Promise<void>;
  disconnect(): Promise<void>;
}

export type StepsLink = StepsState & StepsActions;
