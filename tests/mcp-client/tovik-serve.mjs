// Connects a real MCP client to `tovik-connect serve APP mcp` and prints what
// it saw as one JSON line, for the C++ test to compare.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [connector, app] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: connector,
  args: ["serve", app, "mcp"],
  env: { ...process.env },
  stderr: "ignore",
});
const client = new Client({ name: "check", version: "1.0.0" });
await client.connect(transport);
const tools = await client.listTools();
const called = await client.callTool({ name: `install_${app}`, arguments: {} });
console.log(JSON.stringify({
  server: client.getServerVersion(),
  instructions: client.getInstructions(),
  tools: tools.tools.map((t) => t.name),
  isError: called.isError,
  text: called.content[0].text,
}));
await client.close();
