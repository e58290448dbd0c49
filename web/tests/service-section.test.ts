// The catalogue service card of Settings against a fake native side.
import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import ServiceSection from "../src/lib/components/ServiceSection.svelte";
import type { ServiceFields } from "../src/lib/types";
import { fakeNative, type Handlers } from "./helpers";

const DEMO: ServiceFields = {
  catalogue: "demo",
  tmdbTokenFile: "",
  tmdbRegion: "US",
  tmdbLanguage: "en-US",
  web: "none",
  searxngUrl: "",
  assistant: "demo",
  openaiUrl: "",
  openaiModel: "",
  openaiKeyFile: "",
};

function mount(handlers: Handlers) {
  const native = fakeNative(handlers);
  render(ServiceSection, { api: native.api });
  return native;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement | HTMLSelectElement;
const checkAndSave = () => screen.getByRole("button", { name: "Check and save" });

describe("catalogue service card", () => {
  it("shows the token and region fields only for The Movie Database", async () => {
    mount({ service_get: () => ({ installed: true, startedHere: true, ...DEMO }) });
    await waitFor(() => expect(field("Titles").value).toBe("demo"));
    expect(screen.queryByLabelText("Token file")).toBeNull();
    await fireEvent.change(field("Titles"), { target: { value: "tmdb" } });
    expect(field("Token file").value).toBe("");
    expect(field("Region").value).toBe("US");
    expect(screen.queryByLabelText("SearXNG address")).toBeNull();
    await fireEvent.change(field("Web results"), { target: { value: "searxng" } });
    expect(field("SearXNG address")).toBeTruthy();
  });

  it("sends every field, lists the checks and says it is in use", async () => {
    const native = mount({
      service_get: () => ({ installed: true, startedHere: true, ...DEMO }),
      service_choose_key_file: () => "/home/me/keys/tmdb.token",
      service_setup: () => ({ ok: true, checks: [{ ok: true, text: "TMDB answered with your token" }], text: "Saved and in use." }),
    });
    await waitFor(() => expect(field("Titles").value).toBe("demo"));
    await fireEvent.change(field("Titles"), { target: { value: "tmdb" } });
    await fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect(field("Token file").value).toBe("/home/me/keys/tmdb.token"));
    await fireEvent.input(field("Region"), { target: { value: "GB" } });
    await fireEvent.click(checkAndSave());
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Saved and in use."));
    expect(native.callsOf("service_setup").map((c) => c.args)).toEqual([
      { settings: { ...DEMO, catalogue: "tmdb", tmdbTokenFile: "/home/me/keys/tmdb.token", tmdbRegion: "GB" } },
    ]);
    expect(screen.getByText("TMDB answered with your token")).toBeTruthy();
  });

  it.each<[string, Handlers[string], string]>([
    [
      "a check that failed",
      () => ({ ok: false, checks: [{ ok: false, text: "TMDB refused the token (401)" }], text: "Nothing was changed." }),
      "Nothing was changed.",
    ],
    ["a setup that could not run", () => Promise.reject("duskreel-service did not finish within 90 s"), "duskreel-service did not finish within 90 s"],
  ])("says what failed: %s", async (_what, setup, said) => {
    mount({ service_get: () => ({ installed: true, startedHere: false, ...DEMO }), service_setup: setup });
    await waitFor(() => expect(field("Titles").value).toBe("demo"));
    await fireEvent.click(checkAndSave());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(said));
    expect(checkAndSave().hasAttribute("disabled")).toBe(false);
  });

  it("without a service program beside the application, says where to change it", async () => {
    mount({ service_get: () => ({ installed: false }) });
    await screen.findByText(/duskreel-service is not installed beside Duskreel/);
    expect(screen.queryByRole("button", { name: "Check and save" })).toBeNull();
  });

  it("a settings read that fails is told, not hidden", async () => {
    mount({ service_get: () => Promise.reject("duskreel-service did not finish within 10 s") });
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(
        "Couldn't read the catalogue service's settings — duskreel-service did not finish within 10 s",
      ),
    );
  });
});
