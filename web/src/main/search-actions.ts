// What the search box's choices do on the screens that host it.
import { titleRoute } from "../lib/titles";

/** Reads the title a site suggestion points at, e.g. "/title?type=tv&id=1". */
export function siteTitle(target: string): { type: string; id: string } {
  const query = target.includes("?") ? target.slice(target.indexOf("?") + 1) : "";
  const params = new URLSearchParams(query);
  return { type: params.get("type") ?? "", id: params.get("id") ?? "" };
}

export function searchActions(navigate: (route: string) => void, submitRoute = "/find?q=") {
  return {
    onsubmit: (text: string) => navigate(submitRoute + encodeURIComponent(text)),
    onweb: (text: string) => navigate("/web?q=" + encodeURIComponent(text)),
    onsite: (target: string) => {
      const { type, id } = siteTitle(target);
      navigate(titleRoute(type, id));
    },
  };
}
