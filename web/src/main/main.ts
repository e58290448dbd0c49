import { mount } from "svelte";
import { boot } from "../lib/boot";
import { signalFirstContent } from "./first-paint";
import Shell from "./Shell.svelte";

const page = boot();
signalFirstContent(document, requestAnimationFrame, (message) => page.api.shell.log("info", message));
mount(Shell, {
  target: document.getElementById("app")!,
  props: { api: page.api, router: page.router, ready: page.ready },
});
