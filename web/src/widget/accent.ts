// The launcher's accent: which configured colours apply and the text and link
// colours that read on them. The dashboard's button preview uses the same rule.

export const HEX_COLOR = /^#[0-9a-f]{6}$/i;

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
  return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

const luminance = (color: string) =>
  0.2126 * channel(color.slice(1, 3)) + 0.7152 * channel(color.slice(3, 5)) + 0.0722 * channel(color.slice(5, 7));

// Text colour that reads on the given accent (relative luminance as for contrast ratios).
export function onAccent(color: string): string {
  return luminance(color) > 0.4 ? "#14161d" : "#ffffff";
}

// Links in the accent colour on the white panel need 4.5:1, that is a
// luminance of at most 1.05 / 4.5 - 0.05; a lighter accent gives dark links.
export function linkColor(color: string): string {
  return luminance(color) > 1.05 / 4.5 - 0.05 ? "#14161d" : color;
}
