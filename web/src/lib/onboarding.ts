// Finishing the first-run introduction: the choices are stored in a fixed order.
import type { Api } from "./api";
import { SETTING_NOTIFICATIONS } from "./native.gen";
import { PAGE_SETTING } from "./page-settings";

/** A title and its lines, as the product words them. */
export interface Pitch {
  title: string;
  lines: string[];
}

export interface Choices {
  notifications: boolean;
  launchAtLogin: boolean;
}

/**
 * Stores the choices and marks the introduction done. Launch at login is switched
 * either way, and its failure does not stop the rest; a failed settings write does.
 */
export async function finishOnboarding(api: Pick<Api, "settings" | "startup">, choices: Choices): Promise<void> {
  await api.settings.set(SETTING_NOTIFICATIONS, choices.notifications ? "1" : "0");
  try {
    await api.startup.set(choices.launchAtLogin);
  } catch {
    // the app works without it; Settings shows the state and its error
  }
  await api.settings.set(PAGE_SETTING.onboarded, "1");
}
