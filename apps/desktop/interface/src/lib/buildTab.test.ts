import { describe, expect, it } from "vitest";
import * as b from "./buildTab";
import { parseBuildCommands } from "./rules";
import type { CommandSpec } from "./types";

const cmd = (program: string, args: string[], cwd = "", env: Record<string, string> | null = null): CommandSpec => ({ program, args, cwd, env });

describe("build tab words", () => {
  it.each([
    [0, 2, "No errors, 2 warnings"], [1, 1, "1 error, 1 warning"], [0, 0, "No errors, 0 warnings"], [3, 0, "3 errors, 0 warnings"],
  ])("%i errors and %i warnings: %s", (e, w, want) => expect(b.diagnosticsHeading(e, w)).toBe(want));

  it.each([
    [cmd("make", ["dist"]), "$ make dist"],
    [cmd("npm", ["run", "build"], "apps/web", { MODE: "prod x" }), "apps/web $ MODE='prod x' npm run build"],
  ])("%o shows as %s", (c, want) => expect(b.commandShown(c)).toBe(want));

  it.each([
    [["host:windows"], false, true], [["host:linux", "npm"], false, false], [["host:macos"], false, true], [[], false, false],
    [["host:linux"], true, true], [["host:macos"], true, false],
  ])("%o needs another system (on a Mac: %s): %s", (requires, mac, want) => expect(b.needsOtherSystem({ requires }, mac)).toBe(want));

  it("says a program only macOS has comes with macOS, as the core words it", () => {
    expect(b.missingLine({ name: "cargo", install_hint: "apt-get install cargo" })).toEqual({ text: "cargo is missing.", hint: "apt-get install cargo" });
    expect(b.missingLine({ name: "x", install_hint: "" })).toEqual({ text: "x is missing.", hint: null });
    const sips = { name: "sips", install_hint: "Needs macOS or a macOS CI runner.", only_on_macos: "sips comes only with macOS. Needs macOS or a macOS CI runner." };
    expect(b.missingLine(sips)).toEqual({ text: "sips comes only with macOS. Needs macOS or a macOS CI runner.", hint: null });
  });

  it("names only the other targets a switch turned off", () => {
    const before = [{ id: "a", enabled: true }, { id: "b", enabled: true }, { id: "c", enabled: false }, { id: "d" }, { id: "e", enabled: true }];
    const after = [
      { id: "a", name: "A", enabled: true }, { id: "b", name: "B", enabled: false },
      { id: "c", name: "C", enabled: false }, { id: "d", name: "D", enabled: false }, { id: "e", name: "E", enabled: false },
    ];
    expect(b.switchedOff("e", before, after)).toEqual(["B", "D"]);
    expect(b.switchedOff("e", before.slice(4), after.slice(4))).toEqual([]);
    expect(b.onlyOneMacText(["B", "D"])).toBe("Only one macOS build is on at a time: turned off B, D.");
    expect(b.onlyOneMacText([])).toBeNull();
  });
});

describe("the inline editor", () => {
  const earlier = [cmd("npm", ["ci"], "web", { CI_MODE: "1" }), cmd("npm", ["run", "build"], "web")];

  it("round-trips and keeps folders and variables by position", () => {
    const text = `${b.editorText(earlier)}\n# a note\nmake 'out dir'`;
    expect(text.startsWith("npm ci\nnpm run build\n")).toBe(true);
    expect(parseBuildCommands(text, earlier)).toEqual({
      commands: [
        cmd("npm", ["ci"], "web", { CI_MODE: "1" }),
        cmd("npm", ["run", "build"], "web"),
        cmd("make", ["out dir"], "", null),
      ],
    });
  });

  it.each([
    ["npm run build | tee log", "Line 1 uses shell syntax (pipes, &&, $). Use one command per line."],
    ["# only\n\n# comments", "Write at least one command."],
  ])("refuses %j", (text, error) => expect(parseBuildCommands(text, [])).toEqual({ error }));

  it("sends an empty set of variables for a command without them", () => {
    expect(b.commandsToSend([cmd("make", []), cmd("npm", ["ci"], "web", { A: "1" })])).toEqual([
      cmd("make", [], "", {}), cmd("npm", ["ci"], "web", { A: "1" }),
    ]);
  });

  it("takes a dollar sign inside single quotes as it is", () => {
    expect(parseBuildCommands("echo '$HOME'", [])).toEqual({ commands: [cmd("echo", ["$HOME"])] });
  });
});

describe("the build-command dialog", () => {
  const custom: b.Target = {
    id: "t", name: "Site", platform: "web", stack: { other: "Your build command" },
    build: [cmd("npm", ["ci"], "apps/web"), cmd("npm", ["run", "build"], "apps/web")], outputs: ["dist", "out/*.zip"],
  };

  it("starts from the target and sends no platform when changing it", () => {
    const draft = b.draftOf(custom);
    expect(draft).toEqual({ command: "npm ci && npm run build", outputs: "dist\nout/*.zip", name: "Site", folder: "apps/web", platform: "" });
    expect(b.formOf(draft)).toEqual({
      form: { run: "npm ci && npm run build", outputs: ["dist", "out/*.zip"], name: "Site", folder: "apps/web", platform: null },
    });
    expect(b.draftOf({ ...custom, name: "Custom build" }).name).toBe("");
  });

  it.each<[Partial<b.CommandDraft>, ReturnType<typeof b.formOf>]>([
    [{ command: "  " }, { error: "Write the command that builds it, for example make dist." }],
    [{ command: " make dist ", outputs: "dist, build/*.zip\n\n", name: " ", folder: "", platform: "web" },
      { form: { run: "make dist", outputs: ["dist", "build/*.zip"], name: null, folder: null, platform: "web" } }],
  ])("%o", (over, want) => expect(b.formOf({ ...b.draftOf(null), ...over })).toEqual(want));

  it("refuses a typed name another target has, trimmed and ignoring case, and leaves an empty one to the window", () => {
    const product = { name: "Acme", targets: [{ id: "same", name: "Same" }, { id: "t", name: "Site" }] };
    const refused = "Acme already has a target named Same. Choose another name, or rename that one on the Build tab.";
    expect(b.nameTaken(product, " same ", null)).toBe(refused);
    expect(b.nameTaken(product, "Same 2", null)).toBeNull();
    expect(b.nameTaken(product, "   ", null)).toBeNull();
    // The target being changed keeps its own name, in any letters; not another's.
    expect(b.nameTaken(product, "SITE", "t")).toBeNull();
    expect(b.nameTaken(product, "same", "t")).toBe(refused);
  });
});
