// What the search box's choices do on the screens that host it.
import { targetRoute, webRoute } from "../lib/search";

export function searchActions(navigate: (route: string) => void) {
  return {
    onsubmit: (text: string) => navigate("/find?q=" + encodeURIComponent(text)),
    onweb: (text: string) => navigate(webRoute(text)),
    onsite: (target: string) => navigate(targetRoute(target)),
  };
}
