// Hash routing: the location hash is the single source of the current page.

export interface RouteState {
  name: string;
  params: string[];
  query: Record<string, string>;
}

class Route {
  name = $state("feedback");
  params = $state<string[]>([]);
  query = $state<Record<string, string>>({});
}

export const route = new Route();

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment; // malformed percent-encoding: keep the segment as written
  }
}

export function parseHash(hash: string): RouteState {
  let rest = hash.startsWith("#") ? hash.slice(1) : hash;
  if (rest.startsWith("/")) rest = rest.slice(1);
  const mark = rest.indexOf("?");
  const path = mark < 0 ? rest : rest.slice(0, mark);
  const search = mark < 0 ? "" : rest.slice(mark + 1);
  const segments = path
    .split("/")
    .filter((s) => s !== "")
    .map(decodeSegment);
  const query: Record<string, string> = {};
  for (const [k, v] of new URLSearchParams(search)) query[k] = v; // the last value of a key wins
  return { name: segments[0] ?? "feedback", params: segments.slice(1), query };
}

type QueryValue = string | number | boolean | null | undefined;
type Part = string | number | null | undefined;

export function routeHref(parts: Part[], query?: Record<string, QueryValue>): string {
  const path = parts
    .filter((p) => p !== null && p !== undefined && p !== "")
    .map((p) => encodeURIComponent(String(p)))
    .join("/");
  let href = "#/" + path;
  if (query) {
    const search = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) {
      if (v === null || v === undefined || v === "" || v === false) continue;
      search.append(k, String(v));
    }
    const text = search.toString();
    if (text) href += "?" + text;
  }
  return href;
}

function apply(state: RouteState): void {
  route.name = state.name;
  route.params = state.params;
  route.query = state.query;
}

export function syncRoute(): void {
  apply(parseHash(window.location.hash));
}

export function goTo(...parts: Part[]): void {
  window.location.hash = routeHref(parts);
}

export function navigate(parts: Part[], query?: Record<string, QueryValue>, replace = false): void {
  const href = routeHref(parts, query);
  if (replace) {
    const url = new URL(window.location.href);
    url.hash = href;
    window.history.replaceState(window.history.state, "", url);
    apply(parseHash(href));
    return;
  }
  window.location.hash = href;
}

export function startRouting(): void {
  syncRoute();
  window.addEventListener("hashchange", syncRoute);
}
