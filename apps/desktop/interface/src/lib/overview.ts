// The Overview's readiness list and its one next action: sorting, the
// headline, each row's words, where each item is fixed. Plain functions.
import type { ReadinessItem } from "./nextStep";
import { setupStatusLabel } from "./texts";
import type { JobRecord, Product } from "./types";

export type { ReadinessItem } from "./nextStep";

const stateOrder: Record<string, number> = { blocked: 0, attention: 1, ready: 2, skipped: 3 };

export const stateWords: Record<string, string> = {
  ready: "Ready", attention: "Needs a look", blocked: "Blocks", skipped: "Not needed",
};

/** Blocked first, then needing a look, ready and not needed; equal states keep their order. */
export function sortItems(items: ReadinessItem[]): ReadinessItem[] {
  return items
    .map((item, i) => ({ item, i }))
    .sort((a, b) => (stateOrder[a.item.state] ?? 4) - (stateOrder[b.item.state] ?? 4) || a.i - b.i)
    .map((x) => x.item);
}

const count = (items: ReadinessItem[], state: string) => items.filter((i) => i.state === state).length;

export function headline(items: ReadinessItem[]): { text: string; bad: boolean; counts: string } {
  const blocked = count(items, "blocked");
  const attention = count(items, "attention");
  let counts = `${count(items, "ready")} ready`;
  if (attention > 0) counts += `, ${attention} to look at`;
  if (blocked > 0) counts += `, ${blocked} blocking`;
  if (blocked > 0) {
    return { text: blocked === 1 ? "1 thing blocks shipping" : `${blocked} things block shipping`, bad: true, counts };
  }
  if (attention > 0) {
    return { text: attention === 1 ? "1 thing needs a look" : `${attention} things need a look`, bad: false, counts };
  }
  return { text: "Ready to ship", bad: false, counts };
}

/** The detail and, for an item still to do, what to do about it. */
export function rowText(item: Pick<ReadinessItem, "state" | "detail" | "action">): string {
  const detail = (item.detail ?? "").trim();
  const action = item.state === "ready" || item.state === "skipped" ? "" : (item.action ?? "").trim();
  if (!action) return detail;
  if (!detail) return action;
  return /[.!?]$/.test(detail) ? `${detail} ${action}` : `${detail}. ${action}`;
}

export type Place =
  | { tab: "overview" | "build" | "package" | "publish" | "releases" | "assets" }
  | { section: "tools" | "signing" };

const places: Record<string, Place> = {
  folder: { tab: "overview" }, git: { tab: "releases" }, build: { tab: "build" }, changelog: { tab: "releases" },
  version: { tab: "releases" }, updater: { tab: "releases" }, assets: { tab: "assets" }, destinations: { tab: "publish" },
  compliance: { tab: "package" }, dependencies: { tab: "package" }, ramplark: { tab: "overview" },
  tools: { section: "tools" }, signing: { section: "signing" }, notarization: { section: "signing" },
};

/** Where an item is fixed; none for ids without a place. */
export function placeOf(id: string): Place | null {
  return Object.hasOwn(places, id) ? places[id] : null;
}

export interface ShipPlan {
  labels: string[];
  steps: Array<{ step: string; [key: string]: unknown }>;
}

export interface NextAction {
  kind: "fix" | "ship" | "none" | "version" | "releases";
  label: string;
  reason: string;
  item?: ReadinessItem;
}

/**
 * The one next action beside the headline. `rolledBack`: the release records
 * say this version went out and was taken back, so it is not offered again:
 * the next release is a new version, prepared on the Releases tab.
 */
export function nextAction(
  items: ReadinessItem[], version: string | null | undefined, plan: ShipPlan | null, planError: string | null, rolledBack = false,
): NextAction {
  const blocked = sortItems(items).find((i) => i.state === "blocked");
  if (blocked) {
    return { kind: "fix", label: `Fix: ${blocked.title}`, reason: rowText(blocked) || `${blocked.title} blocks shipping.`, item: blocked };
  }
  if (version && rolledBack) {
    return { kind: "releases", label: "Prepare the next release", reason: `${version} was rolled back. Raise the version to release again.` };
  }
  if (version) {
    if (plan) return { kind: "ship", label: `Ship ${version}`, reason: "" };
    return { kind: "none", label: `Ship ${version}`, reason: planError || "Could not work out the steps. Try again." };
  }
  return { kind: "version", label: "Set a version", reason: "A release needs a version." };
}

/** Whether the action's button can be pressed. */
export function actionEnabled(action: NextAction): boolean {
  if (action.kind === "fix") return !!action.item && placeOf(action.item.id) !== null;
  return action.kind === "ship" || action.kind === "version" || action.kind === "releases";
}

/** Whether the reason shows under the headline: not for a fix whose row already says it. */
export function reasonShown(action: NextAction): boolean {
  if (action.reason === "") return false;
  if (action.kind !== "fix" || !action.item) return true;
  return !(action.item.detail || action.item.action);
}

/** The rows shown: only the ones to do unless all are asked for or there are none to do. */
export function shownItems(items: ReadinessItem[], all: boolean): ReadinessItem[] {
  const sorted = sortItems(items);
  const todo = sorted.filter((i) => i.state === "blocked" || i.state === "attention");
  return all || todo.length === 0 ? sorted : todo;
}

/** The toggle under the list: none when every item shows anyway. */
export function readyToggle(items: ReadinessItem[], all: boolean): string | null {
  const todo = items.some((i) => i.state === "blocked" || i.state === "attention");
  const rest = items.some((i) => i.state === "ready" || i.state === "skipped");
  if (!todo || !rest) return null;
  if (all) return "Hide ready";
  return `Ready: ${items.filter((i) => i.state === "ready").map((i) => i.title).join(", ")}`;
}

/** What the list is fetched again for: the product, its destinations and its finished jobs. */
export function readinessKey(product: Pick<Product, "id" | "destinations">, jobs: JobRecord[]): string {
  const finished = jobs
    .filter((j) => j.product_id === product.id && j.state !== "queued" && j.state !== "running")
    .map((j) => `${j.id}:${j.state}`);
  return [product.id, String((product.destinations ?? []).length), ...finished].join("|");
}

/** Ship plan steps that wait for a yes. */
export function needsApproval(step: { step: string } | undefined): boolean {
  return step?.step === "notarize" || step?.step === "publish";
}

export interface Identity {
  kind?: string;
  problem?: string | null;
  [key: string]: unknown;
}

/** Whether a usable Developer ID Application identity is on this machine. */
export function hasDeveloperId(identities: Identity[]): boolean {
  return identities.some((i) => i.kind === "developer_id_application" && !i.problem);
}

/** The project setup file's status as `project_setup_status` answers it. */
export interface SetupStatus {
  exists: boolean;
  problem?: string | null;
  differs?: unknown[] | boolean;
  path: string;
}

/** The setup fact's word; `differs` is the list of what differs, so an empty list means the same. */
export function setupWord(status: SetupStatus): string | null {
  const differs = Array.isArray(status.differs) ? status.differs.length > 0 : !!status.differs;
  return setupStatusLabel({ ...status, differs });
}

/** One row of an Overview's "Recent work": a job, or a Ship run a no to its build stopped. */
export interface RecentRow {
  key: string;
  at: string;
  job?: JobRecord;
  stop?: { text: string; at: string };
}

/** The product's five newest rows, newest first: its jobs (the list is newest first) and its stopped Ship runs. */
export function recentWork(jobs: JobRecord[], stops: Array<{ productId: string; text: string; at: string }>, productId: string): RecentRow[] {
  const rows: RecentRow[] = [
    ...jobs.filter((j) => j.product_id === productId).slice(0, 5).map((j) => ({ key: j.id, at: j.created, job: j })),
    ...stops.filter((s) => s.productId === productId).map((s, i) => ({ key: `stop-${i}-${s.at}`, at: s.at, stop: { text: s.text, at: s.at } })),
  ];
  const when = (r: RecentRow) => Date.parse(r.at) || 0;
  return rows.sort((a, b) => when(b) - when(a)).slice(0, 5);
}
