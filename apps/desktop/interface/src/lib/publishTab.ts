// The Publish tab's rules: the destination rows, the catalog's order, the
// queue and history lines and the publish dialog's words. Plain functions, no DOM.
import { lastPart } from "./addProduct";
import { classify, failureText } from "./client";
import { typedVersion } from "./releasesTab";
import { asChannel, platformLabel, publishBadge, relativeTime, shortTitle, size, withdrawnText, type Tone } from "./texts";
import type { Approval, JobRecord, Plan, Product } from "./types";

export interface Requirement {
  kind: "tool" | "secret" | "setting" | string;
  key: string;
  label: string;
  help?: string;
  optional?: boolean;
  more?: boolean;
  /** A setting's only values, offered as a choice. */
  choices?: string[];
}

export interface DestinationConfig {
  kind: string;
  label: string;
  channel: string;
  environment: string;
  settings: Record<string, string>;
}

export interface DestinationInfo {
  kind: string;
  name: string;
  automation: string;
  docs_url?: string | null;
  requirements: Requirement[];
  platforms?: string[];
}

export interface ConfiguredDestination {
  index: number;
  config: DestinationConfig;
  info?: DestinationInfo | null;
  /** The channel the product's version goes out on there, by the library's channel rule, and its note. */
  goes_out?: string | null;
  channel_note?: string | null;
  setup: {
    ready: boolean;
    missing: Array<Pick<Requirement, "label"> & Partial<Requirement>>;
    /** The stored keys among the missing ones that their service refused. */
    refused?: string[];
  };
}

export interface Suggestion {
  label: string;
  why: string;
  needs?: string[];
  config: DestinationConfig;
}

export interface PublishRecord {
  job_id?: string | null;
  version: string;
  destination: string;
  channel?: string | null;
  at?: string | null;
  url?: string | null;
  ok: boolean;
  processing?: boolean;
  already?: boolean;
  by_hand?: boolean;
  steps_left?: number;
}

export interface Prefill {
  version: string;
  notes?: string;
  files?: Array<{ path: string; size?: number | null }>;
  files_are?: string | null;
}

/**
 * What the publish dialog says when the newest build carries another version
 * than the product now has (a release prepared after it was built): the
 * build's version is what would go out.
 */
export function versionNote(prefill: Pick<Prefill, "version">, product: { name: string; version?: string | null }): string | null {
  const built = typedVersion(prefill.version ?? "");
  const now = typedVersion(product.version ?? "");
  if (built === "" || now === "" || built === now) return null;
  return `The newest build is version ${built}, but ${product.name} is now at ${now}. Build again to publish ${now}.`;
}

/** ", as a beta" (or an alpha) where the version goes out on a prerelease channel, for the plan's first line. */
export function channelPart(row: Pick<ConfiguredDestination, "goes_out">): string {
  if (!row.goes_out || row.goes_out === "stable") return "";
  return `, ${asChannel(row.goes_out)}`;
}

/** A word with a capital first letter: the channel as shown. */
export function capital(word: string | null | undefined): string {
  const w = word ?? "";
  return w === "" ? "" : w[0].toUpperCase() + w.slice(1);
}

/** The badge of a configured destination. */
export function setupBadge(row: ConfiguredDestination): { text: string; tone: Tone } {
  if (row.setup.ready) return { text: "Ready", tone: "ok" };
  // A key its service refused stays refused until a new one is saved or a check passes.
  if ((row.setup.refused ?? []).length > 0) return { text: "Needs a new key", tone: "bad" };
  return { text: row.info ? "Needs setup" : "Unknown kind", tone: "warn" };
}

/** "{kind name} · {Channel} · {environment}", the environment only when set. */
export function destinationLine(row: Pick<ConfiguredDestination, "config" | "info">): string {
  const parts = [row.info?.name ?? row.config.kind, capital(row.config.channel)];
  if (row.config.environment) parts.push(row.config.environment);
  return parts.join(" · ");
}

/** The missing line of a destination that is not ready, or none. */
export function missingLine(row: ConfiguredDestination): string | null {
  if (row.setup.ready || row.setup.missing.length === 0) return null;
  return `Missing: ${row.setup.missing.map((m) => m.label).join(", ")}`;
}

/**
 * The row's main button: "publish" for a ready destination or one of an
 * unknown kind (disabled unless ready), "setup" for a known kind not ready.
 */
export function mainAction(row: ConfiguredDestination): { kind: "publish" | "setup"; disabled: boolean } {
  if (row.setup.ready || !row.info) return { kind: "publish", disabled: !row.setup.ready };
  return { kind: "setup", disabled: false };
}

/** Whether the row's menu offers "Settings": only a ready destination of a known kind. */
export function hasSettings(row: ConfiguredDestination): boolean {
  return row.setup.ready && !!row.info;
}

export function stillNeeds(s: Pick<Suggestion, "needs">): string | null {
  const needs = s.needs ?? [];
  return needs.length ? `Still needs: ${needs.join(", ")}` : null;
}

/** The platforms of the product's targets. */
export function targetPlatforms(product: Pick<Product, "targets">): string[] {
  return [...new Set((product.targets ?? []).map((t) => (t as { platform?: string }).platform).filter((p): p is string => !!p))];
}

/** Kinds serving one of the platforms first; the order is otherwise kept. */
export function sortCatalog(catalog: DestinationInfo[], platforms: string[]): DestinationInfo[] {
  const serves = (i: DestinationInfo) => (i.platforms ?? []).some((p) => platforms.includes(p));
  return [...catalog.filter(serves), ...catalog.filter((i) => !serves(i))];
}

export function catalogLine(info: DestinationInfo): string {
  const words = (info.platforms ?? []).map(platformLabel).join(", ");
  const how = info.automation === "full" ? "Full" : "Guided";
  return words ? `${words} · ${how}` : how;
}

/** The withdrawn-requests toast after a change, or none when nothing was withdrawn. */
export function withdrawnToast(n: number | null | undefined): { text: string; kind: "info" } | null {
  const text = withdrawnText(n ?? 0);
  return text ? { text, kind: "info" } : null;
}

/**
 * The product's finished jobs that write its publish history (publishes, and
 * release jobs: a Go back points a destination back and says so there):
 * their count is what makes the history read again.
 */
export function finishedPublishes(jobs: JobRecord[], productId: string): number {
  return jobs.filter((j) => j.product_id === productId && (j.kind === "publish" || j.kind === "release") && j.state !== "queued" && j.state !== "running").length;
}

export type QueueRow =
  | { kind: "request"; id: string; title: string; full: string; line: string }
  | { kind: "job"; id: string; title: string; full: string; job: JobRecord };

/** Waiting publish requests first, then the queued or running publish jobs. */
export function queueRows(product: Pick<Product, "id" | "name">, approvals: Approval[], jobs: JobRecord[], who: (a: Approval) => string): QueueRow[] {
  const requests: QueueRow[] = approvals
    .filter((a) => a.product_id === product.id && a.action === "publish" && a.state === "pending")
    .map((a) => ({ kind: "request", id: a.id, title: shortTitle(a.plan.title, product.name), full: a.plan.title, line: `Waiting for approval · ${who(a)}` }));
  const running: QueueRow[] = jobs
    .filter((j) => j.product_id === product.id && j.kind === "publish" && (j.state === "queued" || j.state === "running"))
    .map((j) => ({ kind: "job", id: j.id, title: shortTitle(j.title, product.name), full: j.title, job: j }));
  return [...requests, ...running];
}

export interface HistoryRow {
  record: PublishRecord;
  tone: Tone;
  title: string;
  line: string;
}

/** Newest first, each with its status tone, "{version} to {destination}" and its status line. */
export function historyRows(records: PublishRecord[], now: number): HistoryRow[] {
  return [...records].reverse().map((r) => {
    const badge = publishBadge(r);
    const line = [badge.text, capital(r.channel), relativeTime(r.at, now)].filter((p) => p !== "").join(" · ");
    return { record: r, tone: badge.tone, title: `${r.version} to ${r.destination}`, line };
  });
}

/** The publish dialog's files: each name and size, or the one line of a folder deploy. */
export function filesLine(prefill: Pick<Prefill, "files">): string | null {
  return (prefill.files ?? []).length === 0 ? "No package. It deploys the project folder." : null;
}

export function fileRows(prefill: Pick<Prefill, "files">): Array<{ name: string; size: string }> {
  return (prefill.files ?? []).map((f) => ({
    name: lastPart(f.path),
    size: typeof f.size === "number" ? size(f.size) : "",
  }));
}

export function prefillError(failure: unknown): string {
  return `Could not read the newest package: ${classify(failureText(failure)).head}`;
}

/** "Sends a, b." for a plan with files, else none. */
export function sendsLine(plan: Pick<Plan, "files">): string | null {
  const files = plan.files ?? [];
  if (files.length === 0) return null;
  return `Sends ${files.map(lastPart).join(", ")}.`;
}

export function badNote(note: string): boolean {
  return note.startsWith("Missing");
}

/** The pending list with the new request in front, replacing one with its id. */
export function withRequest(approvals: Approval[], request: Approval): Approval[] {
  return [request, ...approvals.filter((a) => a.id !== request.id)];
}

/** The destination the plan names, else the row's label. */
export function planDestination(plan: Plan & { destination?: string | null }, label: string): string {
  return plan.destination || label;
}
