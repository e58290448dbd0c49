import { mount } from "svelte";
import { boot } from "../lib/boot";
import Shell from "./Shell.svelte";

const page = boot();
mount(Shell, {
  target: document.getElementById("app")!,
  props: { api: page.api, router: page.router },
});
