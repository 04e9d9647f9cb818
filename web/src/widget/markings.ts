// The markings a reporter drew on the screenshot, as the form keeps them until sending.

import type { MarkingsDoc, Shape } from "./editor";

export interface Markings {
  // What the editor draws on: the capture's picture, or its file.
  base: Blob | HTMLCanvasElement;
  // The unmarked screenshot's file (null: it failed).
  file: Promise<Blob | null>;
  shapes: Shape[];
  vector: MarkingsDoc | null;
  preview: string;
}
