// What the visitor does as steps: clicks, form submits, and window resizes
// (the size once it has settled).

import { guard, type Hub } from "./collect-hub";
import { describeTarget } from "./describe";

export function collectActions(h: Hub): void {
  const describe = describeTarget(h.opts.isWidget);
  h.listen(
    document,
    "click",
    (e) => {
      const step = describe.click(e);
      if (step) h.push("steps", { t: Date.now(), type: "click", ...step });
    },
    true,
  );
  h.listen(
    document,
    "submit",
    (e) => {
      const step = describe.submit(e);
      if (step) h.push("steps", { t: Date.now(), type: "submit", ...step });
    },
    true,
  );
  let resizeTimer: ReturnType<typeof setTimeout> | undefined;
  h.listen(
    window,
    "resize",
    () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(
        () =>
          guard(() => {
            if (h.paused) return;
            const root = document.documentElement;
            h.push("steps", { t: Date.now(), type: "resize", width: root.clientWidth, height: root.clientHeight });
          }),
        400,
      );
    },
    false,
  );
  h.undo.push(() => clearTimeout(resizeTimer));
}
