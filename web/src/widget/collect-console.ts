// Console calls, formatted and redacted; console.error is also a captured failure.

import { guard, type Hub } from "./collect-hub";
import { formatArgs } from "./format";
import { redactText } from "./redact";

const CONSOLE_LEVELS = ["log", "info", "warn", "error", "debug"] as const;

export function collectConsole(h: Hub): void {
  for (const level of CONSOLE_LEVELS) {
    h.wrap(console, level, (orig) =>
      function (this: unknown, ...args: unknown[]) {
        const result = orig.apply(this, args);
        if (!h.paused)
          guard(() => {
            // The widget's own messages.
            if (typeof args[0] === "string" && args[0].startsWith("[Talvenor]")) return;
            const text = redactText(formatArgs(args, 2000));
            h.push("console", { t: Date.now(), level, text });
            if (level === "error") h.tell("console", { t: Date.now(), message: text });
          });
        return result;
      },
    );
  }
}
