// The requests the first view waits for go out as the script starts, before
// the rest of the application is evaluated and mounted: main.ts imports this
// module first, so it runs first. The views take the answers when they need
// them; anything not taken is left to the browser.
import { api } from "./api";
import { parseHash } from "./route.svelte";
import { askFirstPage } from "./inbox_first_page";
import type { AuthStatus } from "./types";

let status: Promise<AuthStatus> | null = api.get<AuthStatus>("/auth/status");
status.catch(() => {}); // shown by the application once it takes the answer

const start = parseHash(window.location.hash);
let firstView: Promise<unknown> | null = askFirstPage(start.name, start.params, start.query);

// The sign-in status asked for at the start, once; later calls ask again.
export function takeStatus(): Promise<AuthStatus> {
  const s = status;
  status = null;
  return s ?? api.get<AuthStatus>("/auth/status");
}

// Settles once the first view's own data has come, or after `limit` ms, once.
// The frame waits for it, so that the frame and the view are built and laid
// out in one go rather than the frame first and the view a moment later.
export function firstViewData(limit: number): Promise<void> {
  const wait = firstView;
  firstView = null;
  if (!wait) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limit);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    wait.then(done, done);
  });
}
