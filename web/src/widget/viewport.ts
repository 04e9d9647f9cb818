// The part of the page the tester sees, in the page's client coordinates.
// The root's client box is that only in standards mode and at zoom 1: in
// quirks mode it is the whole document, and a phone that zooms a page out
// (no viewport tag, wide content) shows more than the 980 px layout width.
// Client coordinates count from the layout viewport, which a phone widens to
// a page's content wider than the screen even at zoom 1: the tester's screen
// is the visual viewport, moved over it by panning.
export interface ViewRect {
  x: number;
  y: number;
  w: number;
  h: number;
  // CSS px per screen px: below 1 when the page is zoomed out.
  zoom: number;
}

export function visibleViewport(): ViewRect {
  const root = document.documentElement;
  const standards = document.compatMode === "CSS1Compat";
  const vv = window.visualViewport;
  const zoom = vv && vv.scale > 0 ? vv.scale : 1;
  if (standards && Math.abs(zoom - 1) < 0.01)
    return { x: vv ? vv.offsetLeft : 0, y: vv ? vv.offsetTop : 0, w: root.clientWidth, h: root.clientHeight, zoom: 1 };
  if (vv) return { x: vv.offsetLeft, y: vv.offsetTop, w: vv.width, h: vv.height, zoom };
  return { x: 0, y: 0, w: window.innerWidth, h: window.innerHeight, zoom: 1 };
}
