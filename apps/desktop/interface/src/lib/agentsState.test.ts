import { afterEach, describe, expect, it } from "vitest";
import { AppState } from "./state.svelte";
import { rowStatus, type AgentRow } from "./agents";
import type { Timers } from "./toasts";
import { backEnd } from "./fakeBackEnd";

let clock = Date.parse("2026-03-10T12:00:00Z");
const timers: Timers = { now: () => clock, set: () => 0, clear: () => {} };

afterEach(() => {
  delete (globalThis as any).window;
});

const row = (id: string, over: Partial<AgentRow> = {}): AgentRow => ({ id, name: id, state: "off", installed: true, ...over });
const list = (...agents: AgentRow[]) => ({ agents, wrong_place: false, message: null });

describe("connecting", () => {
  it("an agent that needs a restart keeps its restart text until it is used after connecting", async () => {
    let rows = [row("claude_code", { name: "Claude Code", restart: true }), row("codex")];
    backEnd({
      agent_statuses: () => ({ ok: list(...rows) }),
      agent_connect: () => {
        rows = [{ ...rows[0], state: "connected" }, rows[1]];
        return { ok: { results: [{ id: "claude_code", name: "Claude Code", result: "connected" }], wrongPlace: false, message: null } };
      },
    });
    const s = new AppState(timers);
    await s.refreshAgents();
    const outcomes = await s.connectAgent("claude_code");
    expect(outcomes?.map((o) => o.result)).toEqual(["connected"]);
    expect(s.connecting).toBeNull();
    expect(s.agents?.[0].restart_pending).toBe(true);
    rows[0] = { ...rows[0], last_used: "2026-03-10T11:59:00Z" };
    await s.refreshAgents();
    expect(s.agents?.[0].restart_pending).toBe(true);
    rows[0] = { ...rows[0], last_used: "2026-03-10T12:00:05Z" };
    await s.refreshAgents();
    expect(s.agents?.[0].restart_pending).toBe(false);
    expect(s.restartPending).toEqual({});
  });

  it("connecting all in the wrong place connects nothing, and then no row offers an action", async () => {
    backEnd({
      agent_statuses: list(row("a"), row("b")),
      agent_connect: { results: [], wrongPlace: true, message: null },
    });
    const s = new AppState(timers);
    await s.refreshAgents();
    expect(await s.connectAgent(null)).toEqual([]);
    expect(s.agentsWrongPlace).toBe("Move Portlark to Applications, open it again, then connect.");
    expect(s.agents!.map((r) => rowStatus(r, null, s.agentsWrongPlace).action)).toEqual([null, null]);
  });

  it("one connect or disconnect at a time; outcomes replace only the same agent's", async () => {
    let release = () => {};
    const calls = backEnd({
      agent_statuses: list(row("a"), row("b")),
      agent_connect: (args: any) =>
        new Promise((done) => (release = () => done({ ok: { results: [{ id: args.agent ?? "b", result: "failed", message: "No." }] } }))) as any,
    });
    const s = new AppState(timers);
    s.connectResults = [{ id: "a", result: "failed" }, { id: "b", result: "already" }];
    const first = s.connectAgent("b", true);
    expect(s.connecting).toBe("b");
    expect(await s.connectAgent("a")).toBeNull();
    expect(await s.disconnectAgent("a")).toBeNull();
    release();
    await first;
    expect(calls.filter(([c]) => c !== "agent_statuses")).toEqual([["agent_connect", { agent: "b", replace: true }]]);
    expect(s.connectResults).toEqual([{ id: "a", result: "failed" }, { id: "b", result: "failed", message: "No." }]);
  });

  it("a missing connector is shown as an error", async () => {
    backEnd({ agent_connect: () => ({ err: "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark again." }) });
    const s = new AppState(timers);
    expect(await s.connectAgent(null)).toBeNull();
    expect(s.toasts.map((t) => [t.kind, t.text])).toEqual([["bad", "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark again."]]);
    expect(s.connecting).toBeNull();
  });
});

describe("disconnecting", () => {
  it.each([
    [{ id: "a", name: "Cursor", result: "removed" }, ["ok", "Disconnected from Cursor."]],
    [{ id: "a", result: "failed", message: "Locked." }, ["bad", "Locked."]],
    [{ id: "a", result: "failed" }, ["bad", "Could not disconnect."]],
  ])("%o", async (outcome, toast) => {
    backEnd({ agent_statuses: list(row("a", { name: "Cursor" })), agent_disconnect: { results: [outcome] } });
    const s = new AppState(timers);
    s.connectResults = [{ id: "a", result: "failed" }, { id: "b", result: "connected" }];
    expect(await s.disconnectAgent("a")).toEqual(outcome);
    expect(s.connectResults.map((o) => o.id)).toEqual(["b"]);
    expect(s.toasts.map((t) => [t.kind, t.text])).toEqual([toast]);
  });

  it("I restarted it forgets the pending restart", async () => {
    backEnd({ agent_statuses: list(row("a", { state: "connected" })) });
    const s = new AppState(timers);
    s.restartPending = { a: clock };
    await s.refreshAgents();
    expect(s.agents?.[0].restart_pending).toBe(true);
    s.agentRestarted("a");
    expect([s.agents?.[0].restart_pending, s.restartPending]).toEqual([false, {}]);
  });

  it("a failed read keeps the rows it had", async () => {
    backEnd({ agent_statuses: () => ({ err: "The part that connects agents could not do it." }) });
    const s = new AppState(timers);
    s.agents = [row("a")];
    expect(await s.refreshAgents()).toBe(false);
    expect(s.agents).toEqual([row("a")]);
    expect(s.toasts).toEqual([]);
  });
});

describe("opening an agent on a product", () => {
  const opened = { kind: "app", message: "Opened the folder in Cursor." };
  it.each([
    ["an app, no task", "app", "  ", [], { prompt: null, options: null }, "Opened the folder in Cursor."],
    ["an app with a task", "app", "Ship it", ["Ship it"], { prompt: null, options: null }, "Opened the folder in Cursor. The task is copied, paste it in its chat."],
    ["a terminal agent", "terminal", "Ship it", [], { prompt: "Ship it", options: { model: "opus" } }, "Opened the folder in Cursor."],
  ])("%s", async (_, launch, prompt, copies, sent, toast) => {
    const calls = backEnd({ agent_open: opened });
    const s = new AppState(timers);
    const copied: string[] = [];
    s.copy = async (text) => void copied.push(text);
    expect(await s.openAgent({ id: "x", launch }, "p1", prompt, { model: "opus" })).toBe(true);
    expect(copied).toEqual(copies);
    expect(calls).toEqual([["agent_open", { agent: "x", productId: "p1", ...sent }]]);
    expect(s.toasts.map((t) => [t.kind, t.text])).toEqual([["ok", toast]]);
  });

  it.each([
    ["the clipboard refuses", async () => { throw new Error("Write permission denied."); }, { ok: opened }, "Write permission denied."],
    ["the back end refuses", async () => {}, { err: "The folder /w/app is not there." }, "The folder /w/app is not there."],
  ])("%s: the error shows and it answers false", async (_, copy, answer, text) => {
    backEnd({ agent_open: () => answer });
    const s = new AppState(timers);
    s.copy = copy;
    expect(await s.openAgent({ id: "x", launch: "app" }, "p1", "task", null)).toBe(false);
    expect(s.toasts.map((t) => [t.kind, t.text])).toEqual([["bad", text]]);
  });
});
