import { describe, expect, it } from "vitest";
import { chord, keySigns, onMac, shortcutFor } from "./keys";

const press = (key: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods,
});

describe("chord", () => {
  it.each([
    [press("k", { ctrlKey: true }), false, "mod+k"],
    [press("K", { ctrlKey: true, shiftKey: true }), false, "mod+shift+k"],
    [press("k", { metaKey: true }), false, "meta+k"],
    [press("/", { ctrlKey: true }), false, "mod+/"],
    [press("k", { metaKey: true }), true, "mod+k"],
    [press("k", { ctrlKey: true }), true, "ctrl+k"],
    [press("1", { metaKey: true, altKey: true }), true, "mod+alt+1"],
    [press("Escape"), false, "escape"],
  ])("%j on a Mac %s is %s", (e, mac, want) => {
    expect(chord(e, mac)).toBe(want);
  });

  it("maps chords to the table and nothing else", () => {
    expect(shortcutFor("mod+,")?.action).toBe("settings");
    expect(shortcutFor("meta+k")).toBeUndefined();
  });
});

describe("key signs", () => {
  it.each([
    ["mod+k", true, "⌘K"],
    ["mod+shift+p", true, "⌘⇧P"],
    ["escape", true, "esc"],
    ["enter", true, "↩"],
    ["mod+k", false, "Ctrl+K"],
    ["mod+shift+p", false, "Ctrl+Shift+P"],
    ["alt+x", false, "Alt+X"],
    ["escape", false, "Esc"],
    ["enter", false, "Enter"],
    ["mod+,", false, "Ctrl+,"],
  ])("%s on a Mac %s reads %s", (keys, mac, want) => {
    expect(keySigns(keys, mac)).toBe(want);
  });

  it("reads the platform from the user agent", () => {
    expect(onMac("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15")).toBe(true);
    expect(onMac("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe(false);
  });
});
