import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import * as d from "./dmgEditor";
import { checkLayout, dragIcon, toLayoutPoint } from "./rules";
import type { DmgLayout } from "./types";

const layout: DmgLayout = {
  volume_name: "Acme", window: [660, 400], icon_size: 128, text_size: 13, background: { kind: "template", value: "night" },
  app_pos: [180, 190], applications_pos: [480, 190], extras: [], format: "ulfo", template: "night",
};

describe("retinaName", () => {
  it.each([
    ["/p/bg.png", "For Retina, add bg@2x.png beside it."],
    ["/p/background", "For Retina, add background@2x beside it."],
    ["/p/a.b.tiff", "For Retina, add a.b@2x.tiff beside it."],
    ["/p/.hidden", "For Retina, add .hidden@2x beside it."],
  ])("%s", (path, want) => expect(plain(d.retinaName(path))).toBe(want));
});

describe("backgroundChoice", () => {
  const templates = [{ id: "night", name: "Night" }, { id: "arrow", name: "Arrow" }];
  it.each([
    ["template", null, [], { kind: "template", value: "clean-light" }],
    ["template", null, templates, { kind: "template", value: "night" }],
    ["template", "arrow", templates, { kind: "template", value: "arrow" }],
    ["color", "arrow", templates, { kind: "color", value: "#F3EFE6" }],
    ["none", "arrow", templates, { kind: "none" }],
  ] as const)("%s after %s", (kind, last, list, want) => expect(d.backgroundChoice(kind, last, [...list])).toEqual(want));
});

describe("the stage", () => {
  it.each([
    [662, 660, 1],
    [332, 660, 0.5],
    [2, 660, 1],
  ])("width %d shows %d points at %d", (stage, win, want) => expect(d.stageScale(stage, win)).toBe(want));

  it.each([
    [1, "Drag the icons into place. Arrow keys nudge. 660 x 400 pt."],
    [0.5, "Drag the icons into place. Arrow keys nudge. 660 x 400 pt, shown at 50%."],
  ])("caption at %d", (scale, want) => expect(d.caption(layout, scale)).toBe(want));

  it("maps a drag on a half-size stage to layout points, snapping to the middle unless told not to", () => {
    const scale = d.stageScale(332, 660);
    const under = toLayoutPoint({ x: 10 + d.px(327, scale), y: 20 + d.px(100, scale) }, { x: 10, y: 20 }, scale, [0, 0]);
    expect(dragIcon(under, [0, 0], layout.applications_pos, layout)).toEqual({ point: [330, 100], guides: { x: 330, y: null } });
    expect(dragIcon(under, [0, 0], layout.applications_pos, layout, false).point).toEqual([327, 100]);
    expect(d.px(333.333, 0.5)).toBe(166.67);
  });

  it("keeps both icons inside a shrunken window, clear of the labels", () => {
    const small = d.inside({ ...layout, window: [320, 300], app_pos: [600, 390] });
    // Half the icon (64) from the right; 64 and the label's 27 from the bottom.
    expect(small.app_pos).toEqual([256, 209]);
    expect(small.applications_pos).toEqual([256, 190]);
    expect(d.inside(layout)).toBe(layout);
  });

  it.each([
    ["ArrowLeft", false, [179, 190]],
    ["ArrowDown", true, [180, 200]],
    ["Enter", false, null],
  ])("%s", (key, shift, want) => expect(d.nudge([180, 190], key, shift)).toEqual(want));
});

describe("fields and colours", () => {
  it.each([
    ["", 660],
    ["  ", 660],
    ["wide", 660],
    ["5000", 5000],
    [" 700 ", 700],
  ])("size %j", (text, want) => expect(d.sizeValue(text, 660)).toBe(want));

  it.each([
    ["#abc", true, "#ffffff"],
    ["#abcd", false, "#ffffff"],
    ["#", false, "#ffffff"],
    ["#A1B2C3", true, "#A1B2C3"],
  ])("%s", (value, valid, picker) => {
    const l = { ...layout, background: { kind: "color" as const, value } };
    expect(checkLayout(l).includes("Use a colour like #F3EFE6.")).toBe(!valid);
    expect(d.pickerColour(value)).toBe(picker);
  });

  it("asks for a preview only for templates and pictures, and again only when it changes", () => {
    expect(d.previewKey({ ...layout, background: { kind: "color", value: "#fff" } })).toBeNull();
    expect(d.previewKey({ ...layout, background: { kind: "none" } })).toBeNull();
    expect(d.previewKey({ ...layout, volume_name: "Other" })).toBe(d.previewKey(layout));
    expect(d.previewKey({ ...layout, icon_size: 100 })).not.toBe(d.previewKey(layout));
  });

  it("checks a stored icon size against 16 to 512, not the slider's range", () => {
    expect(checkLayout({ ...layout, icon_size: 20 })).toEqual([]);
    expect(checkLayout({ ...layout, icon_size: 600 })).toContain("Icon size must be between 16 and 512.");
  });
});
