// How the recorded page sits in the player: scaled to the player's width and
// the given height, at most 1.5 times, centred.
export interface StageFit {
  scale: number;
  left: number;
  height: number;
}

export function fitStage(width: number, maxHeight: number, page: { w: number; h: number }): StageFit {
  const scale = Math.min(width / page.w, maxHeight / page.h, 1.5);
  return {
    scale,
    left: Math.max(0, (width - page.w * scale) / 2),
    height: Math.ceil(page.h * scale),
  };
}
