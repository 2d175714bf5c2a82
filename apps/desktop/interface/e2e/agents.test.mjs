// Coding agents in the window against the real core, with a fake connector
// (PORTLARK_CONNECT) that keeps its agents in a file beside it and records the
// words it was started with: the connect dialog from the guide (Replace after
// a hand-made entry, connect all in the wrong place), the Agents section of
// Settings and the launch button on the product screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, portlarkPath } from "./harness.mjs";


// The connector: status and detect list the agents; connect answers
// needsReplace for an agent with a hand-made entry until --replace is given;
// disconnect removes, keeping the files listed under `keeps`.
const connector = `#!${process.execPath}
const fs = require("node:fs");
const path = require("node:path");
const file = path.join(__dirname, "agents.json");
const s = JSON.parse(fs.readFileSync(file, "utf8"));
const words = process.argv.slice(2);
fs.appendFileSync(path.join(__dirname, "argv.log"), JSON.stringify(words) + "\\n");
const agent = words.includes("--agent") ? words[words.indexOf("--agent") + 1] : null;
const out = (v) => process.stdout.write(JSON.stringify(v));
const row = (a) => ({ ...a, connected: !!s.connected[a.id] });
if (words[0] === "status" || words[0] === "detect") {
  out({ agents: s.agents.map(row), wrongPlace: false, servers: [] });
} else if (words[0] === "connect") {
  if (s.wrongPlace) return out({ results: [], wrongPlace: true, message: s.wrongPlace });
  const results = s.agents.filter((a) => (agent ? a.id === agent : a.installed)).map((a) => {
    if (s.handMade[a.id] && !words.includes("--replace")) return { id: a.id, name: a.name, result: "needsReplace", message: null };
    s.connected[a.id] = true;
    return { id: a.id, name: a.name, result: "connected", files: a.files ?? [] };
  });
  fs.writeFileSync(file, JSON.stringify(s));
  out({ results, wrongPlace: false, message: null });
} else if (words[0] === "disconnect") {
  delete s.connected[agent];
  fs.writeFileSync(file, JSON.stringify(s));
  const name = s.agents.find((a) => a.id === agent)?.name;
  out({ results: [{ id: agent, name, result: "removed", kept: s.keeps[agent] ?? [] }], wrongPlace: false, message: null });
} else {
  process.exit(2);
}
`;

const claude = { id: "claude_code", name: "Claude Code", installed: true, way: "plugin", restart: true, files: ["HOME/.claude/settings.json"] };
const codex = { id: "codex", name: "Codex", installed: true, way: "mcp", files: ["HOME/.codex/config.toml"] };

// A home with the fake connector holding these agents; answers the extra environment and a reader of its argv.
function withConnector(state) {
  const setup = { dir: "" };
  return {
    extraEnv: {},
    before(home, env) {
      setup.dir = join(home, "connector");
      mkdirSync(setup.dir, { recursive: true });
      const program = join(setup.dir, "tovik-connect");
      writeFileSync(program, connector, { mode: 0o755 });
      const text = JSON.stringify({ connected: {}, handMade: {}, keeps: {}, wrongPlace: null, ...state }).replaceAll("HOME", home);
      writeFileSync(join(setup.dir, "agents.json"), text);
      env.PORTLARK_CONNECT = program;
    },
    argv: () => readFileSync(join(setup.dir, "argv.log"), "utf8").trim().split("\n").map((l) => JSON.parse(l)),
  };
}


async function connectFromGuide(page) {
  const panel = page.getByRole("region", { name: "Guide" });
  await panel.getByRole("button", { name: "Connect Agent…" }).click();
}

test("the guide's connect dialog: a hand-made entry is replaced, and closing reads the rows and the guide again", async () => {
  const c = withConnector({ agents: [codex], handMade: { codex: true } });
  const h = await open({ before: c.before });
  const { page } = h;
  try {
    await connectFromGuide(page);
    const dialog = page.getByRole("dialog", { name: "Connect your agent" });
    await dialog.getByText("Portlark will connect to Codex.").waitFor();
    await dialog.getByText("1 file", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Show ›" }).click();
    await dialog.getByText(join(h.home, ".codex/config.toml")).waitFor();
    await dialog.getByRole("button", { name: "Connect", exact: true }).click();
    await dialog.getByText("There is an entry you made by hand.").waitFor();
    await dialog.getByText("Replacing it keeps nothing of the old entry.").waitFor();
    await dialog.getByRole("button", { name: "Replace" }).click();
    await dialog.getByText("Connected.", { exact: true }).waitFor();
    const before = h.calls.length;
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    // The rows are read, then the guide: the guide's answer comes last.
    while (!h.calls.slice(before).includes("guide_open")) await page.waitForTimeout(50);
    const after = h.calls.slice(before);
    assert.ok(after.includes("agent_statuses") && after.indexOf("agent_statuses") < after.indexOf("guide_open"), String(after));
    assert.deepEqual(c.argv().filter((w) => w[0] === "connect"), [["connect", "--agent", "codex"], ["connect", "--agent", "codex", "--replace"]]);
  } finally {
    await h.close();
  }
});

test("connecting all in the wrong place ends with its message and Done", async () => {
  const c = withConnector({ agents: [claude, codex], wrongPlace: "Move Portlark into a folder agents can reach." });
  const h = await open({ before: c.before });
  const { page } = h;
  try {
    await connectFromGuide(page);
    const dialog = page.getByRole("dialog", { name: "Connect your agents" });
    await dialog.getByText("Portlark will connect to Claude Code, Codex.").waitFor();
    await dialog.getByText("Some of them have to be restarted afterwards.").waitFor();
    await dialog.getByText("2 files", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Connect", exact: true }).click();
    await dialog.getByRole("alert").getByText("Move Portlark into a folder agents can reach.").waitFor();
    await dialog.getByRole("button", { name: "Done" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Cancel" }).count(), 0);
    assert.deepEqual(c.argv().filter((w) => w[0] === "connect"), [["connect"]]);
  } finally {
    await h.close();
  }
});

test("the Agents section: rows, connecting with a restart, disconnecting with a kept file, the MCP entries", async () => {
  const c = withConnector({
    agents: [claude, codex, { id: "zed", name: "Zed", installed: false, way: "mcp", note: "Install Zed first." }],
    connected: { codex: true },
    keeps: { codex: ["HOME/.codex/config.toml.mine"] },
  });
  const h = await open({ before: c.before });
  const { page } = h;
  try {
    await h.emit("menu", { id: "app_settings" });
    const rows = page.getByRole("list", { name: "Agents" });
    await rows.getByText("Not installed").waitFor();
    assert.equal(await rows.getByText("Not used yet").count(), 1);

    await rows.getByRole("button", { name: "Connect Claude Code" }).click();
    const connect = page.getByRole("dialog", { name: "Connect your agent" });
    await connect.getByText("Claude Code has to be restarted afterwards.").waitFor();
    await connect.getByRole("button", { name: "Connect", exact: true }).click();
    await connect.getByText("Connected. Restart Claude Code to load it.").waitFor();
    await connect.getByRole("button", { name: "Done" }).click();
    await rows.getByText("Restart Claude Code to load it").waitFor();
    await rows.getByRole("button", { name: "I restarted it" }).click();
    await rows.getByText("Restart Claude Code to load it").waitFor({ state: "detached" });

    await rows.getByRole("button", { name: "Disconnect Codex" }).click();
    const remove = page.getByRole("dialog", { name: "Disconnect Codex" });
    await remove.getByText("Disconnecting removes it for all three.", { exact: false }).waitFor();
    await remove.getByRole("button", { name: "Disconnect", exact: true }).click();
    await remove.getByText("Disconnected.", { exact: true }).waitFor();
    await remove.getByText("You had changed this agent's plugin file. Your version is saved here:").waitFor();
    await remove.getByText(join(h.home, ".codex/config.toml.mine")).waitFor();
    await page.getByText("Disconnected from Codex.").waitFor();
    await remove.getByRole("button", { name: "Done" }).click();
    assert.deepEqual(c.argv().filter((w) => w[0] !== "status" && w[0] !== "detect"),
      [["connect", "--agent", "claude_code"], ["disconnect", "--agent", "codex"]]);

    await page.getByText("Any other agent").click();
    const server = await page.getByRole("region", { name: "Server command" }).innerText();
    assert.match(server, / mcp$/);
    const json = JSON.parse(await page.getByRole("region", { name: "MCP JSON" }).innerText());
    assert.deepEqual(json.mcpServers.portlark.args, ["mcp"]);
  } finally {
    await h.close();
  }
});

test("the launch button opens the launch dialog; a bad model name blocks Start, a good one starts and is saved", async () => {
  const c = withConnector({ agents: [claude], connected: { claude_code: true } });
  const h = await open({
    fakes: { agent_open: { kind: "terminal", message: "Started Claude Code in Terminal." } },
    async before(home, env) {
      c.before(home, env);
      mkdirSync(join(home, "app"));
      execFileSync(portlarkPath(), ["add", join(home, "app"), "--anyway"], { env, stdio: "ignore" });
    },
  });
  const { page } = h;
  try {
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "app", exact: true }).click();
    await page.getByRole("main").getByRole("button", { name: "Open in Claude Code" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Start Claude Code in app" });
    await dialog.getByText("Opens a new Terminal window in", { exact: false }).waitFor();
    await dialog.getByRole("region", { name: "Command" }).waitFor();
    const start = dialog.getByRole("button", { name: "Start" });
    await dialog.getByLabel("Model", { exact: true }).selectOption({ label: "Other..." });
    await dialog.getByLabel("Model name").fill("bad name");
    await dialog.getByRole("alert").getByText("That model name has characters", { exact: false }).waitFor();
    assert.equal(await start.isDisabled(), true);
    await dialog.getByLabel("Model name").fill("opus-next");
    await dialog.getByRole("region", { name: "Command" }).getByText("opus-next", { exact: false }).waitFor();
    await dialog.getByRole("radio", { name: "Plan first" }).check();
    await dialog.getByRole("region", { name: "Command" }).getByText("plan", { exact: false }).waitFor();
    await start.click();
    await dialog.waitFor({ state: "detached" });
    await page.getByText("Started Claude Code in Terminal.").waitFor();
    const opened = h.sent.find((s) => s.cmd === "agent_open");
    assert.deepEqual(opened.args.options, { model: "opus-next", effort: null, mode: "plan" });
    const saved = h.sent.filter((s) => s.cmd === "set_settings").at(-1);
    assert.deepEqual(saved.args.settings.agent_launch, { claude_code: { model: "opus-next", effort: null, mode: "plan" } });
  } finally {
    await h.close();
  }
});
