// The Settings screen's rules without a view: the section ids, the tools
// header, the About version and the rows of "Remove Portlark data".
import { isCommandHint, listOfNames, thisMachine } from "./texts";
import { keyring } from "./machine.svelte";

export { isShared, unsharedProducts, ecosystemApps } from "./ecosystem";

/** Every section a route may name, in page order; the jump list offers the first five. */
export const sectionIds = ["agents", "tools", "signing", "ai", "ecosystem", "remove-data"] as const;
export type SectionId = (typeof sectionIds)[number];

export const jumpSections: ReadonlyArray<{ id: SectionId; label: string }> = [
  { id: "agents", label: "Agents" },
  { id: "tools", label: "Tools" },
  { id: "signing", label: "Signing" },
  { id: "ai", label: "AI" },
  { id: "ecosystem", label: "Ecosystem" },
];

/** The section a route names, or null when it names none (the page then stays where it is). */
export function sectionOf(id: string | null | undefined): SectionId | null {
  return (sectionIds as readonly string[]).includes(id ?? "") ? (id as SectionId) : null;
}

/** Pixels below the top of the page body at which a section counts as the current one. */
export const currentLine = 56;

/** The last jump section whose top is at or above the line; tops are relative to the page body's top. */
export function currentSection(tops: Array<{ id: string; top: number }>): string | null {
  let current: string | null = null;
  for (const s of tops) if (s.top <= currentLine) current = s.id;
  return current;
}

/** A fitted select's width in character widths: its longest label plus 5, at least 8. */
export function fittedWidth(labels: string[]): number {
  return Math.max(8, ...labels.map((l) => l.length + 5));
}

export interface ToolRow {
  name: string;
  path?: string | null;
  version?: string | null;
  used_for?: string;
  install_hint?: string;
}

export function toolsHeader(rows: Pick<ToolRow, "path">[]): string {
  return `${rows.filter((r) => r.path).length} of ${rows.length} found`;
}

export const hintIsCommand = isCommandHint;

export function aboutVersion(version: string | null | undefined): string {
  return version ? `Version ${version}` : "Version unknown";
}

export interface DataSurvey {
  agents: Array<{ name: string }>;
  model_files: string[];
  model_bytes: number;
  model_busy: boolean;
  keys: string[];
  jobs: number;
  running: number;
}

export type RemovalPart = "agents" | "model" | "keys" | "history";
export const removalParts: RemovalPart[] = ["agents", "model", "keys", "history"];

export interface RemovalRow {
  label: string;
  button: string;
  now: string;
  question: string;
  canRun: boolean;
}

/** Decimal units: one decimal from a gigabyte up, whole numbers below. */
export function surveySize(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return `${Math.round(bytes)} bytes`;
}

const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
const agentNames = (s: DataSurvey) => listOfNames(s.agents.map((a) => a.name));

export function removalRow(part: RemovalPart, s: DataSurvey): RemovalRow {
  switch (part) {
    case "agents": {
      const names = agentNames(s);
      return {
        label: "Agents",
        button: "Disconnect all",
        now: s.agents.length ? `Connected to ${names}` : "No agent connected",
        question: `Disconnect ${names}? Portlark, Ramplark and Showlark share one connection, so all three lose it. Their other servers stay.`,
        canRun: s.agents.length > 0,
      };
    }
    case "model": {
      const size = surveySize(s.model_bytes);
      const found = s.model_files.length > 0;
      return {
        label: "Built-in model",
        button: "Delete",
        now: s.model_busy ? "Downloading. Stop it in AI first." : found ? `${size} on ${thisMachine()}` : "Not downloaded",
        question: `Delete the built-in model (${size})? You can download it again.`,
        canRun: found && !s.model_busy,
      };
    }
    case "keys": {
      const n = s.keys.length;
      return {
        label: "Saved keys",
        button: "Delete",
        now: n ? `${counted(n, "item")} in ${keyring()}` : "None saved",
        question: n === 1 ? `Delete this item from ${keyring()}?` : `Delete these ${n} items from ${keyring()}?`,
        canRun: n > 0,
      };
    }
    case "history": {
      const n = s.jobs;
      const stay = s.running > 0 ? ` ${counted(s.running, "running job")} ${s.running === 1 ? "stays" : "stay"}.` : "";
      return {
        label: "History",
        button: "Clear",
        now: n ? counted(n, "finished job") : "Empty",
        question: (n === 1 ? "Delete 1 job and its log?" : `Delete ${n} jobs and their logs?`) + stay,
        canRun: n > 0,
      };
    }
  }
}

/** The success toast after a removal, from the survey taken before it. */
export function removalToast(part: RemovalPart, before: DataSurvey): string {
  switch (part) {
    case "agents":
      return `Disconnected from ${agentNames(before)}.`;
    case "model":
      return `Deleted the built-in model (${surveySize(before.model_bytes)}).`;
    case "keys":
      return `Deleted ${counted(before.keys.length, "saved key")}.`;
    case "history":
      return `Cleared ${counted(before.jobs, "job")}.`;
  }
}
