// The update feeds and health panels' rules without a view: which feeds a
// product gets, what a key card offers, and one line per health result.
import type { Product } from "./types";
import { keyring } from "./machine.svelte";

export type FeedKind = "sparkle" | "tauri" | "electron";

export const feedKindWords: Record<FeedKind, { label: string; file: string }> = {
  sparkle: { label: "Sparkle", file: "appcast.xml" },
  tauri: { label: "Tauri", file: "latest.json" },
  electron: { label: "Electron", file: "latest-mac.yml" },
};

/** Tauri alone, else Electron alone, else Sparkle for a switched-on macOS target, else none. */
export function feedKinds(product: Pick<Product, "stacks" | "targets">): FeedKind[] {
  const stacks = product.stacks ?? [];
  if (stacks.includes("tauri")) return ["tauri"];
  if (stacks.includes("electron")) return ["electron"];
  const targets = (product.targets ?? []) as Array<{ enabled?: boolean; platform?: string }>;
  if (targets.some((t) => t.enabled !== false && t.platform === "mac_o_s")) return ["sparkle"];
  return [];
}

export interface KeyStatus {
  state: string;
  message?: string | null;
}

export interface KeyCard {
  title: string;
  /** "Import key" opens the import form. */
  importKey: boolean;
  /** "Public key" fetches the key, with the line on the key pair under it. */
  publicKey: boolean;
  alert: string | null;
  note: string | null;
}

/** What one key card shows, given the Tauri key status, whether its key is shown and whether the import form is open. */
export function keyCard(kind: "sparkle" | "tauri", status: KeyStatus | null, shown = false, importOpen = false): KeyCard {
  const state = kind === "tauri" ? (status?.state ?? null) : null;
  const importKey = state === "differs" && !importOpen;
  const publicKey = !importKey && !shown && state !== "differs" && state !== "invalid";
  return {
    title: kind === "sparkle" ? "Sparkle key (SUPublicEDKey)" : "Tauri updater key (pubkey)",
    importKey,
    publicKey,
    alert: kind === "tauri" && status?.message ? status.message : null,
    note: state === "build_signed" ? "Updates are signed with the key in tauri.conf.json." : null,
  };
}

export const makesKeyLine = (): string => `Makes the key pair the first time. The private key stays in ${keyring()}.`;

export interface WrittenFeed {
  path: string;
  more?: Array<{ path: string }>;
  address?: string | null;
  notes?: string[];
}

export interface HealthResult {
  kind: string;
  at: string;
  check: {
    url: string;
    ok: boolean;
    status?: number | null;
    millis?: number | null;
    error?: string | null;
    final_url?: string | null;
    newest_version?: string | null;
    downloads?: unknown[];
    problems?: string[];
    feed?: { error?: string | null } | null;
  };
}

export interface HealthLine {
  ok: boolean;
  title: string;
  address: string;
  detail: string;
}

/** The title and detail of one health result. */
export function healthLine(result: HealthResult): HealthLine {
  const c = result.check;
  if (result.kind === "url") {
    let detail = c.status != null ? `${c.status} in ${c.millis ?? 0} ms` : c.error || "No answer";
    if (c.final_url && c.final_url !== c.url) detail += `, ends at ${c.final_url}`;
    return { ok: c.ok, title: c.ok ? "Reachable" : "Not reachable", address: c.url, detail };
  }
  const name = result.kind === "tauri" ? "latest.json" : "Appcast";
  if (c.ok) {
    const n = (c.downloads ?? []).length;
    const detail = `Newest ${c.newest_version || "unknown"}, ${n} ${n === 1 ? "download" : "downloads"} reachable, signed`;
    return { ok: true, title: `${name} is healthy`, address: c.url, detail };
  }
  const problems = (c.problems ?? []).join(" ");
  return { ok: false, title: `${name} has problems`, address: c.url, detail: problems || c.feed?.error || "It did not answer." };
}

export const healthKept = 20;
export const healthShown = 6;

/** A new result goes first; at most twenty stay. */
export function keepTwenty<T>(results: T[], next: T): T[] {
  return [next, ...results].slice(0, healthKept);
}
