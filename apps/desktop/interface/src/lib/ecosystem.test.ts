import { describe, expect, it } from "vitest";
import * as e from "./ecosystem";

describe("the sibling apps", () => {
  it.each([
    ["ramplark", true, "Ramplark is the site checker from Tovik Labs."],
    ["showlark", true, "Showlark is the demo maker from Tovik Labs."],
    ["ramplark", false, "Ramplark, the site checker from Tovik Labs, is a separate app that runs elsewhere. A report it saved can be dropped here."],
    ["showlark", false, "Showlark, the demo maker from Tovik Labs, is a separate app that runs elsewhere."],
  ] as const)("%s on a Mac %s", (id, mac, want) => expect(e.siblingCardLine(id, mac)).toBe(want));
});
