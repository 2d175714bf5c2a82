import { describe, expect, it } from "vitest";
import {
  askLine, connectAllOffered, connectView, connectedNotLaunchable, examplePrompts, launchable, mcpCommandLine, mcpConfigText,
  outcomeText, promptTarget, putList, restartText, rowStatus, shortened, usageLine, type AgentRow, type ConnectInput, type Outcome,
} from "./agents";

const row = (id: string, over: Partial<AgentRow> = {}): AgentRow => ({ id, name: id, state: "off", installed: true, ...over });
const at = (s: string) => Date.parse(s);

describe("taking in a list", () => {
  const claude = (last_used: string | null, state = "connected") =>
    ({ agents: [row("claude_code", { name: "Claude Code", state, last_used })], wrong_place: false, message: null });
  const since = at("2026-03-10T12:00:00Z");

  it.each([
    ["used before it was connected", claude("2026-03-10T11:00:00Z"), "Restart Claude Code to load it"],
    ["never used", claude(null), "Restart Claude Code to load it"],
    ["used since", claude("2026-03-10T12:00:01Z"), null],
    ["no longer connected", claude(null, "off"), null],
    ["gone from the list", { agents: [] }, null],
  ])("the restart rule: %s", (_, answer, text) => {
    const taken = putList(answer, { claude_code: since });
    expect(taken.agents.map(restartText)).toEqual(taken.agents.length ? [text] : []);
    expect("claude_code" in taken.pending).toBe(text !== null);
    // Once forgotten it stays forgotten, even when the agent shows again unused.
    if (text === null) expect(putList(claude(null), taken.pending).agents.map(restartText)).toEqual([null]);
  });

  it.each([
    [{ agents: [], wrong_place: true, message: null }, "Move Portlark to Applications, open it again, then connect."],
    [{ agents: [], wrong_place: true, message: "Move it first." }, "Move it first."],
    [{ agents: [], wrong_place: false, message: "Ignored." }, null],
    [[row("a")], null],
  ])("the wrong place %#", (answer, wrong) => {
    expect(putList(answer, {}).wrongPlace).toBe(wrong);
  });
});

describe("row texts", () => {
  const failed: Outcome = { id: "a", result: "failed", message: "No access.\nCheck the folder." };
  it.each([
    [row("a", { state: "connected" }), failed, null, { text: "Connected", action: "Disconnect", bad: false, tooltip: null }],
    [row("a"), failed, null, { text: "No access.", action: "Connect", bad: true, tooltip: "No access.\nCheck the folder." }],
    [row("a"), { id: "a", result: "failed" }, null, { text: "Could not connect", action: "Connect", bad: true, tooltip: null }],
    [row("a", { way: "byHand", note: "Add it in its settings." }), null, null, { text: "Set up by hand", action: null, bad: false, tooltip: "Add it in its settings." }],
    [row("a"), null, null, { text: "Not connected", action: "Connect", bad: false, tooltip: null }],
    [row("a", { installed: false, note: "Get it first." }), null, null, { text: "Not installed", action: null, bad: false, tooltip: "Get it first." }],
    [row("a"), null, "Move it.", { text: "Not connected", action: null, bad: false, tooltip: null }],
    [row("a", { state: "connected" }), null, "Move it.", { text: "Connected", action: null, bad: false, tooltip: null }],
  ])("status %#", (r, outcome, wrong, want) => expect(rowStatus(r, outcome, wrong)).toEqual(want));

  const now = at("2026-03-10T12:00:00Z");
  it.each([
    [row("a", { state: "connected" }), "Not used yet"],
    [row("a", { state: "connected", last_used: "2026-03-10T11:59:20Z" }), "Used just now"],
    [row("a", { state: "connected", last_used: "2026-03-10T11:50:00Z" }), "Used 10 min ago"],
    [row("a", { last_used: "2026-03-10T11:59:20Z" }), null],
  ])("usage %#", (r, want) => expect(usageLine(r, now)).toBe(want));

  it.each([
    [{ result: "connected" }, { name: "Claude Code", restart: true }, "Connected. Restart Claude Code"],
    [{ result: "connected" }, { name: "Codex", restart: false }, "Connected"],
    [{ result: "already" }, null, "Already connected"],
    [{ result: "removed" }, null, "Disconnected"],
    [{ result: "failed", message: "" }, null, "Could not connect"],
    [{ result: "failed", message: "Locked.\nClose it." }, null, "Locked."],
    [{ result: "needsReplace", message: "A hand-made entry." }, null, "A hand-made entry."],
    [{ result: "needsReplace" }, null, ""],
  ])("outcome %#", (o, r, want) => expect(outcomeText({ id: "x", ...o }, r)).toBe(want));
});

describe("which rows show", () => {
  const seven = (over: Partial<AgentRow> = {}) => [...["a", "b", "c", "d", "e", "f"].map((id) => row(id)), row("g", over)];
  it.each([
    ["sixth and seventh off", seven(), [], false, 5, "Show all 7"],
    ["the seventh connected", seven({ state: "connected" }), [], false, 6, "Show all 7"],
    ["the seventh with an outcome", seven(), [{ id: "g", result: "failed" }], false, 6, "Show all 7"],
    ["all asked for", seven(), [], true, 7, null],
    ["six rows", seven().slice(0, 6), [], false, 6, null],
  ])("%s", (_, rows, outcomes, all, n, link) => {
    const s = shortened(rows, outcomes as Outcome[], all);
    expect([s.rows.length, s.link]).toEqual([n, link]);
  });

  it("Connect all needs two connectable agents and the right place", () => {
    const rows = [row("a"), row("b"), row("c", { state: "connected" })];
    expect([connectAllOffered(rows, null), connectAllOffered(rows.slice(1), null), connectAllOffered(rows, "Move it.")]).toEqual([true, false, false]);
  });

  it("launches the most recently used first; connected rows without a launch are asked by hand", () => {
    const rows = [
      row("never", { state: "connected", launch: "terminal" }),
      row("old", { state: "connected", launch: "app", last_used: "2026-01-01T00:00:00Z" }),
      row("new", { state: "connected", launch: "terminal", last_used: "2026-02-01T00:00:00Z" }),
      row("plain", { state: "connected" }),
      row("off", { launch: "terminal" }),
    ];
    expect(launchable(rows).map((r) => r.id)).toEqual(["new", "old", "never"]);
    expect(connectedNotLaunchable(rows)).toEqual([]);
    expect(connectedNotLaunchable([rows[3], rows[4]]).map((r) => r.id)).toEqual(["plain"]);
  });
});

describe("MCP entries and prompts", () => {
  it.each([
    ["/usr/local/bin/portlark", "/usr/local/bin/portlark mcp"],
    ["/opt/my tools/portlark", "'/opt/my tools/portlark' mcp"],
    ["~/bin/port_lark+1.0-x", "~/bin/port_lark+1.0-x mcp"],
    ["/it's/portlark", "'/it'\\''s/portlark' mcp"],
    ["/a$b/portlark", "'/a$b/portlark' mcp"],
  ])("command line for %s", (program, want) => expect(mcpCommandLine(program)).toBe(want));

  it("configuration text", () => {
    expect(mcpConfigText("/p/portlark").split("\n")).toContain('      "args": ["mcp"]');
    expect(JSON.parse(mcpConfigText('/a "b"/portlark')).mcpServers.portlark).toEqual({ command: '/a "b"/portlark', args: ["mcp"] });
  });

  const products = [
    { id: "old", name: "Old", root: "/home/ann/old", added: "2026-01-01T00:00:00Z" },
    { id: "new", name: "My App", root: "/Users/ann/my app", added: "2026-02-01T00:00:00Z" },
  ];
  it.each([
    [products, null, "/home/ann/work", { folder: "~/work", name: null }],
    [products, "old", null, { folder: "~/old", name: "Old" }],
    [products, "gone", null, { folder: "~/my app", name: "My App" }],
    [[], null, null, { folder: null, name: null }],
  ])("prompt target %#", (list, last, chosen, want) => expect(promptTarget(list, last, chosen)).toEqual(want));

  it.each([
    [{ folder: "~/my app", name: "My App" }, ['Ship the app in "~/my app" with Portlark', 'Prepare a release of "My App"; I will approve it in Portlark']],
    [{ folder: "~/work", name: null }, ["Ship the app in ~/work with Portlark", "Prepare a release of the app in ~/work; I will approve it in Portlark"]],
    [{ folder: null, name: null }, ["Ship the app in <folder> with Portlark", "Prepare a release of the app in <folder>; I will approve it in Portlark"]],
  ])("example prompts %#", (target, [first, third]) => {
    expect(examplePrompts(target)).toEqual([first, "Why did my Portlark build fail? Fix it and build again", third]);
  });

  it.each([
    [["Codex"], false, null, "Codex is connected. Open it and ask:"],
    [["Codex"], true, "Ship it", "Codex is connected. Restart it, then ask: Ship it"],
    [["A", "B", "C"], false, null, "A, B and C are connected. Open one and ask:"],
    [["A", "B"], true, null, "A and B are connected. Restart them, then ask:"],
  ])("ask line %#", (names, pending, prompt, want) => expect(askLine(names, pending, prompt)).toBe(want));
});

describe("the connect dialog", () => {
  const claude = row("claude_code", { name: "Claude Code", restart: true, files: ["/home/ann/.claude/settings.json"] });
  const codex = row("codex", { name: "Codex", files: ["/home/ann/.codex/config.toml", "/home/ann/.claude/settings.json"] });
  const base: ConnectInput = { agents: [claude], all: false, remove: false, result: null, results: null, wrongPlace: null };
  const view = (over: Partial<ConnectInput>) => connectView({ ...base, ...over });
  const body = (over: Partial<ConnectInput>) => {
    const v = view(over);
    return [v.title, v.body.kind, v.body.kind === "results" ? v.body.items.map((i) => `${i.name}: ${i.text}`).concat(v.body.empty ?? []) : v.body.lines, v.done, v.primary];
  };

  it.each([
    ["one agent", {}, ["Connect your agent", "text", ["Portlark will connect to Claude Code.", "Claude Code has to be restarted afterwards."], false, "Connect"]],
    ["several", { agents: [claude, codex] }, ["Connect your agents", "text", ["Portlark will connect to Claude Code, Codex.", "Some of them have to be restarted afterwards."], false, "Connect"]],
    ["all, results", { agents: [claude, codex], all: true, results: [{ id: "claude_code", result: "connected" }, { id: "codex", result: "failed" }] },
      ["Connect your agents", "results", ["Claude Code: Connected. Restart Claude Code", "Codex: Could not connect"], true, null]],
    ["all in the wrong place", { all: true, results: [], wrongPlace: "Move it." }, ["Connect your agents", "results", ["Move it."], true, null]],
    ["all, nothing came", { all: true, results: [] }, ["Connect your agents", "results", ["Could not connect."], true, null]],
    ["removing", { remove: true }, ["Disconnect Claude Code", "text", ["Portlark, Ramplark and Showlark share one connection to Claude Code. Disconnecting removes it for all three."], false, "Disconnect"]],
    ["wrong place", { wrongPlace: "Move it." }, ["Connect your agent", "alert", ["Move it."], false, "Connect"]],
    ["connected", { result: { id: "claude_code", result: "connected" } }, ["Connect your agent", "text", ["Connected. Restart Claude Code to load it."], true, null]],
    ["already", { result: { id: "claude_code", result: "already" } }, ["Connect your agent", "text", ["Already connected."], true, null]],
    ["removed, kept", { remove: true, result: { id: "claude_code", result: "removed", kept: ["/k"] } }, ["Disconnect Claude Code", "text", ["Disconnected."], true, null]],
    ["needs replace", { result: { id: "claude_code", result: "needsReplace" } }, ["Connect your agent", "text", ["There is an entry you made by hand.", "Replacing it keeps nothing of the old entry."], false, "Replace"]],
    ["needs replace, said", { result: { id: "claude_code", result: "needsReplace", message: "Your own entry." } }, ["Connect your agent", "text", ["Your own entry.", "Replacing it keeps nothing of the old entry."], false, "Replace"]],
    ["failed", { result: { id: "claude_code", result: "failed", message: "Locked.\nClose it." } }, ["Connect your agent", "alert", ["Locked.", "Close it."], false, "Try Again"]],
    ["failed, silent", { result: { id: "claude_code", result: "failed" } }, ["Connect your agent", "alert", ["Could not connect."], false, "Try Again"]],
    ["disconnect failed", { remove: true, result: { id: "claude_code", result: "failed" } }, ["Disconnect Claude Code", "alert", ["Could not disconnect."], false, "Try Again"]],
  ] as Array<[string, Partial<ConnectInput>, unknown[]]>)("%s", (_, over, want) => expect(body(over)).toEqual(want));

  it("lists the files only before acting or after connecting, and the kept files of the result", () => {
    expect(view({ agents: [claude, codex] }).files).toEqual([
      { name: "Claude Code", files: ["/home/ann/.claude/settings.json"] },
      { name: "Codex", files: ["/home/ann/.codex/config.toml", "/home/ann/.claude/settings.json"] },
    ]);
    expect(view({ result: { id: "claude_code", result: "already" } }).files).not.toBeNull();
    expect(view({ result: { id: "claude_code", result: "failed" } }).files).toBeNull();
    expect(view({ agents: [row("x")] }).files).toBeNull();
    expect(view({ remove: true, result: { id: "claude_code", result: "removed", kept: ["/k"] } }).kept).toEqual(["/k"]);
  });
});
