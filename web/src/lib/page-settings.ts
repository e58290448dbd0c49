// The settings only the pages read: the native side stores them with the others but never reads
// them, so they are not in its description (native.gen.ts's SETTING_ constants are the shared ones).
export const PAGE_SETTING = {
  onboarded: "onboarded",
  browserLink: "browser_link",
  browserLinkProfiles: "browser_link_profiles",
} as const;
export type PageSettingKey = (typeof PAGE_SETTING)[keyof typeof PAGE_SETTING];
