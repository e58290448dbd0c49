// One conversation about one title: asking, streaming the answer in, the
// follow-up suggestions and reports.
import { SvelteSet } from "svelte/reactivity";
import { asRecord, failureMessage, isSuccess, readJson, type Service } from "../service";
import { fallbackAppId, reportBody, type Message, type ReportReason } from "./report";
import { readDeltas } from "./stream";

export const PHASES = ["Searching", "Reading results", "Thinking"] as const;
export const PHASE_STEP_MS = 900;

export interface AskContext {
  title: string;
  facts: string;
}

export interface Suggestions {
  searches: string[];
  replies: string[];
}

export interface SessionDeps {
  service: Service;
  context: () => AskContext;
  /** The product id and version for reports. */
  product: () => Promise<{ id: string; version: string }>;
  /** Called after the thread grew, so the view can follow it. */
  onGrow?: () => void;
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

export function readSuggestions(value: unknown): Suggestions {
  const v = asRecord(value);
  return { searches: texts(v.searches), replies: texts(v.replies) };
}

class AnswerRefused extends Error {}

export class AskSession {
  thread = $state<Message[]>([]);
  input = $state("");
  busy = $state(false);
  error = $state("");
  suggestions = $state<Suggestions | null>(null);
  phase = $state(0);
  reportTarget = $state<number | null>(null);
  reportReason = $state<ReportReason>("Offensive");
  reportNote = $state("");
  sending = $state(false);
  readonly reported = new SvelteSet<number>();

  #deps: SessionDeps;
  #phaseTimer: ReturnType<typeof setInterval> | undefined;
  // Bumped by every new conversation; work of an older one is dropped.
  #generation = 0;
  #abort: AbortController | null = null;

  constructor(deps: SessionDeps) {
    this.#deps = deps;
  }

  async ask(question: string): Promise<void> {
    const q = question.trim();
    if (!q || this.busy) return;
    const generation = this.#generation;
    const current = () => generation === this.#generation;
    const context = { ...this.#deps.context() };
    this.input = "";
    this.error = "";
    this.suggestions = null;
    this.busy = true;
    this.thread.push({ role: "user", content: q }, { role: "assistant", content: "" });
    const answer = this.thread.length - 1;
    this.#startPhases();
    this.#deps.onGrow?.();
    const abort = (this.#abort = new AbortController());
    try {
      const messages = this.thread.slice(0, answer).map((m) => ({ ...m }));
      const res = await this.#deps.service.post("/api/chat", { messages, context }, abort.signal);
      if (!isSuccess(res)) {
        const body = asRecord(await readJson(res));
        throw new AnswerRefused(typeof body.error === "string" && body.error ? body.error : `HTTP ${res.status}`);
      }
      if (!res.body) throw new Error("empty answer");
      await readDeltas(res.body, (delta) => {
        if (!current()) return;
        this.#stopPhases();
        this.thread[answer].content += delta;
        this.#deps.onGrow?.();
      });
      if (current()) this.#suggest(context);
    } catch (err) {
      if (!current()) return;
      this.error = failureMessage(err);
      if (this.thread[answer]?.content === "") this.thread.splice(answer - 1, 2);
    } finally {
      if (current()) {
        this.#stopPhases();
        this.busy = false;
        this.#abort = null;
      }
    }
  }

  /** A new conversation: what was asked, suggested and reported is gone; an answer under way is dropped. */
  clear(): void {
    this.#generation++;
    this.#abort?.abort();
    this.#abort = null;
    this.#stopPhases();
    this.busy = false;
    this.thread = [];
    this.suggestions = null;
    this.error = "";
    this.reportTarget = null;
    this.reported.clear();
  }

  openReport(index: number): void {
    this.reportTarget = index;
    this.reportReason = "Offensive";
    this.reportNote = "";
  }

  cancelReport(): void {
    this.reportTarget = null;
  }

  async sendReport(): Promise<void> {
    const index = this.reportTarget;
    if (index === null || this.sending) return;
    const generation = this.#generation;
    this.sending = true;
    const product = await this.#deps.product().then(
      (p) => ({ id: p.id, version: p.version }),
      () => ({ id: fallbackAppId(this.#deps.service.base), version: "" }),
    );
    const body = reportBody(product, this.thread, index, this.reportReason, this.reportNote);
    try {
      const res = await this.#deps.service.post("/api/report", body);
      if (!isSuccess(res)) console.warn(`report: HTTP ${res.status}`);
    } catch {
      console.warn("report failed");
    }
    if (generation === this.#generation) {
      this.reported.add(index);
      this.reportTarget = null;
      this.reportNote = "";
    }
    this.sending = false;
  }

  #suggest(context: AskContext): void {
    const generation = this.#generation;
    const messages = this.thread.map((m) => ({ ...m }));
    this.#deps.service
      .post("/api/chat-suggest", { messages, context })
      .then(async (res) => {
        if (!isSuccess(res)) return;
        const suggestions = readSuggestions(await readJson(res));
        if (generation !== this.#generation) return;
        this.suggestions = suggestions;
        this.#deps.onGrow?.();
      })
      .catch(() => {
        // suggestions are a bonus; the answer stands without them
      });
  }

  #startPhases(): void {
    this.#stopPhases();
    this.phase = 0;
    this.#phaseTimer = setInterval(() => {
      if (this.phase < PHASES.length - 1) this.phase++;
      else this.#stopPhases();
    }, PHASE_STEP_MS);
  }

  #stopPhases(): void {
    clearInterval(this.#phaseTimer);
    this.#phaseTimer = undefined;
  }
}
