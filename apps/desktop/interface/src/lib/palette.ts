// The command palette without its view: the entries built from the shared
// state, how a typed query scores a text, and ranking with the per-group cap.
import { launchable, type AgentRow } from "./agents";
import { reportContextFor } from "./report";
import { isActive, stackLabel } from "./texts";
import type { Route } from "./state.svelte";
import type { Approval, JobRecord, Product } from "./types";

export type Group = "Products" | "Go to" | "Actions";

export interface Entry {
  id: string;
  group: Group;
  title: string;
  keywords?: string[];
  hint?: string;
  shortcut?: string;
  onQuery?: boolean;
  run: () => void;
}

/** What the entries read of the shared state, and the operations they run. */
export interface PaletteState {
  route: Route;
  products: Product[];
  jobs: JobRecord[];
  approvals: Approval[];
  missing: Record<string, string>;
  agents: unknown[] | null;
  logJob: JobRecord | null;
  go(route: Route): void;
  cancel(job: JobRecord): Promise<void> | void;
  askRemove(productId: string): void;
  askLaunch(productId: string, agent: string, prompt: string | null): void;
  saveSetup(product: Product): Promise<void> | void;
  trySample(): Promise<void> | void;
  saveSettings(changes: { theme: string }): Promise<void> | void;
  loadTools(force?: boolean): Promise<void> | void;
  reopenGuide(): void;
  openReport(context: ReturnType<typeof reportContextFor>): void;
  howOpen: boolean;
  shortcutsOpen: boolean;
}

export interface PaletteHooks {
  add(way?: string): void;
  open(): void;
}

export const groupCap = 12;

const wordStarts = new Set([" ", "-", ".", "_", ":", "/"]);

/** How well a typed query matches one text; 0 is no match. */
export function score(query: string, text: string): number {
  const q = query.trim().toLowerCase();
  const t = text.toLowerCase();
  if (q === "") return 1;
  if (t === q) return 1000;
  if (t.startsWith(q)) return 800 - t.length;
  const afterBlank = t.indexOf(` ${q}`);
  if (afterBlank >= 0) return 600 - afterBlank;
  const inside = t.indexOf(q);
  if (inside >= 0) return 400 - inside;
  // Letter by letter: each letter must follow the last one or start a word.
  let total = 0;
  let previous = -1;
  for (const letter of q) {
    if (letter === " ") continue;
    let found = -1;
    for (let at = t.indexOf(letter, previous + 1); at >= 0; at = t.indexOf(letter, at + 1)) {
      const starts = at === 0 || wordStarts.has(t[at - 1]);
      if (starts || at === previous + 1) {
        total += starts ? 5 : 3;
        found = at;
        break;
      }
    }
    if (found < 0) return 0;
    previous = found;
  }
  return Math.min(total, 300);
}

function entryScore(e: Entry, query: string): number {
  let best = score(query, e.title);
  for (const k of e.keywords ?? []) best = Math.max(best, 0.8 * score(query, k));
  return best;
}

/** The entries to show for a query, at most twelve of each group, and how many the cap left out. */
export function rank(all: Entry[], query: string): { shown: Entry[]; dropped: number } {
  let ranked: Entry[];
  if (query.trim() === "") {
    ranked = all.filter((e) => !e.onQuery);
  } else {
    ranked = all
      .map((e, i) => ({ e, i, s: entryScore(e, query) }))
      .filter((x) => x.s > 0)
      .sort((a, b) => b.s - a.s || a.i - b.i)
      .map((x) => x.e);
  }
  const counts = new Map<Group, number>();
  const shown: Entry[] = [];
  for (const e of ranked) {
    const n = counts.get(e.group) ?? 0;
    counts.set(e.group, n + 1);
    if (n < groupCap) shown.push(e);
  }
  return { shown, dropped: ranked.length - shown.length };
}

/** The sample product: its folder ends in "samples" then "browser-extension". */
export function isSample(product: Pick<Product, "root">): boolean {
  return /(^|[\\/])samples[\\/]browser-extension[\\/]?$/.test(product.root ?? "");
}

const tabs: Array<{ tab: "package" | "publish" | "releases"; title: string; keywords: string[] }> = [
  { tab: "package", title: "Package", keywords: ["dmg", "zip", "installer"] },
  { tab: "publish", title: "Publish", keywords: ["release", "upload", "ship"] },
  { tab: "releases", title: "Releases", keywords: ["history", "rollback", "versions"] },
];

/** Every entry, built afresh from the state each time the palette draws. */
export function entries(s: PaletteState, hooks: PaletteHooks): Entry[] {
  const out: Entry[] = [];
  for (const p of s.products) {
    const keywords = (p.stacks ?? []).map(stackLabel).filter((l) => l !== "");
    if (p.version) keywords.push(p.version);
    out.push({
      id: `product:${p.id}`,
      group: "Products",
      title: p.name,
      keywords,
      ...(p.version ? { hint: `v${p.version}` } : {}),
      run: () => s.go({ name: "product", id: p.id, tab: "overview" }),
    });
  }
  const waiting = s.approvals.length;
  out.push(
    { id: "go:library", group: "Go to", title: "Library", shortcut: "mod+1", run: () => s.go({ name: "library" }) },
    {
      id: "go:approvals", group: "Go to", title: "Approvals", keywords: ["waiting", "review", "plan", "approve", "reject"],
      ...(waiting > 0 ? { hint: `${waiting} waiting` } : {}), shortcut: "mod+2", run: () => s.go({ name: "approvals" }),
    },
    { id: "go:activity", group: "Go to", title: "Activity", keywords: ["jobs", "logs"], shortcut: "mod+3", run: () => s.go({ name: "activity" }) },
    {
      id: "go:accounts", group: "Go to", title: "Accounts", keywords: ["keychain", "tokens", "connect", "keys"], shortcut: "mod+4",
      run: () => s.go({ name: "accounts" }),
    },
    {
      id: "go:settings", group: "Go to", title: "Settings", keywords: ["tools", "preferences", "signing"], shortcut: "mod+,",
      run: () => s.go({ name: "settings" }),
    },
  );
  for (const p of s.products) {
    out.push({
      id: `build:${p.id}`, group: "Go to", title: `${p.name}: Build`, keywords: ["targets", "compile"],
      run: () => s.go({ name: "product", id: p.id, tab: "build" }),
    });
  }
  for (const p of s.products) {
    for (const t of tabs) {
      out.push({
        id: `${t.tab}:${p.id}`, group: "Go to", title: `${p.name}: ${t.title}`, keywords: t.keywords, onQuery: true,
        run: () => s.go({ name: "product", id: p.id, tab: t.tab }),
      });
    }
  }
  for (const job of s.jobs.filter(isActive)) {
    out.push({ id: `stop:${job.id}`, group: "Actions", title: `Stop ${job.title}`, keywords: ["cancel"], run: () => void s.cancel(job) });
  }
  const open = s.route.name === "product" ? s.route : null;
  const product = open ? s.products.find((p) => p.id === open.id) : undefined;
  if (product) {
    const name = product.name;
    out.push({
      id: "act:remove", group: "Actions", title: "Remove product", keywords: ["delete", "forget", name], hint: name,
      run: () => s.askRemove(product.id),
    });
    if (product.source?.kind !== "artifact" && !(product.id in s.missing)) {
      out.push({
        id: "act:save-setup", group: "Actions", title: "Save setup to project", keywords: ["project", "share", "git", name], hint: name,
        run: () => void s.saveSetup(product),
      });
    }
    if (s.agents !== null) {
      const agent = launchable(s.agents as AgentRow[])[0];
      out.push(
        agent
          ? {
              id: "act:agent", group: "Actions", title: `Open in ${agent.name}`, keywords: ["agent", "terminal", "start", name], hint: name,
              run: () => s.askLaunch(product.id, agent.id, null),
            }
          : {
              id: "act:agent", group: "Actions", title: "Connect an agent", keywords: ["agent", "mcp", "open"],
              run: () => s.go({ name: "settings", section: "agents" }),
            },
      );
    }
  }
  out.push(
    { id: "act:add", group: "Actions", title: "Add product", keywords: ["new", "import"], shortcut: "mod+n", run: () => hooks.add() },
    { id: "act:open", group: "Actions", title: "Open folder", keywords: ["import", "add"], shortcut: "mod+o", run: () => hooks.open() },
    { id: "act:github", group: "Actions", title: "Add from GitHub", keywords: ["clone", "repository"], run: () => hooks.add("github") },
  );
  if (!s.products.some(isSample)) {
    out.push({ id: "act:sample", group: "Actions", title: "Try a sample", keywords: ["demo", "example", "tour"], run: () => void s.trySample() });
  }
  for (const theme of ["light", "dark", "system"]) {
    out.push({
      id: `act:${theme}`, group: "Actions", title: `Appearance: ${theme}`, keywords: ["theme"],
      run: () => void s.saveSettings({ theme }),
    });
  }
  out.push(
    {
      id: "act:tools", group: "Actions", title: "Recheck tools", keywords: ["install", "path"],
      run: () => {
        s.go({ name: "settings" });
        void s.loadTools(true);
      },
    },
    { id: "act:guide", group: "Actions", title: "Show Guide", keywords: ["help", "start", "welcome", "steps"], run: () => s.reopenGuide() },
    {
      id: "act:report", group: "Actions", title: "Report a Problem…", keywords: ["problem", "feedback", "support", "issue"],
      run: () => s.openReport(reportContextFor(s.route, s.jobs, s.logJob)),
    },
    { id: "act:how", group: "Actions", title: "How Portlark works", keywords: ["help", "guide", "start"], run: () => (s.howOpen = true) },
    { id: "act:keys", group: "Actions", title: "Keyboard shortcuts", shortcut: "mod+/", run: () => (s.shortcutsOpen = true) },
  );
  return out;
}
