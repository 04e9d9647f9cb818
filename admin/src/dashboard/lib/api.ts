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

async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { "X-TVN-CSRF": "1" };
  const init: RequestInit = { method, headers, credentials: "same-origin" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch("/api/v1" + path, init);
  if (res.status === 204) return null as T;
  let data: unknown = null;
  try {
    data = await res.json();
  } catch {
    data = null; // not JSON, e.g. a proxy's error page
  }
  const errBody = isObject(data) ? (data as ApiErrorBody) : null;
  if (res.status === 401 && errBody?.code === "auth.sessionRequired") session.expired();
  if (res.status < 200 || res.status > 299) {
    const message = typeof errBody?.error === "string" && errBody.error ? errBody.error : res.statusText || String(res.status);
    throw new ApiError(message, res.status, errBody);
  }
  return data as T;
}

function isObject(v: unknown): boolean {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export const api = {
  get: <T = unknown>(path: string) => call<T>("GET", path),
  del: <T = unknown>(path: string) => call<T>("DELETE", path),
  // Every POST carries a JSON body, at least "{}".
  post: <T = unknown>(path: string, body: unknown = {}) => call<T>("POST", path, body),
  put: <T = unknown>(path: string, body?: unknown) => call<T>("PUT", path, body),
  patch: <T = unknown>(path: string, body?: unknown) => call<T>("PATCH", path, body),
};
