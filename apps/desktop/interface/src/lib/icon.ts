// The product icon's rules: the monogram's letter and hue, and how far a
// picture may be enlarged to fill its tile.
import { cleanName } from "./outside";

/** Start at 7; for each UTF-16 code unit, hue = (hue × 31 + code) mod 360. */
export function monogramHue(name: string): number {
  let hue = 7;
  for (let i = 0; i < name.length; i++) hue = (hue * 31 + name.charCodeAt(i)) % 360;
  return hue;
}

/** The name's first character in capitals, "?" for an empty name. */
export function monogramLetter(name: string): string {
  // A control character or direction mark is no letter to draw: the first visible character is.
  const first = [...cleanName(name)][0];
  return first ? first.toUpperCase() : "?";
}

export function monogramColours(name: string, dark: boolean): { background: string; text: string } {
  const h = monogramHue(name);
  return dark
    ? { background: `hsl(${h} 22% 22%)`, text: `hsl(${h} 40% 82%)` }
    : { background: `hsl(${h} 38% 88%)`, text: `hsl(${h} 45% 24%)` };
}

export const canvasSize = 128;
export const scaleCap = 1.35;

/** The box of visible pixels on the canvas, edges exclusive on the right and bottom. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The box of the pixels whose opacity is above 128, or null when none is. */
export function opaqueBox(alpha: (x: number, y: number) => number, size = canvasSize): Box | null {
  let box: Box | null = null;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      if (alpha(x, y) <= 128) continue;
      if (!box) box = { left: x, top: y, right: x + 1, bottom: y + 1 };
      else {
        box.left = Math.min(box.left, x);
        box.top = Math.min(box.top, y);
        box.right = Math.max(box.right, x + 1);
        box.bottom = Math.max(box.bottom, y + 1);
      }
    }
  }
  return box;
}

/**
 * The scale to draw at: half the canvas over the largest distance from the
 * centre to the box's edges, when there is a box and that is at most 1.35;
 * else 1.
 */
export function iconScale(box: Box | null, size = canvasSize): number {
  if (!box) return 1;
  const c = size / 2;
  const reach = Math.max(c - box.left, box.right - c, c - box.top, box.bottom - c);
  if (reach <= 0) return 1;
  const scale = c / reach;
  return scale <= scaleCap ? scale : 1;
}
