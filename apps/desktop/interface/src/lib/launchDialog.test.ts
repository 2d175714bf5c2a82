import { plain } from "./outside";
import { describe, expect, it } from "vitest";
import {
  effortLabel, enterStarts, initialChoices, launchLine, launchTitle, modeLabel, optionsSent, savedAfterStart, startEnabled,
  taskHint, withModels, type Choices, type LaunchInfo,
} from "./launchDialog";

const claude: LaunchInfo = {
  kind: "terminal", default_prompt: "Start.", model: { names: ["opus", "sonnet"], listed: false },
  efforts: ["low", "high"], modes: ["ask", "plan", "edit"],
};
const amp: LaunchInfo = { kind: "terminal", default_prompt: "Start.", model: null, efforts: [], modes: [] };
const choices = (over: Partial<Choices> = {}): Choices => ({ model: null, otherModel: "", effort: null, mode: "ask", ...over });

describe("the launch choices", () => {
  it.each([
    ["nothing saved", claude, null, choices()],
    ["all still offered", claude, { model: " sonnet ", effort: "high", mode: "plan" }, choices({ model: "sonnet", effort: "high", mode: "plan" })],
    ["a model no longer listed", claude, { model: "opus-old" }, choices({ model: "other", otherModel: "opus-old" })],
    ["an effort not offered", claude, { effort: "max" }, choices()],
    ["a mode not offered", claude, { mode: "yolo" }, choices()],
    ["an agent without models", amp, { model: "opus", effort: "high", mode: "plan" }, choices()],
  ])("open: %s", (_, info, saved, want) => expect(initialChoices(info, saved)).toEqual(want));

  it.each([
    ["still listed", choices({ model: "opus" }), choices({ model: "opus" })],
    ["gone from the list", choices({ model: "sonnet" }), choices({ model: "other", otherModel: "sonnet" })],
    ["the default", choices(), choices()],
  ])("the agent's own list: %s", (_, c, want) => expect(withModels(c, ["opus", "opus-4"])).toEqual(want));

  it.each([
    [claude, choices(), { model: null, effort: null, mode: null }],
    [claude, choices({ model: "other", otherModel: "  my-model ", effort: "low", mode: "edit" }), { model: "my-model", effort: "low", mode: "edit" }],
    [claude, choices({ model: "other", otherModel: "  " }), { model: null, effort: null, mode: null }],
    [amp, choices({ model: "opus", effort: "low", mode: "plan" }), { model: null, effort: null, mode: null }],
  ])("sent %#", (info, c, want) => expect(optionsSent(info, c)).toEqual(want));

  it("keeps ask as no choice, so the next opening starts at ask again", () => {
    const saved = savedAfterStart(choices({ model: "opus", mode: "ask" }));
    expect(saved).toEqual({ model: "opus", effort: null, mode: null });
    expect(initialChoices(claude, saved).mode).toBe("ask");
  });

  it.each([
    [null, true, false, false],
    ["app", false, false, true],
    ["app", false, true, false],
    ["terminal", false, false, false],
    ["terminal", true, false, true],
    ["terminal", true, true, false],
  ])("start with %s, preview fresh %s, starting %s: %s", (kind, fresh, starting, want) =>
    expect(startEnabled(kind, fresh, starting)).toBe(want));
});

describe("the dialog's words and keys", () => {
  it.each([
    ["xhigh", "Extra high", "plan", "Plan first"],
    ["max", "Max", "edit", "Edit files without asking"],
    ["turbo", "turbo", "auto", "auto"],
  ])("%s and %s", (effort, e, mode, m) => expect([effortLabel(effort), modeLabel(mode)]).toEqual([e, m]));

  it("names the product and the folder", () => {
    expect(plain(launchTitle("Codex", null))).toBe("Start Codex in this product");
    expect(plain(launchLine("app", "/Users/ann/app", "Cursor"))).toBe("Opens ~/app in Cursor. The task is copied: paste it into its chat.");
    expect(plain(launchLine("terminal", null, "Codex"))).toBe("Opens a new Terminal window in the product folder and gives Codex this task.");
  });

  const key = (over: Partial<Parameters<typeof enterStarts>[0]> = {}) =>
    ({ key: "Enter", shiftKey: false, metaKey: false, ctrlKey: false, isComposing: false, ...over });
  it.each([
    [key(), true, "one line", true],
    [key({ shiftKey: true }), true, "one line", false],
    [key({ isComposing: true }), true, "one line", false],
    [key(), true, "two\nlines", false],
    [key({ metaKey: true }), true, "two\nlines", true],
    [key({ ctrlKey: true }), true, "two\nlines", true],
    [key(), false, "two\nlines", true],
    [key({ key: "a" }), false, "", false],
  ])("Enter %#", (e, inTask, task, want) => expect(enterStarts(e, inTask, task)).toBe(want));

  it("hints how to start", () => {
    expect(taskHint("a")).toBe("Enter starts, Shift+Enter adds a line.");
    expect(taskHint("a\nb", true)).toBe("Cmd+Enter starts, Enter adds a line.");
    expect(taskHint("a\nb", false)).toBe("Ctrl+Enter starts, Enter adds a line.");
  });
});
