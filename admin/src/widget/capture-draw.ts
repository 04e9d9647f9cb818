// Turns the renderer's SVG into pixels. The browser decodes an SVG image in
// one task on the page's thread, fonts included; each embedded font is first
// decoded on its own, in a tiny picture of its own, so that the big picture
// finds it in the browser's cache and the page gets a turn in between.
// (A picture from a blob: address taints the canvas, and createImageBitmap
// takes no SVG: a data: address it is.)

import { pause, type Rect } from "./capture-plan";

export interface DrawOptions {
  scale: number;
  background: string;
}

const escapeXml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
// Only what a data address cannot hold as it is gets escaped: most of the
// text is base64 font data, which would otherwise grow by a third.
const svgURL = (xml: string) => "data:image/svg+xml;charset=utf-8," + xml.replace(/[%#\s"?]/g, encodeURIComponent);

async function decode(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  await img.decode();
  return img;
}

// A face is used by a line of text in it; the characters are the first few
// of its unicode range, which the font then has.
async function warm(face: string): Promise<HTMLImageElement | null> {
  const family = /font-family\s*:\s*([^;]+);/.exec(face)?.[1] ?? "";
  const weight = /font-weight\s*:\s*([^;]+);/.exec(face)?.[1] ?? "normal";
  const style = /font-style\s*:\s*([^;]+);/.exec(face)?.[1] ?? "normal";
  const range = /unicode-range\s*:\s*U\+([0-9a-f?]+)/i.exec(face)?.[1];
  const from = range ? parseInt(range.replace(/\?/g, "0"), 16) : 0x61;
  const text = escapeXml(String.fromCodePoint(...[0, 1, 2].map((i) => Math.max(from, 0x20) + i)));
  const xml =
    `<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><foreignObject width="8" height="8">` +
    `<div xmlns="http://www.w3.org/1999/xhtml"><style>${escapeXml(face)}</style>` +
    `<span style="${escapeXml(`font-family:${family};font-weight:${weight};font-style:${style}`)}">${text}</span></div></foreignObject></svg>`;
  try {
    return await decode(svgURL(xml));
  } catch {
    return null; // the big picture decodes it then
  }
}

// The faces are put into the text after serialising: they are most of its
// bytes, which the serialiser would otherwise walk for characters to escape.
const FONTS_AT = "/*tvn-fonts*/";
function serialise(svg: SVGElement, faces: string[]): string {
  if (!faces.length) return new XMLSerializer().serializeToString(svg);
  const style = svg.ownerDocument.createElementNS("http://www.w3.org/2000/svg", "style");
  style.textContent = FONTS_AT;
  svg.insertBefore(style, svg.firstChild);
  const xml = new XMLSerializer().serializeToString(svg);
  const at = xml.indexOf(FONTS_AT);
  return xml.slice(0, at) + escapeXml(faces.join("\n")) + xml.slice(at + FONTS_AT.length);
}

// Decodes the faces one by one, with a turn for the page between them (the
// browser handles images loaded together in one task). The small pictures
// are to be held until the big one is decoded: the browser keeps a decoded
// font only while something uses it.
export async function warmFaces(faces: string[]): Promise<HTMLImageElement[]> {
  const held: HTMLImageElement[] = [];
  for (const face of faces) {
    const img = await warm(face);
    if (img) held.push(img);
    await pause();
  }
  return held;
}

export async function draw(svg: SVGElement, faces: string[], area: Rect, o: DrawOptions): Promise<HTMLCanvasElement> {
  const xml = serialise(svg, faces);
  await pause();
  const img = await decode(svgURL(xml));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.floor(area.w * o.scale));
  canvas.height = Math.max(1, Math.floor(area.h * o.scale));
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = o.background;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas;
}
