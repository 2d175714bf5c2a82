import { describe, expect, it } from "vitest";
import { cleanName, isolating, joined, optionText, plain, said, tooltip, visible } from "./outside";

describe("outside text", () => {
  it.each([
    ["acme", false, "acme"],
    ["evil\x1b]52;c;eA==\x07\x1b[2J\u202egnp.exe", false, "evil\\e]52;c;eA==\\a\\e[2J\\u202Egnp.exe"],
    ["a\u2066b\u2069c\u2028d\u0085e\x7f", false, "a\\u2066b\\u2069c\\u2028d\\u0085e\\x7F"],
    ["one\ntwo\tthree\r", false, "one\\ntwo\\tthree\\r"],
    ["one\ntwo\tthree\r", true, "one\ntwo\tthree\\r"],
    ["\x00\x01", false, "\\x00\\x01"],
    ["שלום, ünïcødé", false, "שלום, ünïcødé"],
  ])("%j", (text, lines, want) => expect(visible(text, lines)).toBe(want));
  it("nothing shows as nothing", () => expect([visible(null), visible(undefined), visible("")]).toEqual(["", "", ""]));
});

describe("sentences with outside parts", () => {
  it("said keeps the outside parts apart and plain writes them visibly", () => {
    const parts = said`Added by ${"a\u202eb"} to ${"c"}.`;
    expect(parts).toEqual(["Added by ", { outside: "a\u202eb" }, " to ", { outside: "c" }, "."]);
    expect(plain(parts)).toBe("Added by a\\u202Eb to c.");
  });
  // A sentence made elsewhere may hold outside text no one named (a failed
  // program's name in a library's sentence): written visibly all the same.
  it("plain writes visibly what a sentence made elsewhere holds unnamed", () =>
    expect(plain(isolating("ev\x1b[2Jil.sh did not finish: acme", ["acme"]))).toBe("ev\\e[2Jil.sh did not finish: acme"));
  it.each([
    ["npm (lark-pkg)", "npm (lark-pkg)"],
    ["  a\tb\n\u202ec\x1b[0m  ", "a b c [0m"],
    ["\u2066\u2069", ""],
  ])("a proposed name %j is saved as %j", (text, want) => expect(cleanName(text)).toBe(want));
  it.each([
    ["Writes 1.2\u202e into VERSION, a.json. Local draft.", ["1.2\u202e", "VERSION", "a.json"],
      ["Writes ", { outside: "1.2\u202e" }, " into ", { outside: "VERSION" }, ", ", { outside: "a.json" }, ". Local draft."]],
    // The longer of two that start at one place, each found again.
    ["ab abc ab", ["ab", "abc"], [{ outside: "ab" }, " ", { outside: "abc" }, " ", { outside: "ab" }]],
    ["No names here.", ["", null, "zz"], ["No names here."]],
    ["", ["a"], []],
  ] as const)("isolating %j", (text, outside, want) => {
    const parts = isolating(text, [...outside]);
    expect(parts).toEqual(want);
    expect(joined(parts)).toBe(text);
  });
});

describe("tooltips", () => {
  it.each([
    ["a short name", "a short name"],
    ["a\u202eb", "a\\u202Eb"],
    [`${"x".repeat(130)} end`, `${"x".repeat(64)}\u200b${"x".repeat(64)}\u200bxx end`],
    [`${"y".repeat(64)}`, "y".repeat(64)],
    // Counted in characters, so a break never falls inside one that takes two code units.
    [`a${"\u{1F600}".repeat(40)}`, `a${"\u{1F600}".repeat(40)}`],
    [`a${"\u{1F600}".repeat(70)}`, `a${"\u{1F600}".repeat(63)}\u200b${"\u{1F600}".repeat(7)}`],
  ])("%j", (text, want) => expect(tooltip(text)).toBe(want));
  // A drop-down's option cut short keeps whole characters.
  it.each([`a${"\u{1F600}".repeat(100)}`, `ab${"\u{1F600}".repeat(100)}`])("%j as an option", (text) => {
    const shown = optionText(text);
    expect(shown.endsWith("\u2026")).toBe(true);
    expect([...shown]).toHaveLength(80);
    expect(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(shown)).toBe(false);
  });
  it("writes a sentence's outside parts visibly", () => expect(tooltip(said`Added ${"a\x1bb"}.`)).toBe("Added a\\eb."));
});
