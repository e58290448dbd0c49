// The catalogue service's parts for the Settings card: read with `duskreel-service show`, changed
// with its setup. Kept out of api.ts, which every page (the widget too) downloads.
import type { Bridge } from "./bridge";
import type { ServiceFields, ServiceParts, SetupOutcome } from "./types";

export function serviceSetup(bridge: Bridge) {
  const call = bridge.invoke;
  return {
    get: () => call<ServiceParts>("service_get"),
    setup: (settings: Partial<ServiceFields>) => call<SetupOutcome>("service_setup", { settings }),
    /** A key file's path (never its content), or null when the dialog is cancelled. */
    chooseKeyFile: () => call<string | null>("service_choose_key_file"),
  };
}
