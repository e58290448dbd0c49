/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { svelteTesting } from "@testing-library/svelte/vite";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const here = import.meta.dirname;

// The pictures the pages show (/icon.png, /omnibox.png) are rendered from SVG sources by
// tools/pages-art/render. The CMake build renders them first and names the folder; a plain
// `npx vite build` renders them into build/pages-art when they are missing or older than a source.
const artSources = resolve(here, "../tools/pages-art");
const artDir = process.env.FERROW_PAGES_ART ?? resolve(here, "../build/pages-art");
const artFiles = ["icon.png", "omnibox.png"];

function mtime(file: string): number {
  return existsSync(file) ? statSync(file).mtimeMs : 0;
}

function renderArtWhenStale(): void {
  const sources = readdirSync(artSources).filter((name) => name === "render" || name.endsWith(".svg"));
  const newestSource = Math.max(...sources.map((name) => mtime(join(artSources, name))));
  if (artFiles.every((name) => mtime(join(artDir, name)) >= newestSource)) return;
  execFileSync(join(artSources, "render"), [artDir], { stdio: "inherit" });
}

function pagesArt(): Plugin {
  return {
    name: "duskreel-pages-art",
    // Page tests never need the pictures.
    apply: () => !process.env.VITEST,
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const name = request.url?.split("?")[0].slice(1) ?? "";
        if (!artFiles.includes(name)) return next();
        renderArtWhenStale();
        response.setHeader("Content-Type", "image/png");
        response.end(readFileSync(join(artDir, name)));
      });
    },
    generateBundle() {
      renderArtWhenStale();
      for (const name of artFiles) {
        this.emitFile({ type: "asset", fileName: name, source: readFileSync(join(artDir, name)) });
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [svelte(), svelteTesting(), pagesArt()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The pages run under a strict script policy: keep every script in a file,
    // and let the web view (which has native module preload) do the preloading.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The generated names are constants: put each where it is used, so a page downloads only its own.
      optimization: { inlineConst: true },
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
