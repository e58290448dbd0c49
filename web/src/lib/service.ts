// The page's own requests to the service (extension link, conversation, reports).
// They bypass the native cache on purpose: these answers are never stored.

export type FetchFn = typeof fetch;

export interface Service {
  /** The service base, e.g. "https://duskreel.ferrow.app" (no trailing slash). */
  base: string;
  get(path: string): Promise<Response>;
  /** POSTs `body` as JSON. */
  post(path: string, body: unknown, signal?: AbortSignal): Promise<Response>;
}

export function createService(base: string, fetchFn: FetchFn = (...args) => fetch(...args)): Service {
  const request = (path: string, init: RequestInit) =>
    // No cookies: the service knows the app only by what the body says.
    fetchFn(base + path, { credentials: "omit", cache: "no-store", ...init });
  return {
    base,
    get: (path) => request(path, { method: "GET" }),
    post: (path, body, signal) =>
      request(path, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
        signal,
      }),
  };
}

export const isSuccess = (res: Response) => res.status >= 200 && res.status < 300;

/** The body as JSON, or null when it is empty or not JSON. */
export async function readJson(res: Response): Promise<unknown> {
  try {
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

/** A JSON object's members, or an empty record for anything else. */
export function asRecord(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** The base without its scheme prefix, as the pages show it. */
export function hostOf(base: string): string {
  return base.replace(/^https?:\/\//, "").replace(/\/+$/, "");
}

/** A failure as one line of text for the page to show. */
export function failureMessage(err: unknown): string {
  if (err instanceof Error) return err.message || err.name;
  if (typeof err === "string") return err;
  return String(err);
}
