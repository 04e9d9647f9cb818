// Sending the report form: the fields' checks, the send button's states, the
// recording packed when included, and a failure's message in the form.

import { draftOf, showProblems, type ReportFields } from "./form-fields";
import type { Lang } from "./i18n";
import { packEvents, REPORT_REPLAY_BYTES } from "./replay";
import type { Widget } from "./state";
import { sendReport } from "./submit";

export interface SendParts {
  send: HTMLButtonElement;
  sendError: HTMLElement;
}

export async function sendForm(
  w: Widget,
  f: ReportFields,
  parts: SendParts,
  lang: Lang,
  tx: (key: string, vars?: Record<string, string | number>) => string,
  max: number,
  onSent: () => void,
): Promise<void> {
  if (w.sending) return;
  if (showProblems(f, tx, max)) return;
  const [name, email, comment] = f.inputs.map((input) => input.value.trim());
  const { send, sendError } = parts;
  send.disabled = true;
  send.textContent = tx("sending");
  sendError.textContent = "";
  w.sending = true;
  const result = await sendReport(w, {
    kind: draftOf(f).kind,
    name,
    email,
    comment,
    lang,
    replay: f.replay && f.replay.checked ? await packEvents(w.replayEvents || [], REPORT_REPLAY_BYTES) : null,
  });
  w.sending = false;
  if (result.ok) {
    w.local.setJSON("tvn-tester", { name, email });
    onSent();
    return;
  }
  send.disabled = false;
  send.textContent = tx("retry");
  sendError.textContent =
    result.code === "report.tooMany"
      ? tx("errorTooMany")
      : result.code === "report.screenshotTooLarge"
        ? tx("errorTooLarge")
        : tx("errorGeneric");
}
