import { describe, expect, it } from "vitest";
import { said } from "./outside";
import { Toasts, toastPlace, type Box } from "./toasts";

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe("toastPlace", () => {
  const view = { width: 1240, height: 800 };
  it.each<[string, { width: number; height: number }, Box | null, Box | null, ReturnType<typeof toastPlace>]>([
    ["no dialog: the corner", view, null, null, { side: "right", inset: 20, bottom: 20, width: 480 }],
    ["a narrow window's corner", { width: 400, height: 600 }, null, null, { side: "right", inset: 20, bottom: 20, width: 360 }],
    ["room right of a dialog", view, box(360, 200, 880, 600), box(360, 540, 880, 600), { side: "right", inset: 20, bottom: 20, width: 320 }],
    ["room only left of it", view, box(300, 24, 1000, 776), box(300, 716, 1000, 776), { side: "left", inset: 20, bottom: 20, width: 260 }],
    ["no room beside: above its footer", { width: 960, height: 620 }, box(120, 24, 840, 596), box(120, 540, 840, 596),
      { side: "right", inset: 132, bottom: 88, width: 480 }],
  ])("%s", (_name, v, sheet, footer, want) => expect(toastPlace(v, sheet, footer)).toEqual(want));

  // A stack of toasts up to 200 high never lies over the footer's buttons.
  it.each([
    [{ width: 1240, height: 800 }, box(360, 24, 880, 776), box(360, 716, 880, 776)],
    [{ width: 960, height: 620 }, box(120, 24, 840, 596), box(120, 540, 840, 596)],
    [{ width: 960, height: 620 }, box(220, 24, 740, 596), box(220, 540, 740, 596)],
  ])("misses the footer in %j", (v, sheet, footer) => {
    const p = toastPlace(v, sheet, footer);
    const left = p.side === "right" ? v.width - p.inset - p.width : p.inset;
    const stack = box(left, v.height - p.bottom - 200, left + p.width, v.height - p.bottom);
    expect(overlaps(stack, footer)).toBe(false);
  });
});

describe("a toast with outside parts", () => {
  it("keeps the sentence as made and its parts for the view", () => {
    const toasts = new Toasts({ now: () => 0, set: () => 0, clear: () => {} });
    toasts.show(said`Added ${"npm (\u202egnp)"}.`, "ok");
    toasts.show("Saved.");
    expect(toasts.list.map((t) => [t.text, t.parts])).toEqual([
      ["Added npm (\u202egnp).", ["Added ", { outside: "npm (\u202egnp)" }, "."]],
      ["Saved.", undefined],
    ]);
  });
});
