// Talks to the widget's server: no cookies, CORS mode.

export async function getJSON<T>(url: string): Promise<T> {
  const res = await fetch(url, { method: "GET", credentials: "omit", mode: "cors" });
  if (!res.ok) throw new Error("status " + res.status);
  return (await res.json()) as T;
}
