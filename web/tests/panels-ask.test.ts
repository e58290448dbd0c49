import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import { renderAnswer } from "../src/lib/ask/render";
import { deltaOf, EventStreamReader } from "../src/lib/ask/stream";
import { fallbackAppId, questionBefore } from "../src/lib/ask/report";
import AskBox from "../src/lib/components/AskBox.svelte";
import { fakeService, type Route, type ServiceAnswer } from "./panels-fakes";

afterEach(() => {
  vi.useRealTimers();
});

describe("answer rendering", () => {
  it.each([
    ["bold and italic", "A **bold** and an *italic* word", "<p>A <strong>bold</strong> and an <em>italic</em> word</p>"],
    ["a literal tag shows as text", "<b>not bold</b> & more", "<p>&lt;b&gt;not bold&lt;/b&gt; &amp; more</p>"],
    ["script and image tags", '<script>x()</script><img src=x onerror="y()">', '<p>&lt;script&gt;x()&lt;/script&gt;&lt;img src=x onerror="y()"&gt;</p>'],
    ["a bulleted list", "- one\n- **two**\n- three", "<ul><li>one</li><li><strong>two</strong></li><li>three</li></ul>"],
    ["mixed bullet markers", "  * one\n• two", "<ul><li>one</li><li>two</li></ul>"],
    ["a numbered list", "1. one\n2) two\n10. ten", "<ol><li>one</li><li>two</li><li>ten</li></ol>"],
    ["a bullet and a plain line", "- one\nplain", "<p>- one<br>plain</p>"],
    ["paragraphs at two or more newlines", "first\nline\n\n\nsecond", "<p>first<br>line</p><p>second</p>"],
    ["bold across a line break in a paragraph", "**a\nb** c", "<p><strong>a<br>b</strong> c</p>"],
    ["bold stays on its line in a list", "- **a\n- b**", "<ul><li>**a</li><li>b**</li></ul>"],
    ["a marker without a space is text", "-one\n-two", "<p>-one<br>-two</p>"],
    ["leading blank lines", "\n\nHi", "<p>Hi</p>"],
  ])("%s", (_name, text, html) => {
    expect(renderAnswer(text)).toBe(html);
  });
});

describe("event stream", () => {
  const stream = ': answer follows\n\ndata: {"delta":"Café "}\n\nevent: ping\ndata: {"delta":"no"}\n\n' +
    'data:{"delta":"🎬 night"}\n\ndata: {"done":true}\n\ndata: {"delta":"unfinished"}';
  const encoded = new TextEncoder().encode(stream);

  function read(chunks: Uint8Array[]): string {
    const reader = new EventStreamReader();
    return chunks.flatMap((c) => reader.push(c)).join("");
  }

  it("reassembles events split at any byte, inside multi-byte characters too", () => {
    for (let cut = 0; cut <= encoded.length; cut++) {
      expect(read([encoded.slice(0, cut), encoded.slice(cut)]), `cut at ${cut}`).toBe("Café 🎬 night");
    }
    expect(read(Array.from(encoded, (b) => Uint8Array.of(b)))).toBe("Café 🎬 night");
  });

  it.each([
    ["a comment", ": hi", ""],
    ["another field", "event: x", ""],
    ["no delta", 'data: {"done":true}', ""],
    ["a non-text delta", 'data: {"delta":5}', ""],
    ["null data", "data: null", ""],
    ["padded", '  data: {"delta":"x"}  ', "x"],
  ])("event with %s", (_name, event, delta) => {
    expect(deltaOf(event)).toBe(delta);
  });

  it("data that is not JSON fails the answer", () => {
    expect(() => new EventStreamReader().push(new TextEncoder().encode("data: {oops\n\n"))).toThrow();
  });
});

describe("report fields", () => {
  const thread = [
    { role: "user" as const, content: "q1" },
    { role: "assistant" as const, content: "a1" },
    { role: "user" as const, content: "q2" },
    { role: "assistant" as const, content: "a2" },
  ];
  it.each([
    [1, "q1"],
    [3, "q2"],
    [0, ""],
  ])("the question before message %i is %j", (index, question) => {
    expect(questionBefore(thread, index)).toBe(question);
  });

  it.each([
    ["https://duskreel.ferrow.app", "duskreel"],
    ["https://127.0.0.1:8443", "127"],
  ])("product id from %s", (base, id) => expect(fallbackAppId(base)).toBe(id));
});

const event = (delta: string) => `data: ${JSON.stringify({ delta })}\n\n`;
const CONTEXT = { title: "Severance", facts: "TV show; year 2022" };
const STARTERS = ["Is it worth watching?", "Who is it for?"];

function mountAsk(routes: Record<string, Route> = {}, product = async () => ({ id: "duskreel", version: "0.2.3" })) {
  const service = fakeService({
    "POST /api/chat": () => ({ chunks: [event("It is **great**"), event(".")] }),
    "POST /api/chat-suggest": () => ({ body: { searches: ["Severance cast"], replies: ["How long is it?"] } }),
    "POST /api/report": () => ({ body: { ok: true } }),
    ...routes,
  });
  const searched: string[] = [];
  const view = render(AskBox, {
    props: {
      base: "https://duskreel.ferrow.app",
      brand: "Duskreel",
      emoji: "🎬",
      context: CONTEXT,
      starters: STARTERS,
      search: (t: string) => searched.push(t),
      product,
      fetch: service.fetch,
    },
  });
  return { service, searched, view };
}

const askButton = () => screen.getByRole("button", { name: "Ask" });
const field = () => screen.getByRole("textbox", { name: "Question" }) as HTMLInputElement;

async function askByTyping(text: string) {
  await fireEvent.input(field(), { target: { value: text } });
  await fireEvent.submit(field().closest("form")!);
}

describe("Ask box", () => {
  it("streams an answer, then offers searches and follow-ups", async () => {
    const { service, searched } = mountAsk();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("🎬 Ask about Severance");
    await fireEvent.click(screen.getByRole("button", { name: "💬 Is it worth watching?" }));
    await screen.findByText("great");
    expect(document.querySelector(".a strong")?.textContent).toBe("great");
    expect(document.querySelector(".u")?.textContent).toBe("Is it worth watching?");
    expect(service.posts("/api/chat")[0].body).toEqual({
      messages: [{ role: "user", content: "Is it worth watching?" }],
      context: CONTEXT,
    });
    await screen.findByRole("button", { name: "🔎 Severance cast" });
    expect(service.posts("/api/chat-suggest")[0].body).toEqual({
      messages: [
        { role: "user", content: "Is it worth watching?" },
        { role: "assistant", content: "It is **great**." },
      ],
      context: CONTEXT,
    });

    await fireEvent.click(screen.getByRole("button", { name: "🔎 Severance cast" }));
    expect(searched).toEqual(["Severance cast"]);

    await fireEvent.click(screen.getByRole("button", { name: "💬 How long is it?" }));
    await waitFor(() => expect(document.querySelectorAll(".a").length).toBe(2));
    await waitFor(() => expect(askButton().textContent?.trim()).toBe("Ask"));
    expect(service.posts("/api/chat")[1].body?.messages).toEqual([
      { role: "user", content: "Is it worth watching?" },
      { role: "assistant", content: "It is **great**." },
      { role: "user", content: "How long is it?" },
    ]);
  });

  it("shows markup from the service as text", async () => {
    mountAsk({ "POST /api/chat": () => ({ chunks: [event('<img src=x onerror="alert(1)"><script>bad()</script>')] }) });
    await askByTyping("hi");
    await waitFor(() => expect(document.querySelector(".a")?.textContent).toContain("<img src=x"));
    expect(document.querySelector(".a img, .a script")).toBeNull();
  });

  it.each<[string, ServiceAnswer, string]>([
    ["the service's error", { status: 429, body: { error: "Too many questions" } }, "Too many questions"],
    ["no error member", { status: 500, body: { other: 1 } }, "HTTP 500"],
    ["a body that is not JSON", { status: 502, text: "<html>bad gateway</html>" }, "HTTP 502"],
    ["a refused connection", { fail: true }, "Failed to fetch"],
    ["a broken event", { chunks: ["data: {nope\n\n"] }, ""],
  ])("a refused answer (%s) takes the question out again", async (_name, answer, message) => {
    mountAsk({ "POST /api/chat": () => answer });
    await askByTyping("Worth it?");
    const error = await screen.findByRole("alert");
    if (message) expect(error.textContent).toBe(message);
    expect(document.querySelector(".thread")).toBeNull();
    expect(screen.getByRole("button", { name: "💬 Who is it for?" })).toBeTruthy();
    expect(field().disabled).toBe(false);
  });

  it("a connection lost half-way keeps the partial answer and the box usable", async () => {
    const { service } = mountAsk({ "POST /api/chat": () => ({ chunks: [event("Half an ans"), 'data: {"del'], dropAfterChunks: true }) });
    await askByTyping("Tell me");
    expect((await screen.findByRole("alert")).textContent).toBe("network error");
    expect(document.querySelector(".a")?.textContent).toBe("Half an ans");
    expect(service.posts("/api/chat-suggest")).toEqual([]);
    expect(field().disabled).toBe(false);
    service.routes["POST /api/chat"] = () => ({ chunks: [event("Fine now")] });
    await askByTyping("Again");
    await screen.findByText("Fine now");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("ignores a second question while an answer streams, and shows the phases", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let finish: () => void = () => {};
    const { service } = mountAsk({
      "POST /api/chat": () => ({ chunks: [], hold: new Promise<void>((r) => (finish = r)) }),
    });
    await askByTyping("First");
    const thinking = () => document.querySelector(".thinking .phase")?.textContent;
    await waitFor(() => expect(thinking()).toBe("Searching for Severance"));
    expect(field().disabled).toBe(true);
    expect(askButton).toThrow(); // the button reads "…" while busy
    await fireEvent.click(screen.getByRole("button", { name: "…" }));
    await fireEvent.submit(field().closest("form")!);
    await vi.advanceTimersByTimeAsync(900);
    expect(thinking()).toBe("Reading results");
    await vi.advanceTimersByTimeAsync(1800);
    expect(thinking()).toBe("Thinking");
    expect(service.posts("/api/chat").length).toBe(1);
    finish();
    await waitFor(() => expect(field().disabled).toBe(false));
  });

  it("reports an answer with the question it replied to", async () => {
    const { service } = mountAsk();
    await askByTyping("Is it scary?");
    await screen.findByText("great");
    await fireEvent.click(await screen.findByRole("button", { name: "⚑ Report" }));
    const form = document.querySelector<HTMLFormElement>(".rform")!;
    expect((within(form).getByRole("combobox", { name: "Reason" }) as HTMLSelectElement).value).toBe("Offensive");
    await fireEvent.change(within(form).getByRole("combobox", { name: "Reason" }), { target: { value: "Inaccurate" } });
    await fireEvent.input(within(form).getByPlaceholderText("Optional note"), { target: { value: "  wrong year  " } });
    await fireEvent.click(within(form).getByRole("button", { name: "Send report" }));
    await screen.findByText("Thanks — we'll review it.");
    expect(service.posts("/api/report")[0].body).toEqual({
      app: "duskreel",
      reason: "Inaccurate",
      note: "wrong year",
      question: "Is it scary?",
      answer: "It is **great**.",
      version: "0.2.3",
    });
    expect(screen.queryByRole("button", { name: "⚑ Report" })).toBeNull();
  });

  it.each<[string, ServiceAnswer, string]>([
    ["refused", { status: 500, body: {} }, "report: HTTP 500"],
    ["unreachable", { fail: true }, "report failed"],
  ])("a %s report is only a warning", async (_name, answer, warning) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { service } = mountAsk({ "POST /api/report": () => answer }, () => Promise.reject("no info"));
    await askByTyping("Q");
    await fireEvent.click(await screen.findByRole("button", { name: "⚑ Report" }));
    await fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Thanks — we'll review it.");
    expect(warn).toHaveBeenCalledWith(warning);
    expect(service.posts("/api/report")[0].body).toMatchObject({ app: "duskreel", version: "", reason: "Offensive", note: "" });
  });

  it("a new title starts a new conversation", async () => {
    const { view } = mountAsk();
    await askByTyping("Q");
    await screen.findByText("great");
    await view.rerender({ context: { title: "Dune", facts: "Movie" }, starters: ["Ending explained (spoiler-free)"] });
    expect(document.querySelector(".thread")).toBeNull();
    expect(screen.getByRole("button", { name: "💬 Ending explained (spoiler-free)" })).toBeTruthy();
    expect(field().placeholder).toBe("Ask anything about Dune…");
  });

  it("Web results searches the field's text, or the title when it is empty", async () => {
    const { searched } = mountAsk();
    const web = screen.getByRole("button", { name: "Web results" });
    expect(web.title).toBe("Bing web results, inside Duskreel");
    await fireEvent.click(web);
    await fireEvent.input(field(), { target: { value: "  cast list " } });
    await fireEvent.click(web);
    expect(searched).toEqual(["Severance", "cast list"]);
  });
});
