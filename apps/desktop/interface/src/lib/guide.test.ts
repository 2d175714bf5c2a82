import { describe, expect, it } from "vitest";
import { askLine, connectable, mcpConfigText, type AgentRow } from "./agents";
import { removeParagraphs } from "./dialogs";
import * as g from "./guide";
import { factsFor, setMachine } from "./machine.svelte";
import type { JobRecord } from "./types";

const file = (over: Partial<g.GuideFile> = {}): g.GuideFile => ({
  state: "active", agent: null, agents: [], audit: "todo", demo: "todo", package: "todo", ...over,
});
const row = (name: string, state = "connected"): AgentRow => ({ id: name.toLowerCase(), name, state });
const since = "2026-03-10T12:00:00Z";
const at = (s: number) => new Date(Date.parse(since) + s * 1000).toISOString();
const job = (kind: string, state: JobRecord["state"], s: number, over: object = {}): JobRecord =>
  ({ id: `${kind}${s}`, product_id: "s", kind, title: kind, state, created: at(s), ...over }) as JobRecord;
const idle = { busy: false, error: null };

describe("steps", () => {
  it.each([
    ["connect by an agent", file({ agents: ["codex"] }), "connect", true, true],
    ["connect skipped", file({ agent: "skipped" }), "connect", true, false],
    ["audit skipped", file({ audit: "skipped" }), "audit", true, false],
    ["demo done", file({ demo: "done" }), "demo", true, true],
    ["package todo", file(), "package", false, false],
  ] as const)("%s", (_, f, step, isSettled, isDone) => {
    expect(g.settled(f, step)).toBe(isSettled);
    expect(g.done(f, step)).toBe(isDone);
  });
});

describe("connected line", () => {
  it.each([
    [[row("Claude Code"), row("Codex")], [], "✓ Claude Code and Codex connected"],
    [[row("A"), row("B"), row("C"), row("D", "available")], [], "✓ 3 agents connected"],
    [[], ["claude-code"], "✓ Claude Code connected"],
    [[row("X", "available")], ["open_code", "cursor"], "✓ Open Code and Cursor connected"],
    [[], [], null],
  ])("%#", (rows, ids, want) => expect(g.connectedLine(rows, ids)).toBe(want));
});

describe("sample work", () => {
  const p = { id: "s" };
  it.each([
    ["not asked", p, [], null, idle, { phase: "idle" }],
    ["an error", p, [], since, { busy: false, error: "No disk" }, { phase: "failed", reason: "No disk" }],
    ["adding", null, [], since, idle, { phase: "running", word: "Building…" }],
    ["building", p, [job("build", "running", 1)], since, idle, { phase: "running", word: "Building…" }],
    ["built", p, [job("build", "succeeded", 1)], since, idle, { phase: "running", word: "Packaging…" }],
    ["packing", p, [job("build", "succeeded", 1), job("package", "running", 2)], since, idle, { phase: "running", word: "Packaging…" }],
    ["package failed", p, [job("build", "succeeded", 1), job("package", "failed", 2, { error: "zip broke\nmore" })], since, idle,
      { phase: "failed", reason: "zip broke" }],
    ["packaged", p, [job("package", "succeeded", 2, { artifacts: [{ path: "/o/s.zip" }] })], since, idle, { phase: "done", file: "/o/s.zip" }],
    ["build failed after an old package", p, [job("package", "succeeded", 1), job("build", "cancelled", 2)], since, idle,
      { phase: "failed", reason: "The build stopped." }],
    ["older jobs do not count", p, [job("package", "succeeded", -5)], since, idle, { phase: "running", word: "Building…" }],
  ])("%s", (_, product, jobs, s, sample, want) => expect(g.sampleWork(product, jobs, s, sample)).toEqual(want));

  it.each([
    ["/Users/a/Library/samples/browser-extension", true],
    ["C:\\x\\samples\\browser-extension\\", true],
    ["/w/samples/browser-extension-2", false],
  ])("sample folder %s", (root, want) => expect(g.isSampleProduct({ root })).toBe(want));
});

describe("panel", () => {
  const idleWork: g.SampleWork = { phase: "idle" };
  const onMac = <T>(body: () => T): T => {
    setMachine(factsFor(true));
    try {
      return body();
    } finally {
      setMachine(factsFor(false));
    }
  };
  it("starts on connecting an agent; off a Mac the steps of apps that run elsewhere are left out", () => {
    expect(onMac(() => g.panelModel(file(), false, [], idleWork))).toMatchObject({
      kind: "step", count: "1 of 4", title: "Connect your agent", line: "One press connects your coding agents to Portlark, Ramplark and Showlark.",
      segments: ["current", "todo", "todo", "todo"], connected: null, skip: true, extra: null,
      primary: { label: "Connect Agent…" }, announce: "Guide, step 1 of 4: Connect your agent" });
    expect(g.panelModel(file(), false, [], idleWork)).toMatchObject({
      count: "1 of 2", segments: ["current", "todo"], announce: "Guide, step 1 of 2: Connect your agent",
      line: "One press connects your coding agents to Portlark." });
    expect(g.connectsLine(file({ showlark: true }), false)).toBe("One press connects your coding agents to Portlark and Showlark.");
    // An app that is on this machine keeps its step.
    expect(g.panelModel(file({ agents: ["codex"], ramplark: true }), false, [], idleWork)).toMatchObject({
      count: "2 of 3", title: "Check the sample", primary: { label: "Open Ramplark" } });
    expect(g.shownSteps(file({ showlark: true })).map((s) => s.step)).toEqual(["connect", "demo", "package"]);
    expect([g.siblingHere("ramplark", null), g.siblingHere("ramplark", file({ ramplark: true })), g.siblingHere("showlark", null, true)])
      .toEqual([false, true, true]);
  });
  it("offers copying the setup when no agent was found", () => {
    const m = g.panelModel(file(), true, [], idleWork);
    expect(m).toMatchObject({ line: "No agent found. The sample works without one.", skip: false,
      extra: { label: "Copy Setup" }, primary: { label: "Continue" } });
  });
  it("names what is missing when the agents cannot be looked for", () => {
    const missing = "The part that connects agents (tovik-connect) is missing from this copy of Portlark.";
    expect(g.panelModel(file(), missing, [], idleWork).line).toBe(`${missing} The sample works without an agent.`);
  });
  it.each([
    [file({ agents: ["codex"] }), "Check the sample", null],
    [file({ agents: ["codex"], ramplark: true }), "Check the sample", "Open Ramplark"],
    [file({ agent: "skipped", audit: "done", showlark: true }), "Make the demo", "Open Showlark"],
    [file({ agent: "skipped", audit: "done", demo: "skipped" }), "Package the sample", "Build and Package"],
  ])("on a Mac, step %#", (f, title, primary) => {
    const m = onMac(() => g.panelModel(f, false, [], idleWork));
    expect(m.title).toBe(title);
    expect(m.primary?.label ?? null).toBe(primary);
    // A step of an app that is not here says so, and Skip goes on.
    if (primary === null) {
      expect(m).toMatchObject({ skip: true,
        line: "This step needs Ramplark, the site checker from Tovik Labs, which is not on this Mac. Skip it to go on." });
    }
  });
  const atPackage = file({ agents: ["codex"], audit: "done", demo: "skipped" });
  it("shows the sample's progress and its failure", () => {
    const running = g.panelModel(atPackage, false, [row("Codex")], { phase: "running", word: "Packaging…" });
    expect(running).toMatchObject({ line: "Packaging…", skip: false, connected: "✓ Codex connected", primary: { busy: true },
      segments: ["done", "current"], announce: "Guide, step 2 of 2: Package the sample, Packaging" });
    const failed = g.panelModel(atPackage, false, [], { phase: "failed", reason: "zip broke" });
    expect(failed).toMatchObject({ failed: { head: "Couldn’t package the sample.", reason: "zip broke" }, report: true,
      primary: { label: "Try Again" } });
  });
  it.each([
    [{ phase: "done", file: "/o/s.zip" } as g.SampleWork, "Packaged", "Show in File Manager", "done"],
    [{ phase: "done", file: null } as g.SampleWork, "Packaged", null, "done"],
    [idleWork, "Guide done", null, "todo"],
  ])("ends %#", (work, title, extra, last) => {
    const m = g.panelModel({ ...atPackage, package: "skipped" }, false, [], work);
    expect(m).toMatchObject({ kind: "end", count: "Done", title, skip: false, primary: { label: "Done" }, announce: `Guide, done: ${title}` });
    expect(m.extra?.label ?? null).toBe(extra);
    expect(m.segments.at(-1)).toBe(last);
  });
});

describe("remove dialog", () => {
  it.each([
    [[], false, ["Its history, waiting requests and environment keys go too.", "Files on disk stay."]],
    [["1.0"], true, ["Its history, waiting requests and environment keys go too.", "The saved release goes too: v1.0.",
      "The sample copy in Portlark's folder is deleted too. Nothing of yours is touched."]],
    [["1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6"], false, ["Its history, waiting requests and environment keys go too.",
      "The 7 saved releases go too: v1.0, v1.1, v1.2, v1.3, v1.4 and 2 more.", "Files on disk stay."]],
    [["beta", "2.0"], false, ["Its history, waiting requests and environment keys go too.",
      "The 2 saved releases go too: beta, v2.0.", "Files on disk stay."]],
  ])("%o", (releases, sample, want) => expect(removeParagraphs("Demo", releases, sample)).toEqual(want));
});

describe("agent rows for the guide and the setup button", () => {
  const r = (name: string, over: Partial<AgentRow> = {}): AgentRow => ({ id: name, name, state: "off", installed: true, ...over });
  it("connects only installed agents that are neither connected nor set up by hand", () => {
    const rows = [r("A"), r("B", { state: "connected" }), r("C", { way: "byHand" }), r("D", { installed: false })];
    expect(connectable(rows).map((x) => x.name)).toEqual(["A"]);
  });
  it.each([
    [[r("Codex")], "Codex is connected. Open it and ask:"],
    [[r("Codex", { restart_pending: true })], "Codex is connected. Restart it, then ask:"],
    [[r("A"), r("B"), r("C")], "A, B and C are connected. Open one and ask:"],
    [[r("A"), r("B", { restart_pending: true })], "A and B are connected. Restart them, then ask:"],
  ])("ask line %#", (rows, want) => expect(askLine(rows)).toBe(want));
  it("writes the MCP configuration with its args on one line", () => {
    expect(mcpConfigText("/opt/bin/portlark")).toBe(
      '{\n  "mcpServers": {\n    "portlark": {\n      "command": "/opt/bin/portlark",\n      "args": ["mcp"]\n    }\n  }\n}');
    expect(JSON.parse(mcpConfigText('/a "b"/portlark')).mcpServers.portlark.command).toBe('/a "b"/portlark');
  });
});
