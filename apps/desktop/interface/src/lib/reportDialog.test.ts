import { describe, expect, it } from "vitest";
import { charsLeft, enterAction, stageButtons, uncheckedText, type Stage } from "./reportDialog";

const shown = (stage: Stage, fresh: boolean, ready: boolean, busy: boolean, canSend: boolean) =>
  stageButtons(stage, fresh, ready, busy, canSend).map((b) => `${b.label}${b.primary ? "*" : ""}${b.disabled ? "-" : ""}`).join(" | ");

describe("report dialog", () => {
  it.each([
    [charsLeft(3600), "400 characters left."],
    [charsLeft(3500), null],
    [charsLeft(3501), "499 characters left."],
    [uncheckedText(1), "Portlark could not check 1 saved key against your text. Make sure you did not paste a key."],
    [uncheckedText(2), "Portlark could not check 2 saved keys against your text. Make sure you did not paste a key."],
  ])("%s", (got, want) => expect(got).toBe(want));

  it.each<[Stage, boolean, boolean, boolean, boolean, string]>([
    ["form", true, true, false, true, "Show What’s Sent | Cancel | Send*"],
    ["form", false, false, false, false, "Show What’s Sent | Cancel | Open Mail Draft*-"],
    ["form", true, true, true, true, "Show What’s Sent | Cancel | Send*-"],
    ["shown", false, false, false, true, "Copy Report- | Back*"],
    ["sending", true, true, true, true, ""],
    ["sent", true, true, false, true, "Done*"],
    ["drafted", true, true, false, true, "Copy Report | Done*"],
    ["file", true, true, false, true, "Copy Report | Show in File Manager | Done*"],
    ["nomail", true, true, false, true, "Cancel | Copy Report*"],
    ["offline", true, true, false, true, "Copy Report | Cancel | Try Again | Open Mail Draft*"],
    ["failed", false, false, true, true, "Copy Report- | Cancel | Try Again*- | Open Mail Draft-"],
  ])("%s fresh %s ready %s busy %s", (stage, fresh, ready, busy, canSend, want) => expect(shown(stage, fresh, ready, busy, canSend)).toBe(want));

  it("Enter runs the stage's action", () => {
    expect((["form", "shown", "offline", "failed", "sent"] as Stage[]).map(enterAction)).toEqual(["main", "main", "draft", "send", null]);
  });
});
