// The one way the dashboard talks to the server: JSON under /api/v1 of its own
// origin, with the CSRF header on every request.

export class ApiError extends Error {
  readonly status: number;
  readonly data: ApiErrorBody | null;
  constructor(message: string, status: number, data: ApiErrorBody | null) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.data = data;
  }
}

export interface ApiErrorBody {
  code?: string;
  error?: string;
  params?: Record<string, unknown>;
}

// The navigation frame installs `expired`; the client calls it when the server
// says the session is over.
export const session: { expired: () => void } = { expired: () => {} };

function send(method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
  const headers: Record<string, string> = { "X-TVN-CSRF": "1" };
  const init: RequestInit = { method, headers, credentials: "same-origin", signal };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  return fetch("/api/v1" + path, init);
}

async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
  const res = await send(method, path, body);
  if (res.status === 204) return null as T;
  let data: unknown = null;
  try {
    data = await res.json();
  } catch {
    data = null; // not JSON, e.g. a proxy's error page
  }
  check(res, data);
  return data as T;
}

// Throws the ApiError of a failed answer, whose body was read as data.
function check(res: Response, data: unknown): void {
  const errBody = isObject(data) ? (data as ApiErrorBody) : null;
  if (res.status === 401 && errBody?.code === "auth.sessionRequired") session.expired();
  if (res.status < 200 || res.status > 299) {
    const message = typeof errBody?.error === "string" && errBody.error ? errBody.error : res.statusText || String(res.status);
    throw new ApiError(message, res.status, errBody);
  }
}

// A GET whose body is read as it arrives (a long recording), as text.
async function getText(path: string, signal?: AbortSignal): Promise<ReadableStream<string>> {
  const res = await send("GET", path, undefined, signal);
  if (res.status < 200 || res.status > 299 || !res.body) {
    check(res, await res.json().catch(() => null));
    throw new ApiError(res.statusText || String(res.status), res.status, null);
  }
  return res.body.pipeThrough(new TextDecoderStream());
}

function isObject(v: unknown): boolean {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export const api = {
  get: <T = unknown>(path: string) => call<T>("GET", path),
  getText,
  del: <T = unknown>(path: string) => call<T>("DELETE", path),
  // Every POST carries a JSON body, at least "{}".
  post: <T = unknown>(path: string, body: unknown = {}) => call<T>("POST", path, body),
  put: <T = unknown>(path: string, body?: unknown) => call<T>("PUT", path, body),
  patch: <T = unknown>(path: string, body?: unknown) => call<T>("PATCH", path, body),
};
