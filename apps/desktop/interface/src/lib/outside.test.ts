import { describe, expect, it } from "vitest";
import { visible } from "./outside";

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
