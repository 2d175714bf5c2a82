// The MCP server as a real client sees it: the official TypeScript SDK
// starting `portlark mcp` over standard input and output.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const portlark = process.env.PORTLARK_BIN;

const TOOLS = [
  "add_build_target", "add_destination", "add_product", "approval_status", "build", "cancel_job",
  "changelog", "ci_files", "ci_init", "detect", "drop_build_target", "edit_build_target",
  "explain_failure", "get_product", "job_log", "job_status", "list_destinations", "list_jobs",
  "list_products", "package", "project_setup", "readiness", "request_notarize", "request_publish",
  "save_project_setup", "set_version", "update_key", "withdraw_request",
];

// `portlark mcp` on a fresh home and store, connected as the client "claude-code".
async function connected(t) {
  assert.ok(portlark, "PORTLARK_BIN names the program");
  const home = mkdtempSync(join(tmpdir(), "mcp-client-"));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const store = join(home, "store");
  const transport = new StdioClientTransport({
    command: portlark,
    args: ["mcp"],
    env: { PATH: process.env.PATH, HOME: home, PORTLARK_HOME: store, PORTLARK_SECRETS: "memory",
           PORTLARK_NO_SHELL_PATH: "1" },
    stderr: "pipe",
  });
  const client = new Client({ name: "claude-code", version: "1.0.0" });
  await client.connect(transport);
  // A failed assertion must not leave the server running and the test waiting.
  t.after(async () => { try { await client.close(); } catch {} });
  return { home, store, client };
}

test("an SDK client sees the server, its instructions and its tools", async (t) => {
  const { store, client } = await connected(t);

  assert.deepEqual(client.getServerVersion(), { name: "Portlark", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  const instructions = client.getInstructions();
  // The text names the machine: "this Mac" on a Mac, "this computer" elsewhere.
  assert.equal(Buffer.byteLength(instructions), instructions.includes("this computer") ? 959 : 954);
  assert.ok(instructions.startsWith("Portlark builds, packages and releases"));

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), TOOLS);
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ["description", "inputSchema", "name"]);
    assert.equal(tool.inputSchema.type, "object");
  }

  // A failed tool answers a failed result, its error as text and as structured content.
  const result = await client.callTool({ name: "set_version", arguments: { product: "x", version: "1.0.0" } });
  assert.equal(result.isError, true);
  assert.equal(result.structuredContent.error, "not found: product x (list_products shows the products)");
  assert.equal(result.content[0].text, JSON.stringify(result.structuredContent));
  await assert.rejects(client.callTool({ name: "nosuch", arguments: {} }), /tool not found/);
  assert.deepEqual(await client.ping(), {});

  await client.close();
  const usage = JSON.parse(readFileSync(join(store, "agents", "claude_code.json"), "utf8"));
  assert.deepEqual(usage.agent, { client: "claude-code", name: "Claude Code", id: "claude_code" });
  assert.match(usage.last, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
});

test("an SDK client adds a product, lists it and has a failed job explained", async (t) => {
  const { home, store, client } = await connected(t);
  mkdirSync(join(home, "myapp"));
  writeFileSync(join(home, "myapp", "package.json"),
    JSON.stringify({ name: "My App", version: "1.0.0", scripts: { build: "vite build" }, devDependencies: { vite: "^5.0.0" } }));

  assert.deepEqual((await client.callTool({ name: "list_products" })).structuredContent, { products: [] });
  const added = await client.callTool({ name: "add_product", arguments: { source: "~/myapp" } });
  assert.equal(added.isError, false, JSON.stringify(added.structuredContent));
  assert.equal(added.structuredContent.message, "Added My App.");
  assert.equal(added.structuredContent.updated, false);
  assert.equal(added.structuredContent.product.added_by.client, "claude-code");
  const listed = (await client.callTool({ name: "list_products" })).structuredContent.products;
  assert.deepEqual(listed.map((p) => [p.name, p.version, p.root]), [["My App", "1.0.0", join(home, "myapp")]]);

  const id = "1700000003-0000000a";
  writeFileSync(join(store, "jobs", `${id}.json`), JSON.stringify({
    id, product_id: null, kind: "build", title: "Build My App", state: "failed", created: "2026-01-01T00:00:00Z",
    finished: "2026-01-01T00:00:01Z", error: "Build failed: exit 2",
  }));
  const explained = await client.callTool({ name: "explain_failure", arguments: { job_id: id } });
  assert.equal(explained.structuredContent.without_ai, true);
  assert.ok(explained.structuredContent.explanation.startsWith("The build failed"));
  // Without AI it says so, and where AI is turned on: the window's Settings.
  assert.match(explained.structuredContent.explanation,
    /\n\nAI is off, so Portlark wrote this by its own rules\. AI is turned on in the Portlark window \(portlark-desktop\)[:,] Settings, AI[.;]/);
  await client.close();
});
