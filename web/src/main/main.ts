import { mount } from "svelte";
import { boot } from "../lib/boot";
import { firstContent } from "../lib/first-content.svelte";
import { signalFirstContent } from "./first-paint";
import { screenFor } from "./nav";
import Shell from "./Shell.svelte";
import { askStartPicks } from "./tonight";

const page = boot();
firstContent.wait();
signalFirstContent(document, requestAnimationFrame, (message) => {
  page.api.shell.log("info", message);
  firstContent.drawn();
});
// The start screen's picks are asked for before the shell is built, so the service answers while it
// mounts. A link that opens another screen is only known once the native side answers; the picks
// asked for meanwhile are then merely cached.
const { path, params } = page.router.route;
if (screenFor(path, params).name === "tonight") askStartPicks(page.api);
mount(Shell, {
  target: document.getElementById("app")!,
  props: { api: page.api, router: page.router, ready: page.ready },
});
