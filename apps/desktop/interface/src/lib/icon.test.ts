import { describe, expect, it } from "vitest";
import { iconScale, monogramHue, monogramLetter, opaqueBox } from "./icon";

describe("monogram", () => {
  it.each([
    ["", 7],
    ["a", (7 * 31 + 97) % 360],
    ["ab", (((7 * 31 + 97) % 360) * 31 + 98) % 360],
  ])("hue of %j is %d", (name, hue) => {
    expect(monogramHue(name)).toBe(hue);
  });

  it.each([
    ["acme", "A"],
    ["", "?"],
    ["   ", "?"],
    ["été", "É"],
    ["\u202e\x1b[2Jevil", "["],
    ["\u2066\u202e", "?"],
  ])("letter of %j is %j", (name, letter) => {
    expect(monogramLetter(name)).toBe(letter);
  });
});

describe("icon scale", () => {
  it.each([
    ["no visible pixel", null, 1],
    ["a shape filling half the square is not enlarged", { left: 32, top: 32, right: 96, bottom: 96 }, 1],
    ["a thin transparent border is filled", { left: 4, top: 4, right: 124, bottom: 124 }, 64 / 60],
    ["an off-centre shape counts its farthest edge", { left: 20, top: 10, right: 64, bottom: 100 }, 64 / 54],
    ["the whole square stays as it is", { left: 0, top: 0, right: 128, bottom: 128 }, 1],
  ])("%s", (_, box, want) => {
    expect(iconScale(box)).toBeCloseTo(want, 10);
  });

  it("finds the box of pixels whose opacity is above 128", () => {
    const alpha = (x: number, y: number) => (x >= 10 && x < 20 && y >= 5 && y < 7 ? 200 : x === 0 ? 128 : 0);
    expect(opaqueBox(alpha)).toEqual({ left: 10, top: 5, right: 20, bottom: 7 });
    expect(opaqueBox(() => 128)).toBeNull();
  });
});
