// The page load and every navigation inside the page (history calls, back
// and forward, hash changes) as steps.

import { guard, type Hub } from "./collect-hub";
import { redactURL } from "./redact";

export function collectNavigation(h: Hub): void {
  h.push("steps", { t: Date.now(), type: "load", url: redactURL(location.href) });

  const navigated = (how: string) => {
    h.push("steps", { t: Date.now(), type: "navigate", how, url: redactURL(location.href) });
    guard(() => h.opts.onNavigate());
  };
  for (const [name, how] of [
    ["pushState", "push"],
    ["replaceState", "replace"],
  ] as const) {
    h.wrap(history, name, (orig) =>
      function (this: unknown) {
        const result = orig.apply(this, arguments);
        if (!h.paused) guard(() => navigated(how));
        return result;
      },
    );
  }
  h.listen(window, "popstate", () => navigated("pop"), false);
  h.listen(window, "hashchange", () => navigated("hash"), false);
}
