// Coding agents as the interface reads them: the rows and their bookkeeping
// (restart rule, wrong place, outcomes), the texts the screens show for them,
// the MCP entries and the example prompts.
import { homeOf } from "./addProduct";
import { listOfNames, relativeTime } from "./texts";

export interface AgentRow {
  id: string;
  name: string;
  state: string;
  installed?: boolean;
  way?: string;
  note?: string | null;
  files?: string[];
  last_used?: string | null;
  launch?: string | null;
  restart?: boolean;
  restart_pending?: boolean;
}

/** The answer of the list commands. */
export interface AgentList {
  agents?: AgentRow[];
  wrong_place?: boolean;
  message?: string | null;
}

/** What a connect or disconnect did to one agent. */
export interface Outcome {
  id: string;
  name?: string;
  result: string;
  message?: string | null;
  kept?: string[];
  files?: string[];
}

/** The answer of connect and disconnect. */
export interface ConnectAnswer {
  results?: Outcome[];
  wrongPlace?: boolean;
  message?: string | null;
}

/** Agent id → the time (ms) it was connected, for agents still to be restarted. */
export type Pending = Record<string, number>;

export const wrongPlaceDefault = "Move Portlark to Applications, open it again, then connect.";
export const savedOwnFile = "You had changed this agent's plugin file. Your version is saved here:";

const firstLine = (text: string | null | undefined) => (text ?? "").split("\n")[0];
const time = (t: string | null | undefined) => {
  const at = t ? Date.parse(t) : NaN;
  return Number.isFinite(at) ? at : null;
};

/** A path with the home folder it lies in written as "~". */
export function tilde(path: string): string {
  const home = homeOf(path);
  return home ? `~${path.slice(home.length)}` : path;
}

/**
 * Takes in a list answer: the wrong-place message, and the rows with the
 * restart rule applied (a pending restart is forgotten once the agent is no
 * longer connected or has been used since it was connected). A bare list is
 * taken as the rows.
 */
export function putList(answer: AgentList | AgentRow[], pending: Pending): { agents: AgentRow[]; wrongPlace: string | null; pending: Pending } {
  const list: AgentList = Array.isArray(answer) ? { agents: answer } : (answer ?? {});
  const rows = list.agents ?? [];
  const kept: Pending = {};
  for (const [id, since] of Object.entries(pending)) {
    const row = rows.find((r) => r.id === id);
    if (!row || row.state !== "connected") continue;
    const used = time(row.last_used);
    if (used !== null && used > since) continue;
    kept[id] = since;
  }
  return {
    agents: rows.map((r) => ({ ...r, restart_pending: r.id in kept })),
    wrongPlace: list.wrong_place ? list.message || wrongPlaceDefault : null,
    pending: kept,
  };
}

/** The wrong-place message of a connect or disconnect answer, or none. */
export function answerWrongPlace(answer: ConnectAnswer): string | null {
  return answer.wrongPlace ? answer.message || wrongPlaceDefault : null;
}

/** After a connect: the agents whose rows ask for a restart start their wait now. */
export function restartsAfter(outcomes: Outcome[], rows: AgentRow[], pending: Pending, now: number): Pending {
  const next = { ...pending };
  for (const o of outcomes) {
    if (o.result === "connected" && rows.find((r) => r.id === o.id)?.restart) next[o.id] = now;
  }
  return next;
}

/** Connected rows that open on a product, most recently used first, rows never used last. */
export function launchable(rows: AgentRow[]): AgentRow[] {
  return rows
    .map((row, i) => ({ row, i, t: time(row.last_used) }))
    .filter(({ row }) => row.state === "connected" && !!row.launch)
    .sort((a, b) => {
      if (a.t !== null && b.t !== null && a.t !== b.t) return b.t - a.t;
      if ((a.t === null) !== (b.t === null)) return a.t === null ? 1 : -1;
      return a.i - b.i;
    })
    .map(({ row }) => row);
}

/** When nothing can be launched: the connected rows, to ask by hand; otherwise none. */
export function connectedNotLaunchable(rows: AgentRow[]): AgentRow[] {
  return launchable(rows).length > 0 ? [] : rows.filter((r) => r.state === "connected");
}

/** Installed agents that Portlark can connect itself: not connected, not set up by hand. */
export function connectable(rows: AgentRow[]): AgentRow[] {
  return rows.filter((r) => r.installed && r.state !== "connected" && r.way !== "byHand");
}

export function connectAllOffered(rows: AgentRow[], wrongPlace: string | null): boolean {
  return !wrongPlace && connectable(rows).length >= 2;
}

/** The outcome shown for an agent, or "" when there is nothing to say. */
export function outcomeText(outcome: Outcome, row?: Pick<AgentRow, "name" | "restart"> | null): string {
  const name = row?.name ?? outcome.name ?? outcome.id;
  switch (outcome.result) {
    case "connected":
      return row?.restart ? `Connected. Restart ${name}` : "Connected";
    case "already":
      return "Already connected";
    case "removed":
      return "Disconnected";
  }
  return firstLine(outcome.message) || (outcome.result === "failed" ? "Could not connect" : "");
}

/**
 * More than six rows and not all asked for: the first five and every later
 * row that is not "off" or has an outcome to show, with "Show all {n}" when
 * rows were left out.
 */
export function shortened(rows: AgentRow[], outcomes: Outcome[], showAll: boolean): { rows: AgentRow[]; link: string | null } {
  if (showAll || rows.length <= 6) return { rows, link: null };
  const shows = (r: AgentRow) => {
    const o = outcomes.find((x) => x.id === r.id);
    return !!o && outcomeText(o, r) !== "";
  };
  const shown = rows.filter((r, i) => i < 5 || r.state !== "off" || shows(r));
  return { rows: shown, link: shown.length < rows.length ? `Show all ${rows.length}` : null };
}

export interface RowStatus {
  text: string;
  action: "Connect" | "Disconnect" | null;
  bad: boolean;
  tooltip: string | null;
}

/** A row's status text, its action and tooltip; no action while in the wrong place. */
export function rowStatus(row: AgentRow, outcome: Outcome | null | undefined, wrongPlace: string | null): RowStatus {
  const status = ((): RowStatus => {
    if (row.state === "connected") return { text: "Connected", action: "Disconnect", bad: false, tooltip: null };
    if (outcome?.result === "failed") {
      const message = outcome.message ?? "";
      return { text: firstLine(message) || "Could not connect", action: "Connect", bad: true, tooltip: message || null };
    }
    if (row.installed && row.way === "byHand") return { text: "Set up by hand", action: null, bad: false, tooltip: row.note ?? null };
    if (row.installed) return { text: "Not connected", action: "Connect", bad: false, tooltip: null };
    return { text: "Not installed", action: null, bad: false, tooltip: row.note ?? null };
  })();
  return wrongPlace ? { ...status, action: null } : status;
}

/** "Not used yet", "Used just now" or "Used {when}"; only for connected rows. */
export function usageLine(row: AgentRow, now: number): string | null {
  if (row.state !== "connected") return null;
  const at = time(row.last_used);
  if (at === null) return "Not used yet";
  if ((now - at) / 1000 < 45) return "Used just now";
  return `Used ${relativeTime(row.last_used, now)}`;
}

export function restartText(row: AgentRow): string | null {
  return row.state === "connected" && row.restart_pending ? `Restart ${row.name} to load it` : null;
}

/** Connected rows split into those still to be restarted and those ready. */
export function restartGroups(rows: AgentRow[]): { pending: AgentRow[]; ready: AgentRow[] } {
  const connected = rows.filter((r) => r.state === "connected");
  return { pending: connected.filter((r) => r.restart_pending), ready: connected.filter((r) => !r.restart_pending) };
}

export function fileCount(n: number): string {
  return `${n} ${n === 1 ? "file" : "files"}`;
}

export function disconnectedToast(name: string): string {
  return `Disconnected from ${name}.`;
}

export function actionLabel(verb: "open" | "fix", name: string): string {
  return verb === "fix" ? `Fix with ${name}` : `Open in ${name}`;
}

/** The command that starts the MCP server, quoted for a shell when it needs to be. */
export function mcpCommandLine(program: string): string {
  const word = /^[A-Za-z0-9_./~+-]+$/.test(program) ? program : `'${program.replaceAll("'", `'\\''`)}'`;
  return `${word} mcp`;
}

/** The MCP configuration an agent set up by hand pastes in; `args` stays on one line. */
export function mcpConfigText(command: string): string {
  return `{\n  "mcpServers": {\n    "portlark": {\n      "command": ${JSON.stringify(command)},\n      "args": ["mcp"]\n    }\n  }\n}`;
}

/**
 * The line over a copied task for agents that are connected but do not open
 * on a product, with the prompt after it when one is shown. `pending` says
 * whether a restart is pending; by default the rows say it.
 */
export function askLine(agents: Array<AgentRow | string>, pending?: boolean | null, prompt?: string | null): string {
  const names = agents.map((a) => (typeof a === "string" ? a : a.name));
  const one = names.length === 1;
  const restart = pending ?? agents.some((a) => typeof a !== "string" && a.restart_pending);
  const ask = one ? (restart ? "Restart it, then ask" : "Open it and ask") : restart ? "Restart them, then ask" : "Open one and ask";
  const line = `${listOfNames(names)} ${one ? "is" : "are"} connected. ${ask}:`;
  return prompt ? `${line} ${prompt}` : line;
}

export interface PromptTarget {
  folder: string | null;
  name: string | null;
}

/** The folder chosen for prompts, else the product last opened, else the one added last. */
export function promptTarget(
  products: Array<{ id: string; name: string; root?: string; added?: string | null }>,
  lastProductId: string | null,
  promptFolder: string | null,
): PromptTarget {
  if (promptFolder) return { folder: tilde(promptFolder), name: null };
  let product = products.find((p) => p.id === lastProductId);
  if (!product) {
    let best = -Infinity;
    for (const p of products) {
      const at = time(p.added) ?? -Infinity;
      if (!product || at >= best) {
        product = p;
        best = at;
      }
    }
  }
  if (!product) return { folder: null, name: null };
  return { folder: product.root ? tilde(product.root) : null, name: product.name };
}

const spoken = (text: string) => (/\s/.test(text) ? `"${text}"` : text);

export function examplePrompts(target: PromptTarget): string[] {
  const folder = target.folder === null ? "<folder>" : spoken(target.folder);
  const what = target.name ? spoken(target.name) : `the app in ${folder}`;
  return [
    `Ship the app in ${folder} with Portlark`,
    "Why did my Portlark build fail? Fix it and build again",
    `Prepare a release of ${what}; I will approve it in Portlark`,
  ];
}

// ---- the connect dialog ------------------------------------------------

export interface ConnectInput {
  agents: AgentRow[];
  all: boolean;
  remove: boolean;
  /** The result for the dialog's one agent. */
  result: Outcome | null;
  /** The results of a connect-all, once it ran. */
  results: Outcome[] | null;
  wrongPlace: string | null;
}

export interface ConnectView {
  title: string;
  body:
    | { kind: "results"; items: Array<{ name: string; text: string; kept: string[] }>; empty: string | null }
    | { kind: "text"; lines: string[] }
    | { kind: "alert"; lines: string[] };
  /** The files the dialog's agents write, per agent, when they are shown. */
  files: Array<{ name: string; files: string[] }> | null;
  kept: string[];
  /** "Done" alone, else Cancel and this primary button. */
  done: boolean;
  primary: "Replace" | "Try Again" | "Disconnect" | "Connect" | null;
}

/** What the connect dialog shows, first match of its rules. */
export function connectView(d: ConnectInput): ConnectView {
  const several = d.all || d.agents.length > 1;
  const agent = d.agents[0];
  const name = agent?.name ?? "";
  const title = d.remove ? `Disconnect ${name}` : several ? "Connect your agents" : "Connect your agent";
  const r = d.result;
  const body = ((): ConnectView["body"] => {
    if (d.results) {
      const items = d.results.map((o) => {
        const row = d.agents.find((a) => a.id === o.id) ?? null;
        return { name: row?.name ?? o.name ?? o.id, text: outcomeText(o, row), kept: o.kept ?? [] };
      });
      return { kind: "results", items, empty: items.length === 0 ? d.wrongPlace || "Could not connect." : null };
    }
    if (several) {
      const lines = [`Portlark will connect to ${d.agents.map((a) => a.name).join(", ")}.`];
      if (d.agents.some((a) => a.restart)) lines.push("Some of them have to be restarted afterwards.");
      return { kind: "text", lines };
    }
    if (d.remove && !r) {
      return { kind: "text", lines: [`Portlark, Ramplark and Showlark share one connection to ${name}. Disconnecting removes it for all three.`] };
    }
    if (!r && d.wrongPlace) return { kind: "alert", lines: [d.wrongPlace] };
    if (r?.result === "connected") return { kind: "text", lines: [`Connected.${agent?.restart ? ` Restart ${name} to load it.` : ""}`] };
    if (r?.result === "already") return { kind: "text", lines: ["Already connected."] };
    if (r?.result === "removed") return { kind: "text", lines: ["Disconnected."] };
    if (r?.result === "needsReplace") {
      return { kind: "text", lines: [r.message || "There is an entry you made by hand.", "Replacing it keeps nothing of the old entry."] };
    }
    if (r) return { kind: "alert", lines: r.message ? r.message.split("\n") : [d.remove ? "Could not disconnect." : "Could not connect."] };
    return { kind: "text", lines: [`Portlark will connect to ${name}.`, ...(agent?.restart ? [`${name} has to be restarted afterwards.`] : [])] };
  })();
  const quiet = !d.results && (!r || r.result === "connected" || r.result === "already");
  const writes = d.agents.filter((a) => (a.files ?? []).length > 0);
  const done = !!d.results || (!!r && ["connected", "already", "removed"].includes(r.result));
  const primary = done ? null : r?.result === "needsReplace" ? "Replace" : r ? "Try Again" : d.remove ? "Disconnect" : "Connect";
  return {
    title,
    body,
    files: quiet && writes.length > 0 ? writes.map((a) => ({ name: a.name, files: a.files ?? [] })) : null,
    kept: r?.kept ?? [],
    done,
    primary,
  };
}

/** The distinct files of all the dialog's agents. */
export function distinctFiles(groups: Array<{ files: string[] }>): string[] {
  return [...new Set(groups.flatMap((g) => g.files))];
}
