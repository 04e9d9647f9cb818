// What the visitor does as steps: clicks, form submits, and window resizes
// (the size once it has settled).

import { guard, type Hub } from "./collect-hub";
import { describeTarget } from "./describe";

export function collectActions(h: Hub): void {
  const describe = describeTarget(h.opts.isWidget);
  for (const type of ["click", "submit"] as const)
    h.listen(
      document,
      type,
      (e) => {
        const step = describe[type](e);
        if (step) h.push("steps", { t: Date.now(), type, ...step });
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
