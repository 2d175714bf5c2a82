// The "Build on GitHub" dialog's rules without a view: which jobs a preview
// asks for, and the lines of the written file's result.
import { homePath } from "./texts";

export interface CiLeg {
  token: string;
  label: string;
  runner: string;
}

export interface CiPreview {
  path: string;
  exists: boolean;
  same: boolean;
  legs: CiLeg[];
  notes?: string[];
  text: string;
}

export interface CiResult {
  message: string;
  state: string;
  next_step?: string[] | string | null;
  notes?: string[];
  backup?: string | null;
}

/**
 * The `only` of a preview for the ticked jobs: null when all are ticked,
 * undefined when none is (nothing is sent), else the ticked tokens in the
 * jobs' order.
 */
export function onlyFor(chosen: string[], all: string[]): string[] | null | undefined {
  const picked = all.filter((t) => chosen.includes(t));
  if (picked.length === 0) return undefined;
  return picked.length === all.length ? null : picked;
}

export function toggled(chosen: string[], token: string, on: boolean): string[] {
  const rest = chosen.filter((t) => t !== token);
  return on ? [...rest, token] : rest;
}

/** The replace choice shows only when a different file is there. */
export function offersReplace(preview: CiPreview | null): boolean {
  return !!preview && preview.exists && !preview.same;
}

export function resultLines(result: CiResult): string[] {
  const lines = [result.message];
  if (result.state !== "refused") {
    const next = Array.isArray(result.next_step) ? result.next_step : (result.next_step ?? "").split("\n");
    lines.push(...next.filter((l) => l.trim() !== ""));
  }
  lines.push(...(result.notes ?? []));
  if (result.backup) lines.push(`The old file is kept at ${homePath(result.backup)}.`);
  return lines;
}
