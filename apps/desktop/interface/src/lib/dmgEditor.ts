// The disk-image layout editor's rules without a view: background choices,
// the Retina name, the stage's scale and the changes that keep both icons
// inside the window.
import { said, type Part } from "./outside";
import { fileName } from "./packageTab";
import { keepInside, previewScale } from "./rules";
import type { DmgBackground, DmgLayout, Pair } from "./types";

export interface DmgTemplate {
  id: string;
  name: string;
  description?: string;
  preview?: string | null;
}

export type BackgroundKind = DmgBackground["kind"];

export const defaultColour = "#F3EFE6";
export const fallbackTemplate = "clean-light";

export const pictureExtensions = ["png", "jpg", "jpeg", "tif", "tiff"];

export function retinaName(path: string): Part[] {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  const wanted = dot > 0 ? `${name.slice(0, dot)}@2x${name.slice(dot)}` : `${name}@2x`;
  return said`For Retina, add ${wanted} beside it.`;
}

/** The background a radio button sets; a picture is chosen by the caller. */
export function backgroundChoice(kind: BackgroundKind, lastTemplate: string | null, templates: DmgTemplate[]): DmgBackground {
  if (kind === "template") return { kind, value: lastTemplate ?? templates[0]?.id ?? fallbackTemplate };
  if (kind === "color") return { kind, value: defaultColour };
  if (kind === "none") return { kind };
  return { kind, value: "" };
}

/** The scale of the mock window in a stage of this width (its border takes 2 pixels). */
export function stageScale(stageWidth: number, windowWidth: number): number {
  return previewScale(stageWidth - 2, windowWidth);
}

/** Layout points as screen pixels, to 1/100 pixel. */
export function px(points: number, scale: number): number {
  return Math.round(points * scale * 100) / 100;
}

/** The layout with both icons held inside its window. */
export function inside(layout: DmgLayout): DmgLayout {
  const app = keepInside(layout.app_pos, layout);
  const apps = keepInside(layout.applications_pos, layout);
  const same = (a: Pair, b: Pair) => a[0] === b[0] && a[1] === b[1];
  if (same(app, layout.app_pos) && same(apps, layout.applications_pos)) return layout;
  return { ...layout, app_pos: app, applications_pos: apps };
}

export type Item = "app" | "applications";

export function posKey(item: Item): "app_pos" | "applications_pos" {
  return item === "app" ? "app_pos" : "applications_pos";
}

const nudges: Record<string, Pair> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/** Where an arrow key moves an icon (1 point, 10 with Shift), or null for another key. */
export function nudge(pos: Pair, key: string, shift: boolean): Pair | null {
  const d = nudges[key];
  if (!d) return null;
  const step = shift ? 10 : 1;
  return [pos[0] + d[0] * step, pos[1] + d[1] * step];
}

/** A window size field's new value: any number, else the current value back. */
export function sizeValue(text: string, current: number): number {
  const t = text.trim();
  if (t === "") return current;
  const n = Number(t);
  return Number.isFinite(n) ? Math.round(n) : current;
}

export function caption(layout: Pick<DmgLayout, "window">, scale: number): string {
  const [w, h] = layout.window;
  const shown = scale < 1 ? `, shown at ${Math.round(scale * 100)}%` : "";
  return `Drag the icons into place. Arrow keys nudge. ${w} x ${h} pt${shown}.`;
}

/** A colour the picker and the mock can show: a valid 7-character colour, else white. */
export function pickerColour(text: string | undefined): string {
  const t = (text ?? "").trim();
  return /^#[0-9a-fA-F]{6}$/.test(t) ? t : "#ffffff";
}

/** The mock's colour: a valid colour (3 or 6 digits), else white. */
export function canvasColour(background: DmgBackground): string {
  const t = (background.value ?? "").trim();
  return background.kind === "color" && /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(t) ? t : "#ffffff";
}

/** What a preview depends on; the preview is asked again only when this changes. */
export function previewKey(layout: DmgLayout): string | null {
  if (layout.background.kind !== "template" && layout.background.kind !== "image") return null;
  return JSON.stringify([layout.background, layout.window, layout.icon_size, layout.app_pos, layout.applications_pos]);
}
