// The screenshot in the report form: its preview (with the markings drawn
// in) and the links to mark it, take it again or remove it; without one, a
// link to take one after all.

import { el, link } from "./dialog";
import type { Markings } from "./markings";
import type { Widget } from "./state";

export interface ShotActions {
  // Absent when the project has no markings editor.
  mark?: () => void;
  retake(): void;
  remove(): void;
}

export function shotPart(w: Widget, tx: (key: string) => string, failed: boolean, act: ShotActions): HTMLElement[] {
  const a = w.ann as Markings | null;
  if (w.shot) {
    const img = el("img", { class: "shot", alt: tx("preview"), src: a && a.preview ? a.preview : w.shotURL });
    const links = el("div", { class: "links" });
    if (act.mark) links.append(link(tx("annotate.mark"), act.mark));
    links.append(link(tx("retake"), act.retake), link(tx("removeShot"), act.remove));
    return [el("figure", { class: "preview" }, img, links), el("p", { class: "note", text: tx("shotHint") })];
  }
  return failed ? [] : [el("div", { class: "links" }, link(tx("retake"), act.retake))];
}
