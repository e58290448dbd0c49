// What a report of an answer carries.
import { hostOf } from "../service";

export const REPORT_REASONS = ["Offensive", "Inaccurate", "Unsafe", "Other"] as const;
export type ReportReason = (typeof REPORT_REASONS)[number];
export const NOTE_MAX = 500;

export interface Message {
  role: "user" | "assistant";
  content: string;
}

export interface ReportBody {
  app: string;
  reason: string;
  note: string;
  question: string;
  answer: string;
  version: string;
}

/** The product id when the app cannot say: the first label of the service host. */
export function fallbackAppId(base: string): string {
  return hostOf(base).split(".")[0];
}

/** The question an answer replied to: the last user message before it. */
export function questionBefore(thread: readonly Message[], index: number): string {
  for (let i = Math.min(index, thread.length) - 1; i >= 0; i--) {
    if (thread[i].role === "user") return thread[i].content;
  }
  return "";
}

export function reportBody(
  product: { id: string; version: string },
  thread: readonly Message[],
  index: number,
  reason: string,
  note: string,
): ReportBody {
  return {
    app: product.id,
    reason,
    note: note.trim().slice(0, NOTE_MAX),
    question: questionBefore(thread, index),
    answer: thread[index]?.content ?? "",
    version: product.version,
  };
}
