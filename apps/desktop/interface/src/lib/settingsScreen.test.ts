import { describe, expect, it } from "vitest";
import * as s from "./settingsScreen";
import type { DataSurvey } from "./settingsScreen";

const survey = (over: Partial<DataSurvey> = {}): DataSurvey => ({
  agents: [], model_files: [], model_bytes: 0, model_busy: false, keys: [], jobs: 0, running: 0, ...over,
});
const share = "Portlark, Ramplark and Showlark share one connection, so all three lose it. Their other servers stay.";

describe("removal rows", () => {
  it.each([
    ["agents", survey(), { label: "Agents", button: "Disconnect all", now: "No agent connected", canRun: false }],
    ["agents", survey({ agents: [{ name: "Claude Code" }, { name: "Codex" }, { name: "Cursor" }] }),
      { now: "Connected to Claude Code, Codex and Cursor", question: `Disconnect Claude Code, Codex and Cursor? ${share}`, canRun: true }],
    ["model", survey(), { label: "Built-in model", button: "Delete", now: "Not downloaded", canRun: false }],
    ["model", survey({ model_files: ["m.gguf"], model_bytes: 2_340_000_000 }),
      { now: "2.3 GB on this Linux machine", question: "Delete the built-in model (2.3 GB)? You can download it again.", canRun: true }],
    ["model", survey({ model_files: ["m.gguf"], model_bytes: 5e8, model_busy: true }), { now: "Downloading. Stop it in AI first.", canRun: false }],
    ["model", survey({ model_busy: true }), { now: "Downloading. Stop it in AI first.", canRun: false }],
    ["keys", survey(), { label: "Saved keys", button: "Delete", now: "None saved", canRun: false }],
    ["keys", survey({ keys: ["npm token"] }), { now: "1 item in the keyring", question: "Delete this item from the keyring?", canRun: true }],
    ["keys", survey({ keys: ["a", "b", "c"] }), { now: "3 items in the keyring", question: "Delete these 3 items from the keyring?" }],
    ["history", survey(), { label: "History", button: "Clear", now: "Empty", canRun: false }],
    ["history", survey({ jobs: 1 }), { now: "1 finished job", question: "Delete 1 job and its log?", canRun: true }],
    ["history", survey({ jobs: 5, running: 2 }), { now: "5 finished jobs", question: "Delete 5 jobs and their logs? 2 running jobs stay." }],
    ["history", survey({ jobs: 2, running: 1 }), { question: "Delete 2 jobs and their logs? 1 running job stays." }],
    ["history", survey({ running: 3 }), { now: "Empty", canRun: false }],
  ] as const)("%s %#", (part, given, want) => expect(s.removalRow(part, given)).toMatchObject(want));

  it.each([
    ["agents", survey({ agents: [{ name: "Codex" }] }), "Disconnected from Codex."],
    ["model", survey({ model_files: ["m"], model_bytes: 1_500_000_000 }), "Deleted the built-in model (1.5 GB)."],
    ["keys", survey({ keys: ["a"] }), "Deleted 1 saved key."],
    ["keys", survey({ keys: ["a", "b"] }), "Deleted 2 saved keys."],
    ["history", survey({ jobs: 1 }), "Cleared 1 job."],
    ["history", survey({ jobs: 7, running: 1 }), "Cleared 7 jobs."],
  ] as const)("toast %s %#", (part, before, want) => expect(s.removalToast(part, before)).toBe(want));

  it.each([
    [0, "0 bytes"], [999, "999 bytes"], [1000, "1 KB"], [1499, "1 KB"], [1500, "2 KB"], [999_499, "999 KB"],
    [1e6, "1 MB"], [42_600_000, "43 MB"], [1e9, "1.0 GB"], [1_500_000_000, "1.5 GB"], [12_345_678_901, "12.3 GB"],
  ])("surveySize(%d) is %s", (bytes, want) => expect(s.surveySize(bytes)).toBe(want));
});

describe("small texts of the screen", () => {
  it("counts the tools found and names the version", () => {
    expect(s.toolsHeader([{ path: "/usr/bin/git" }, { path: null }, {}, { path: "/bin/node" }])).toBe("2 of 4 found");
    expect(s.toolsHeader([])).toBe("0 of 0 found");
    expect([s.aboutVersion("0.1.0"), s.aboutVersion(null), s.aboutVersion("")]).toEqual(["Version 0.1.0", "Version unknown", "Version unknown"]);
  });

  it.each([
    [[], 8], [["No"], 8], [["Yes", "Off"], 8], [["Developer ID"], 17], [["A", "Developer ID Application: Ada (T1)"], 39],
  ])("a select of %j is %d characters wide", (labels, want) => expect(s.fittedWidth(labels)).toBe(want));

  it.each([
    ["brew install gh", true], ["sudo apt-get install git", true], ["curl https://sh.rustup.rs -sSf | sh", true],
    ["cargo install tauri-cli --locked", true], ["Install Xcode from the App Store", false], ["brew", false], ["brewery install", false],
  ])("hint %s is a command: %s", (hint, want) => expect(s.hintIsCommand(hint)).toBe(want));

  it("takes only known sections and finds the current one", () => {
    expect(["ai", "remove-data", "nowhere", "", null, undefined].map(s.sectionOf)).toEqual(["ai", "remove-data", null, null, null, null]);
    const tops = (...t: number[]) => t.map((top, i) => ({ id: s.jumpSections[i].id, top }));
    expect(s.currentSection(tops(80, 300, 600, 900, 1200))).toBeNull();
    expect(s.currentSection(tops(56, 300, 600, 900, 1200))).toBe("agents");
    expect(s.currentSection(tops(-500, -20, 57, 900, 1200))).toBe("tools");
    expect(s.currentSection(tops(-900, -700, -500, -300, 10))).toBe("ecosystem");
  });
});

describe("the shared registry", () => {
  const entries = [{ root: "/p/a", name: "Other" }, { root: "/p/c/", name: "C" }];
  it.each([
    [{ root: "/p/a" }, true], [{ root: "/p/b" }, false], [{ root: "/p/c" }, false], [{ root: "/P/A" }, false], [{}, false],
  ])("%o shared: %s", (product, want) => expect(s.isShared(product, entries)).toBe(want));

  it("lists the products not in it, in library order", () => {
    const products = [{ id: "1", root: "/p/b" }, { id: "2", root: "/p/a" }, { id: "3", root: "/p/d" }];
    expect(s.unsharedProducts(products, entries).map((p) => p.id)).toEqual(["1", "3"]);
    expect(s.unsharedProducts(products, [])).toHaveLength(3);
    expect(s.ecosystemApps.map((a) => a.id)).toEqual(["ramplark", "showlark", "portlark"]);
  });
});
