// Every text from outside Portlark reaches the page through one view
// (ui/Outside.svelte, or ui/Prose.svelte and ui/Said.svelte built on it):
// escaped and isolated. Two checks keep it so. The first reads every
// component's template: a field of a core record that carries outside text,
// shown in the page's text or in an attribute a person reads, must go through
// that view (or `visible` where only an attribute or an <option> takes it).
// The second draws the shared views with hostile values and finds no raw
// control character and each hostile text in an isolate of its own.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { parse } from "svelte/compiler";
import { render } from "svelte/server";
import { describe, expect, it } from "vitest";
import type { AgentRef, Approval, BuildTarget, CommandSpec, DmgExtra, JobRecord, Plan, PlanStep, Product } from "./lib/types";
import { isolating, said, visible } from "./lib/outside";
import Outside from "./ui/Outside.svelte";
import Prose from "./ui/Prose.svelte";
import Said from "./ui/Said.svelte";
import PlanView from "./ui/PlanView.svelte";
import CodeBlock from "./ui/CodeBlock.svelte";
import Card from "./ui/Card.svelte";
import Field from "./ui/Field.svelte";
import CompareDialog from "./releases/CompareDialog.svelte";
import AgentsSection from "./settings/AgentsSection.svelte";

// The fields of the core's records whose text comes from outside: a project,
// a person, an agent, a tool's output, a file.
const recordFields = {
  Product: ["name", "root", "version"],
  JobRecord: ["title", "error", "summary"],
  Approval: ["error", "note", "reason"],
  Plan: ["title", "release_notes", "files", "notes"],
  PlanStep: ["description", "request"],
  CommandSpec: ["program", "args", "cwd"],
  AgentRef: ["name", "client"],
  BuildTarget: ["name"],
  DmgExtra: ["path", "name"],
} satisfies {
  Product: Array<keyof Product>;
  JobRecord: Array<keyof JobRecord>;
  Approval: Array<keyof Approval>;
  Plan: Array<keyof Plan>;
  PlanStep: Array<keyof PlanStep>;
  CommandSpec: Array<keyof CommandSpec>;
  AgentRef: Array<keyof AgentRef>;
  BuildTarget: Array<keyof BuildTarget>;
  DmgExtra: Array<keyof DmgExtra>;
};
// Records the screens read that have no shared type: a product's details, a
// credential file, a key, a diagnostic, a report, a tool, a feed.
const otherFields = [
  "bundle_id", "client_email", "file_name", "key_id", "key_path", "message", "fingerprint", "install_hint", "source",
  "site", "why", "folder", "path",
];
const outsideFields = new Set([...Object.values(recordFields).flat(), ...otherFields]);

// Attributes a person reads (a tooltip, an accessible name, a placeholder).
const readAttributes = new Set(["title", "aria-label", "alt", "placeholder", "aria-description", "aria-valuetext", "label"]);
// The props of the shared views that show what they are given through the
// outside view; any other prop a person reads (a menu's label, a button's
// tooltip) is written into an attribute or a text as it is.
const viewProps: Record<string, string[]> = { Outside: ["text", "title"], Said: ["parts"], Prose: ["text"], Dialog: ["title"], Card: ["title"] };
// Calls that write their argument visibly.
const writesVisibly = new Set(["visible", "plain", "tooltip", "optionText"]);

type Node = { type: string; start: number; end: number; [key: string]: any };

/**
 * The outside fields an expression shows: a condition, a comparison or a count
 * shows none of its fields; with `escaped`, what `visible` writes counts as
 * shown safely. `named`: names that hold an outside field as it came (a
 * snippet's parameter, a {@const}, a variable of the script).
 */
function shownFields(e: Node | null | undefined, out: Set<string>, escaped = true, named: ReadonlySet<string> = new Set()): void {
  if (!e || typeof e !== "object") return;
  switch (e.type) {
    case "Identifier":
      if (named.has(e.name)) out.add(e.name);
      return;
    case "MemberExpression":
      // What the object holds is not shown, only the field read from it; an index shows what it picks, not itself.
      if (!e.computed && e.property.type === "Identifier" && outsideFields.has(e.property.name)) out.add(e.property.name);
      if (e.computed && e.property.type === "Literal" && outsideFields.has(String(e.property.value))) out.add(String(e.property.value));
      return;
    case "ChainExpression":
    case "TSAsExpression":
    case "TSNonNullExpression":
    case "ParenthesizedExpression":
      shownFields(e.expression, out, escaped, named);
      return;
    case "ConditionalExpression":
      shownFields(e.consequent, out, escaped, named);
      shownFields(e.alternate, out, escaped, named);
      return;
    case "LogicalExpression":
      if (e.operator !== "&&") shownFields(e.left, out, escaped, named);
      shownFields(e.right, out, escaped, named);
      return;
    case "BinaryExpression":
      if (e.operator === "+") {
        shownFields(e.left, out, escaped, named);
        shownFields(e.right, out, escaped, named);
      }
      return;
    case "UnaryExpression":
      return;
    case "CallExpression":
      if (escaped && e.callee.type === "Identifier" && writesVisibly.has(e.callee.name)) return;
      for (const a of e.arguments) shownFields(a, out, escaped, named);
      if (e.callee.type === "MemberExpression") shownFields(e.callee.object, out, escaped, named); // x.name.slice(0, 3)
      return;
    case "TemplateLiteral":
      for (const x of e.expressions) shownFields(x, out, escaped, named);
      return;
    case "ArrayExpression":
      for (const x of e.elements) shownFields(x, out, escaped, named);
      return;
    default:
      return;
  }
}

interface Finding {
  file: string;
  line: number;
  text: string;
}

/** Every node under `n`, in order. */
function* nodes(n: unknown, seen = new Set<unknown>()): Generator<Node> {
  if (!n || typeof n !== "object" || seen.has(n)) return;
  seen.add(n);
  if (Array.isArray(n)) {
    for (const x of n) yield* nodes(x, seen);
    return;
  }
  if (typeof (n as Node).type === "string") yield n as Node;
  for (const [k, v] of Object.entries(n)) if (k !== "metadata") yield* nodes(v, seen);
}

/**
 * The names in a component that hold an outside field as it came: a variable
 * of the script or a {@const} made from one, and a snippet's parameter that
 * a {@render} hands one to. A field shown under such a name is still shown.
 */
function outsideNames(ast: Node): Set<string> {
  const named = new Set<string>();
  const all = [...nodes(ast)];
  const snippets = new Map<string, Node[]>();
  for (const n of all) if (n.type === "SnippetBlock") snippets.set(n.expression.name, n.parameters ?? []);
  const holds = (e: Node | null | undefined) => {
    const fields = new Set<string>();
    shownFields(e, fields, true, named);
    return fields.size > 0;
  };
  // Until nothing more is found: a name can be made from another.
  for (let size = -1; size !== named.size; ) {
    size = named.size;
    for (const n of all) {
      if (n.type === "VariableDeclarator" && n.id.type === "Identifier" && holds(n.init)) named.add(n.id.name);
      if (n.type === "RenderTag") {
        const call = n.expression.type === "ChainExpression" ? n.expression.expression : n.expression;
        const params = call.callee?.type === "Identifier" ? snippets.get(call.callee.name) : undefined;
        (call.arguments ?? []).forEach((a: Node, i: number) => {
          const p = params?.[i];
          if (p?.type === "Identifier" && holds(a)) named.add(p.name);
        });
      }
    }
  }
  return named;
}

function rawOutside(file: string, source: string): Finding[] {
  const found: Finding[] = [];
  const ast = parse(source, { modern: true });
  const named = outsideNames(ast as unknown as Node);
  const lineOf = (at: number) => source.slice(0, at).split("\n").length;
  const check = (node: Node, expression: Node, escaped = true) => {
    const fields = new Set<string>();
    shownFields(expression, fields, escaped, named);
    if (fields.size) found.push({ file, line: lineOf(node.start), text: source.slice(node.start, node.end) });
  };
  // `isolated`: inside a <bdi>; `plain`: where only text can stand (an <option>), so `visible` is enough.
  const fragment = (f: { nodes: Node[] } | null | undefined, isolated: boolean, plain: boolean) => {
    for (const n of f?.nodes ?? []) visit(n, isolated, plain);
  };
  const visit = (n: Node, isolated: boolean, plain: boolean): void => {
    switch (n.type) {
      case "ExpressionTag":
        // Escaped text still needs an isolate of its own, except where only plain text can stand;
        // in an isolate the controls must still be escaped.
        check(n, n.expression as Node, plain || isolated);
        return;
      case "RegularElement":
      case "SvelteElement":
        for (const a of n.attributes as Node[]) {
          if (a.type !== "Attribute" || !readAttributes.has(a.name.toLowerCase()) || a.value === true) continue;
          for (const v of Array.isArray(a.value) ? a.value : [a.value]) if (v.type === "ExpressionTag") check(a, v.expression);
        }
        fragment(n.fragment, isolated || n.name === "bdi", plain || ["option", "optgroup", "title", "textarea"].includes(n.name));
        return;
      case "Component":
        for (const a of n.attributes as Node[]) {
          if (a.type !== "Attribute" || !readAttributes.has(a.name.toLowerCase()) || a.value === true) continue;
          if (viewProps[n.name]?.includes(a.name)) continue;
          for (const v of Array.isArray(a.value) ? a.value : [a.value]) if (v.type === "ExpressionTag") check(a, v.expression);
        }
        fragment(n.fragment, isolated, plain);
        return;
      case "SvelteComponent":
      case "SvelteSelf":
      case "KeyBlock":
        fragment(n.fragment, isolated, plain);
        return;
      case "IfBlock":
        fragment(n.consequent, isolated, plain);
        fragment(n.alternate, isolated, plain);
        return;
      case "EachBlock":
        fragment(n.body, isolated, plain);
        fragment(n.fallback, isolated, plain);
        return;
      case "AwaitBlock":
        fragment(n.pending, isolated, plain);
        fragment(n.then, isolated, plain);
        fragment(n.catch, isolated, plain);
        return;
      case "SnippetBlock":
        fragment(n.body, false, false);
        return;
      case "HtmlTag":
        found.push({ file, line: lineOf(n.start), text: "{@html}" });
        return;
      default:
        // Any other block or special element (svelte:boundary, svelte:head) shows what it holds.
        if (n.fragment) fragment(n.fragment, isolated, plain);
        return;
    }
  };
  fragment(ast.fragment as { nodes: Node[] }, false, false);
  // A <pre> holds a program's or a file's text (a log, a report, a command): what it shows goes through the view.
  for (const pre of nodes(ast.fragment)) {
    if (pre.type !== "RegularElement" || pre.name !== "pre") continue;
    const inAttributes = new Set([...nodes(pre.fragment)].flatMap((n) => (n.attributes ? [...nodes(n.attributes)] : [])));
    for (const n of nodes(pre.fragment))
      if (n.type === "ExpressionTag" && !inAttributes.has(n) && n.expression.type !== "Literal")
        found.push({ file, line: lineOf(n.start), text: source.slice(n.start, n.end) });
  }
  return found;
}

const here = import.meta.dirname;
function components(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? components(join(dir, d.name)) : d.name.endsWith(".svelte") ? [join(dir, d.name)] : [],
  );
}

describe("outside text in the templates", () => {
  it("every screen shows the records' outside fields through the outside view", () => {
    const files = components(here);
    expect(files.length).toBeGreaterThan(100);
    const found = files.flatMap((f) => rawOutside(relative(here, f), readFileSync(f, "utf8")));
    expect(found.map((x) => `${x.file}:${x.line} ${x.text}`)).toEqual([]);
  });

  it.each([
    ["<p>{product.name}</p>", 1],
    ["<p>{job.title.trim()}</p>", 1],
    ["<p>Added by {p.added_by?.name ?? 'you'}</p>", 1],
    ["<p title={p.root}>x</p>", 1],
    ["<p>{`To ${plan.destination ?? step.description}`}</p>", 1],
    ["{#if x}<b>{j.error}</b>{/if}{#each l as s}<i>{s.path}</i>{/each}", 2],
    ["<p><Outside text={product.name} /></p>", 0],
    ["<p title={visible(p.root)}>{p.targets.length} {p.root ? 'Folder' : 'File'}</p>", 0],
    ["<bdi>{visible(p.name)}</bdi><option>{visible(p.name)}</option>", 0],
    ["<p>{visible(p.name)}</p>", 1],
    ['<MoreMenu label="More for {t.name}" items={[]} /><Button title={row.path}>x</Button>', 2],
    ['<MoreMenu label="More for {visible(t.name)}" items={[]} /><Dialog title={plan.title} onclose={f} /><Outside text="x" title={a.path} />', 0],
    // An isolate keeps the direction in, not the controls: they still show raw there.
    ["<bdi>{p.name}</bdi>", 1],
    // A field handed on under another name: to a snippet, a {@const}, a variable of the script.
    ["{#snippet row(name)}<b>{name}</b>{/snippet}{@render row(p.name)}", 1],
    ["{#snippet row(name)}<Outside text={name} />{/snippet}{@render row(p.name)}", 0],
    ["{#snippet row(n)}<b>{n}</b>{/snippet}{@render row(p.targets.length)}", 0],
    ["{#each l as x}{@const where = x.path}<i>{where}</i>{/each}", 1],
    ["{#each l as x}{@const where = visible(x.path)}<bdi>{where}</bdi>{/each}", 0],
    ["<script>const folder = $derived(p.root);</script><p>{folder}</p><p title={folder}>x</p>", 2],
    ["<script>const folder = $derived(visible(p.root));</script><p title={folder}>{#if folder}x{/if}</p>", 0],
    // Blocks the check does not know by name are read too.
    ["<svelte:boundary><p>{p.name}</p></svelte:boundary>", 1],
    ['<script>const at = $derived(dates[p.name]);</script><p>{at} {p["root"]}</p>', 1],
    ['<pre aria-label={x.label}>{preview?.text ?? ""}</pre><pre>{"a"}<Outside text={preview.text} lines /></pre>', 1],
  ])("%s: %i", (template, want) => expect(rawOutside("t.svelte", template)).toHaveLength(want));
});

// Each hostile text: an escape sequence, OSC 52 (a clipboard write), a
// direction override, an isolate that is never closed, a zero-width space, a
// right-to-left word and 5 KiB.
const hostile = [
  "evil\x1b[2J\x1b]52;c;ZXZpbA==\x07one",
  "two\u202egnp.exe",
  "three\u2066open",
  "four\u200bzero-width",
  "שלום five",
  "six" + "x".repeat(5 * 1024),
];
// Characters no text of the page may hold raw.
const raw = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;

/** The texts of the page's isolates, in order (nested ones too); the markup as it renders on the server. */
function isolates(html: string): string[] {
  const texts: string[] = [];
  const open: number[] = [];
  let text = "";
  for (const m of html.matchAll(/<(\/?)([a-z0-9-]+)[^>]*>|([^<]+)/g)) {
    if (m[3] !== undefined) {
      text += m[3].replace(/<!--.*?-->/g, "");
      continue;
    }
    if (m[2] !== "bdi") continue;
    if (!m[1]) open.push(text.length);
    else {
      const from = open.pop() ?? 0;
      texts.push(text.slice(from));
    }
  }
  return texts.map((t) => t.replace(/&quot;/g, '"').replace(/&amp;/g, "&").replace(/&lt;/g, "<").replace(/&#39;/g, "'"));
}

describe("the outside views with hostile text", () => {
  const cases: Array<[string, () => string, string[]]> = [
    ["Outside", () => render(Outside, { props: { text: hostile[0], title: hostile[1] } }).body, [hostile[0]]],
    ["Outside cut", () => render(Outside, { props: { text: hostile[5], cut: 2 } }).body, [hostile[5]]],
    ["Said", () => render(Said, { props: { parts: said`Added by ${hostile[1]} in ${hostile[4]}` } }).body, [hostile[1], hostile[4]]],
    // A library's sentence, its named texts set apart; what it holds unnamed (a failed program's name) still shows escaped.
    ["Said, a sentence made elsewhere", () => render(Said, { props: { parts: isolating(`${hostile[0]} did not finish in ${hostile[1]}.`, [hostile[1]]), cut: true } }).body, [hostile[1]]],
    ["Prose", () => render(Prose, { props: { text: `Remove \`${hostile[2]}\` and "${hostile[3]}" by hand.` } }).body, [hostile[2], hostile[3]]],
    [
      "PlanView",
      () =>
        render(PlanView, {
          props: {
            plan: {
              title: hostile[0],
              steps: [{ description: hostile[1], command: { program: hostile[2], args: [hostile[3]], cwd: "", env: null } }],
              release_notes: hostile[4],
              files: [`/tmp/${hostile[5]}`, "/tmp/two.dmg"],
              notes: [hostile[0]],
            },
          },
        }).body,
      [hostile[1], hostile[4], hostile[5], hostile[0]],
    ],
    ["CodeBlock", () => render(CodeBlock, { props: { text: hostile[0], label: "Command" } }).body, [hostile[0]]],
    ["Card", () => render(Card, { props: { title: hostile[1], children: (() => {}) as never } }).body, [hostile[1]]],
    ["Field", () => render(Field, { props: { label: "Name", id: "f", error: `"${hostile[2]}" is not a name.`, children: (() => {}) as never } }).body, [hostile[2]]],
    [
      "CompareDialog",
      () =>
        render(CompareDialog, {
          props: {
            diff: {
              from: hostile[1], to: hostile[4], from_channel: hostile[2], to_channel: "stable", change: "minor", days_apart: 2,
              size_delta: 0, notes_changed: false, artifacts: [{ name: hostile[0], status: "same", before: 1, after: 1 }],
            },
            onclose: () => {},
          },
        }).body,
      [hostile[1], hostile[4], hostile[2], hostile[0]],
    ],
    [
      "AgentsSection, an agent to restart",
      () =>
        render(AgentsSection, {
          props: {
            app: {
              agents: [{ id: "claude_code", name: hostile[1], state: "connected", restart_pending: true, restart: true, last_used: null, files: [] }],
              agentsWrongPlace: false, connectResults: [], products: [], lastProductId: null, promptFolder: null, connecting: null,
            } as never,
          },
        }).body,
      [hostile[1]],
    ],
  ];
  it.each(cases)("%s", (_name, draw, shown) => {
    const html = draw();
    expect(raw.test(html)).toBe(false);
    const found = isolates(html);
    // Each hostile text has an isolate of its own: one that holds it and none of another's.
    for (const h of shown) {
      const own = found.filter((t) => t.includes(visible(h)) && !hostile.some((o) => o !== h && t.includes(visible(o))));
      expect(own.length, `${visible(h).slice(0, 40)} in ${found.map((t) => t.slice(0, 40)).join(" | ")}`).toBeGreaterThan(0);
    }
  });
});
