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
const SVG_URL_HEAD = "data:image/svg+xml;charset=utf-8,";
const urlEscape = (text: string) => text.replace(/[%#\s"?]/g, encodeURIComponent);
const svgURL = (xml: string) => SVG_URL_HEAD + urlEscape(xml);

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

// The picture's text is made all ASCII before it is decoded: the browser
// keeps a text in one byte per character only while every character fits,
// and one character past Latin-1 anywhere in the page's text doubled every
// step of the decode over all of it, the font data included. Characters past
// ASCII become character references (inside CDATA, where a reference would
// be read as text, they stay as they are).
const asciiRefs = (xml: string) =>
  xml.replace(/<!\[CDATA\[[\s\S]*?\]\]>|[^\x00-\x7f]/gu, (m) => {
    if (m.length > 2) return m;
    const cp = m.codePointAt(0)!;
    // XML has no lone surrogates nor U+FFFE/U+FFFF; they would fail the picture.
    return `&#${(cp >= 0xd800 && cp <= 0xdfff) || cp === 0xfffe || cp === 0xffff ? 0xfffd : cp};`;
  });

// The faces are put into the text after serialising: they are most of its
// bytes, which the serialiser and the escaping would otherwise walk.
// encodeURIComponent gives a string of one byte per character even where
// its input had two.
const FONTS_AT = "/*tvn-fonts*/";
function pictureURL(svg: SVGElement, faces: string[]): string {
  if (!faces.length) return SVG_URL_HEAD + encodeURIComponent(asciiRefs(new XMLSerializer().serializeToString(svg)));
  const style = svg.ownerDocument.createElementNS("http://www.w3.org/2000/svg", "style");
  style.textContent = FONTS_AT;
  svg.insertBefore(style, svg.firstChild);
  const xml = asciiRefs(new XMLSerializer().serializeToString(svg));
  const at = xml.indexOf(FONTS_AT);
  const fonts = urlEscape(asciiRefs(escapeXml(faces.join("\n"))));
  const after = xml.slice(at + FONTS_AT.length);
  return SVG_URL_HEAD + encodeURIComponent(xml.slice(0, at)) + fonts + encodeURIComponent(after);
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
  const url = pictureURL(svg, faces);
  // The decode, one task the page cannot split, gets a task of its own.
  await pause();
  const img = await decode(url);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(area.w * o.scale));
  canvas.height = Math.max(1, Math.round(area.h * o.scale));
  const ctx = canvas.getContext("2d")!;
  ctx.fillStyle = o.background;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas;
}
