import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import { bannerRows, fileNames, notesPreview } from "./approvalsView";
import type { Approval } from "./types";

describe("approval views", () => {
  const seven = "1\n2\n3\n4\n5\n6\n7";
  it.each([
    [notesPreview(seven), { text: "1\n2\n3\n4\n5\n6", toggle: "Show all (1 more lines)" }],
    [notesPreview(seven, true), { text: seven, toggle: "Show less" }],
    [notesPreview("1\n2\n3\n4\n5\n6\n"), { text: "1\n2\n3\n4\n5\n6", toggle: null }],
  ])("notesPreview %#", (got, want) => expect(got).toEqual(want));

  it("files and banner rows", () => {
    expect(plain(fileNames({ files: ["/a/b/Demo.dmg", "c/notes.txt"] }))).toBe("Files: Demo.dmg, notes.txt");
    expect(fileNames({})).toBeNull();
    const r = (id: string, product_id: string, state = "pending") => ({ id, product_id, state, action: "publish", plan: { title: id }, requested_by: "app", created: "" }) as Approval;
    const all = [r("a", "p"), r("b", "q"), r("c", "p", "rejected")];
    expect(bannerRows(all).map((x) => x.id)).toEqual(["a", "b"]);
    expect(bannerRows(all, "p").map((x) => x.id)).toEqual(["a"]);
  });
});
