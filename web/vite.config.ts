/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";
import { resolve } from "node:path";

const here = import.meta.dirname;

export default defineConfig({
  base: "/",
  plugins: [svelte(), svelteTesting()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The pages run under a strict script policy: keep every script in a file,
    // and let the web view (which has native module preload) do the preloading.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        index: resolve(here, "index.html"),
        upnext: resolve(here, "upnext.html"),
      },
      output: {
        // Everything both pages use (bridge, router, Svelte runtime, shared styles) in one chunk.
        codeSplitting: { groups: [{ name: "shared", minShareCount: 2 }] },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
    restoreMocks: true,
  },
});
