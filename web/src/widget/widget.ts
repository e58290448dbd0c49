import { mount } from "svelte";
import { boot } from "../lib/boot";
import UpNext from "./UpNext.svelte";

const page = boot();
mount(UpNext, { target: document.getElementById("app")!, props: { api: page.api } });
