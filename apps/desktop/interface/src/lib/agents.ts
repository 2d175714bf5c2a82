// Agent rows as the interface reads them, and which of them can be opened on a product.
import { listOfNames } from "./texts";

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

/** Connected rows that open on a product, most recently used first, rows never used last. */
export function launchable(rows: AgentRow[]): AgentRow[] {
  const when = (r: AgentRow) => {
    const t = r.last_used ? Date.parse(r.last_used) : NaN;
    return Number.isFinite(t) ? t : null;
  };
  return rows
    .map((row, i) => ({ row, i, t: when(row) }))
    .filter(({ row }) => row.state === "connected" && !!row.launch)
    .sort((a, b) => {
      if (a.t !== null && b.t !== null && a.t !== b.t) return b.t - a.t;
      if ((a.t === null) !== (b.t === null)) return a.t === null ? 1 : -1;
      return a.i - b.i;
    })
    .map(({ row }) => row);
}

/** Installed agents that Portlark can connect itself: not connected, not set up by hand. */
export function connectable(rows: AgentRow[]): AgentRow[] {
  return rows.filter((r) => r.installed && r.state !== "connected" && r.way !== "byHand");
}

/** The MCP configuration an agent set up by hand pastes in; `args` stays on one line. */
export function mcpConfigText(command: string): string {
  return `{\n  "mcpServers": {\n    "portlark": {\n      "command": ${JSON.stringify(command)},\n      "args": ["mcp"]\n    }\n  }\n}`;
}

/** The line over a copied task for agents that are connected but do not open on a product. */
export function askLine(rows: AgentRow[]): string {
  const list = listOfNames(rows.map((r) => r.name));
  const one = rows.length === 1;
  const restart = rows.some((r) => r.restart_pending);
  const ask = one ? (restart ? "Restart it, then ask" : "Open it and ask") : restart ? "Restart them, then ask" : "Open one and ask";
  return `${list} ${one ? "is" : "are"} connected. ${ask}:`;
}
