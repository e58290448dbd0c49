// The search box's and the web results panel's rules, kept apart from the markup.

/** One catalogue suggestion as the service sends it. */
export interface SiteSuggestion {
  name: string;
  detail?: string | null;
  thumb?: string | null;
  target: string;
  kind?: string | null;
}
