// Writes src/lib/commands.ts from the application's command list
// (../core/commands.def): one function per command, named in camelCase,
// taking the command's camelCase arguments as one object and filling the
// interface's defaults. Run it after changing commands.def; a unit test
// checks the file is current.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const defPath = join(here, "..", "..", "core", "commands.def");
export const outPath = join(here, "..", "src", "lib", "commands.ts");

// What the interface sends when a screen gives nothing; every other
// optional argument is sent as null. `agent` of agent_connect is left out.
const defaults = {
  list_jobs: { limit: "200" },
  job_log: { max: "5000" },
  list_approvals: { onlyPending: "true" },
  ai_models: { refresh: "false" },
  agent_connect: { replace: "false" },
};
const leftOut = { agent_connect: ["agent"] };

// The window's own built-ins, answered by the host rather than the core, on
// the window's thread.
const builtins = [
  { name: "app_version", runs: "window", args: [] },
  { name: "event_ready", runs: "window", args: [] },
  { name: "window_start_dragging", runs: "window", args: [] },
  { name: "window_set_theme", runs: "window", args: [{ key: "theme", type: "std::optional<std::string>" }] },
  {
    name: "dialog_open",
    runs: "window",
    args: [
      { key: "directory", type: "std::optional<bool>" },
      { key: "multiple", type: "std::optional<bool>" },
      { key: "title", type: "std::optional<std::string>" },
      { key: "filters", type: "std::optional<Filters>" },
    ],
  },
];

function tsType(type) {
  const optional = /^std::optional<(.*)>$/.exec(type);
  if (optional) return { ts: tsType(optional[1]).ts, optional: true };
  if (type === "std::string" || /^PendingWord</.test(type)) return { ts: "string", optional: false };
  if (type === "bool") return { ts: "boolean", optional: false };
  if (type === "uint64_t") return { ts: "number", optional: false };
  if (type === "std::vector<std::string>") return { ts: "string[]", optional: false };
  return { ts: "unknown", optional: false };
}

export function parse(text) {
  const commands = [];
  for (const line of text.split("\n")) {
    const m = /^PL_COMMAND\((\w+), (\w+),/.exec(line);
    if (!m) continue;
    const args = [...line.matchAll(/PL_(?:ARG|SECRET)\((\w+), (.*?)\)(?=, PL_|\)\s*$)/g)].map((a) => ({
      key: a[1],
      type: a[2],
    }));
    commands.push({ name: m[1], runs: m[2], args });
  }
  return commands;
}

export function camel(name) {
  return name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

function emit(command) {
  const fn = camel(command.name);
  const own = defaults[command.name] ?? {};
  const omitted = leftOut[command.name] ?? [];
  if (command.args.length === 0) {
    return `export const ${fn} = <T = unknown>() => call<T>("${command.name}", undefined, "${command.runs}");\n`;
  }
  const fields = [];
  const values = [];
  let allOptional = true;
  for (const { key, type } of command.args) {
    const t = tsType(type);
    const fallback = own[key] ?? (t.optional ? "null" : undefined);
    if (fallback === undefined) allOptional = false;
    fields.push(`${key}${fallback !== undefined ? "?" : ""}: ${t.ts}${t.optional ? " | null" : ""}`);
    if (omitted.includes(key)) {
      values.push(`...(a.${key} == null ? {} : { ${key}: a.${key} })`);
    } else {
      values.push(fallback !== undefined ? `${key}: a.${key} ?? ${fallback}` : `${key}: a.${key}`);
    }
  }
  return (
    `export const ${fn} = <T = unknown>(a: { ${fields.join("; ")} }${allOptional ? " = {}" : ""}) =>\n` +
    `  call<T>("${command.name}", { ${values.join(", ")} }, "${command.runs}");\n`
  );
}

export function generate(text) {
  const commands = [...parse(text), ...builtins].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return (
    "// Written by scripts/commands.mjs from apps/desktop/core/commands.def: do not edit.\n" +
    "// One function per command; arguments by their camelCase names, with the interface's defaults.\n" +
    'import { call } from "./client";\n\n' +
    commands.map(emit).join("")
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(outPath, generate(readFileSync(defPath, "utf8")));
}
