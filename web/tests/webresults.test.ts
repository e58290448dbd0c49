import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import WebResults from "../src/lib/components/WebResults.svelte";
import WebScreen from "../src/main/screens/WebScreen.svelte";
import { fakeNative, INFO, type Handlers } from "./helpers";

const ANSWER = {
  sponsored: [
    { title: "Watch dune tonight", snippet: "First month free.", link: "https://www.example.com/offer?q=dune", source: "Example Offers" },
  ],
  results: [
    {
      title: "Dune - where to watch",
      snippet: "A noble family becomes embroiled in a war.",
      link: "https://svc.example/watch/movie-1",
      source: "Duskreel",
      thumbnail: "https://svc.example/img/p.svg",
    },
    { title: "Dune - encyclopedia entry", snippet: "Everything about dune.", link: "https://www.example.org/wiki/dune" },
    { title: "Broken link", snippet: "", link: "::not a link::", source: "" },
  ],
  related: ["dune cast", "shows like dune"],
};

/** Answers web searches from `answer(q)`; records what the shell was asked to open. */
function native(answer: (q: string) => unknown = () => ANSWER, extra: Handlers = {}) {
  const opened: string[] = [];
  const fake = fakeNative({
    api_get: async ({ path }) => {
      const q = new URLSearchParams(String(path).split("?")[1]).get("q") ?? "";
      return { data: await answer(q), source: "live", fetchedAt: 1 };
    },
    "__shell/open_url": ({ url }) => void opened.push(String(url)),
    js_log: () => null,
    ...extra,
  });
  return { ...fake, opened };
}

function mountPanel(answer?: (q: string) => unknown, query = "dune") {
  const fake = native(answer);
  const onrelated = vi.fn();
  const view = render(WebResults, { api: fake.api, query, brand: "Duskreel", onrelated });
  return { ...fake, onrelated, view };
}

const results = () => [...document.querySelectorAll(".web .res")] as HTMLElement[];
const texts = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent?.trim());

describe("web results panel", () => {
  it("asks for the query and shows sponsored results, results, related searches and the closing line", async () => {
    const fake = mountPanel(undefined, "dune & co");
    await waitFor(() => expect(results()).toHaveLength(4));
    expect(fake.callsOf("api_get").map((c) => c.args)).toEqual([{ path: "/api/websearch?q=dune%20%26%20co", maxAgeSec: 3600 }]);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("dune & co");
    expect(document.querySelector(".web .head .tiny")?.textContent).toBe("From the web · Bing");

    const [sponsored, first, second, broken] = results();
    expect(sponsored.className).toBe("res sponsored");
    expect(within(sponsored).getByText("Sponsored").className).toBe("pill sponsored");
    expect(sponsored.querySelector(".src")?.textContent).toBe("SponsoredExample Offers");
    expect(sponsored.querySelector(".title")?.textContent).toBe("Watch dune tonight");
    expect(sponsored.querySelector(".snip")?.textContent).toBe("First month free.");

    expect(first.className).toBe("res");
    const icon = first.querySelector(".src img") as HTMLImageElement;
    expect([icon.getAttribute("src"), icon.width, icon.height]).toEqual(["https://svc.example/img/p.svg", 16, 16]);
    expect(first.querySelector(".src")?.textContent?.trim()).toBe("Duskreel");
    // no source: the host without its www label; an invalid link: no source at all
    expect(second.querySelector(".src")?.textContent?.trim()).toBe("example.org");
    expect(second.querySelector(".src img")).toBeNull();
    expect(broken.querySelector(".src")?.textContent?.trim()).toBe("");

    expect(texts(".web .chip")).toEqual(["dune cast", "shows like dune"]);
    expect(screen.getByText("Related searches")).not.toBeNull();
    expect(texts(".web > .tiny").at(-1)).toBe("Web results shown inside Duskreel. Sponsored results are always labeled.");
  });

  it("shows a spinner while the answer is on its way", async () => {
    let answer: (v: unknown) => void = () => {};
    mountPanel(() => new Promise((r) => (answer = r)));
    await waitFor(() => expect(document.querySelector(".web .empty .spin")).not.toBeNull());
    expect(results()).toHaveLength(0);
    answer(ANSWER);
    await waitFor(() => expect(results()).toHaveLength(4));
    expect(document.querySelector(".spin")).toBeNull();
  });

  it("shows the failure's text when the results are unavailable", async () => {
    mountPanel(() => {
      throw "service unreachable and nothing saved";
    });
    const block = await screen.findByRole("alert");
    expect(block.className).toBe("empty");
    expect(block.querySelector("b")?.textContent).toBe("Web results unavailable");
    expect(block.textContent).toContain("service unreachable and nothing saved");
    expect(results()).toHaveLength(0);
  });

  it("leaves out the related searches when there are none", async () => {
    mountPanel(() => ({ sponsored: [], results: [ANSWER.results[1]] }));
    await waitFor(() => expect(results()).toHaveLength(1));
    expect(screen.queryByText("Related searches")).toBeNull();
    expect(document.querySelector(".web .chip")).toBeNull();
  });

  it("opens a result in the browser; an invalid link is refused and logged", async () => {
    const fake = mountPanel();
    await waitFor(() => expect(results()).toHaveLength(4));
    await fireEvent.click(results()[0]);
    await fireEvent.click(results()[2]);
    await waitFor(() => expect(fake.opened).toEqual(["https://www.example.com/offer?q=dune", "https://www.example.org/wiki/dune"]));
    await fireEvent.click(results()[3]);
    await waitFor(() => expect(fake.callsOf("js_log").map((c) => c.args.msg)).toEqual([expect.stringContaining("::not a link::")]));
    expect(fake.opened).toHaveLength(2);
  });

  it("continues on Bing and hands related searches to the host", async () => {
    const fake = mountPanel(undefined, "dune & co");
    await waitFor(() => expect(results()).toHaveLength(4));
    await fireEvent.click(screen.getByRole("button", { name: "Continue on Bing ↗" }));
    await waitFor(() => expect(fake.opened).toEqual(["https://www.bing.com/search?q=dune%20%26%20co&form=FERROW"]));
    await fireEvent.click(screen.getByRole("button", { name: "shows like dune" }));
    expect(fake.onrelated).toHaveBeenCalledWith("shows like dune");
  });

  it("shows service texts as text, never as markup", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    mountPanel(() => ({ sponsored: [], results: [{ title: evil, snippet: evil, link: "https://a.example/", source: evil }], related: [evil] }));
    await waitFor(() => expect(results()).toHaveLength(1));
    expect(results()[0].querySelector(".title")?.textContent).toBe(evil);
    expect(document.querySelector('img[src="x"]')).toBeNull();
    expect(texts(".web .chip")).toEqual([evil]);
  });

  it("puts a tidy placeholder where a thumbnail fails to load", async () => {
    mountPanel();
    await waitFor(() => expect(results()).toHaveLength(4));
    await fireEvent.error(results()[1].querySelector(".src img")!);
    expect(results()[1].querySelector(".src img")).toBeNull();
    expect(results()[1].querySelector(".src .icon-ph")).not.toBeNull();
  });

  it("follows a new query and never shows the older answer over it", async () => {
    let answerFirst: (v: unknown) => void = () => {};
    const second = { sponsored: [], results: [{ title: "Arrival", snippet: "", link: "https://a.example/" }], related: [] };
    const fake = mountPanel((q) => (q === "dune" ? new Promise((r) => (answerFirst = r)) : second));
    await fake.view.rerender({ query: "arrival" });
    await waitFor(() => expect(texts(".web .res .title")).toEqual(["Arrival"]));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("arrival");
    answerFirst(ANSWER);
    await fake.settled();
    expect(texts(".web .res .title")).toEqual(["Arrival"]);
  });
});

describe("web search screen", () => {
  function mountScreen(q: string, answer?: (q: string) => unknown) {
    const fake = native(answer);
    const navigate = vi.fn();
    render(WebScreen, { api: fake.api, info: INFO, q, navigate });
    return { ...fake, navigate, input: screen.getByRole("combobox") as HTMLInputElement };
  }

  it("without a query invites a search, asks nothing and takes the focus", async () => {
    const { input, calls } = mountScreen("");
    const block = document.querySelector(".web-screen > .empty");
    expect(block?.querySelector("b")?.textContent).toBe("Web search, in-app");
    expect(block?.textContent).toContain("Bing results render right here — titles you pick open on Duskreel.");
    expect(input.placeholder).toBe("Search the web inside Duskreel");
    await waitFor(() => expect(document.activeElement).toBe(input));
    expect(calls).toHaveLength(0);
    expect(document.querySelector(".web")).toBeNull();
  });

  it("with a query shows its results and the query in the box, without taking the focus", async () => {
    // The box takes the focus from a timer: every timer is run before looking.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const { input } = mountScreen("dune");
      await waitFor(() => expect(results()).toHaveLength(4));
      expect(input.value).toBe("dune");
      vi.runAllTimers();
      expect(document.activeElement).not.toBe(input);
    } finally {
      vi.useRealTimers();
    }
    expect(document.querySelector(".web-screen > .empty")).toBeNull();
  });

  it("sends a typed search, a related search and a site suggestion to their routes", async () => {
    const suggestions = {
      site: [{ name: "Thornwood", target: "/title?type=tv&id=301" }],
      brand: null,
      query: "thorn",
      web: ["thornwood cast"],
    };
    const { input, navigate } = mountScreen("dune", (q) => (q === "thorn" ? suggestions : ANSWER));
    await waitFor(() => expect(results()).toHaveLength(4));

    await fireEvent.click(screen.getByRole("button", { name: "shows like dune" }));
    expect(navigate).toHaveBeenLastCalledWith("/web?q=shows%20like%20dune");

    input.focus();
    input.value = "thorn";
    await fireEvent.input(input);
    const site = await screen.findByRole("option", { name: /Thornwood$/ });
    await fireEvent.click(site);
    expect(navigate).toHaveBeenLastCalledWith("/title?type=tv&id=301");

    input.blur();
    input.focus();
    await fireEvent.click(await screen.findByRole("option", { name: /thornwood cast/ }));
    expect(navigate).toHaveBeenLastCalledWith("/web?q=thornwood%20cast");

    await fireEvent.keyDown(input, { key: "Enter" });
    expect(navigate).toHaveBeenLastCalledWith("/web?q=thorn");
  });
});
