import { describe, expect, it } from "vitest";
import * as c from "./ciDialog";

describe("onlyFor", () => {
  it.each([
    [["a", "b"], ["a", "b"], null],
    [["b", "a"], ["a", "b"], null],
    [[], ["a", "b"], undefined],
    [["b"], ["a", "b", "c"], ["b"]],
    [["c", "a"], ["a", "b", "c"], ["a", "c"]],
  ])("%j of %j", (chosen, all, want) => expect(c.onlyFor(chosen, all)).toEqual(want));

  it("toggles a token", () => {
    expect(c.toggled(["a", "b"], "a", false)).toEqual(["b"]);
    expect(c.toggled(["b"], "a", true)).toEqual(["b", "a"]);
  });
});

describe("the dialog's views", () => {
  const preview = { path: "/p/w.yml", exists: true, same: false, legs: [], text: "" };
  it.each([
    [null, false],
    [{ ...preview, exists: false }, false],
    [{ ...preview, same: true }, false],
    [preview, true],
  ])("replace %j", (p, want) => expect(c.offersReplace(p)).toBe(want));

  it.each([
    [{ message: "Wrote it.", state: "written", next_step: "Commit it.\n\nPush it.", notes: ["A note."], backup: "/p/old.yml" },
      ["Wrote it.", "Commit it.", "Push it.", "A note.", "The old file is kept at /p/old.yml."]],
    [{ message: "Not written.", state: "refused", next_step: "Ignored.", notes: [] }, ["Not written."]],
  ])("result %j", (r, want) => expect(c.resultLines(r)).toEqual(want));
});
