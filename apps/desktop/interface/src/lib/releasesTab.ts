// The Releases tab's rules without a view: the version options, the notes'
// hint and heading, the save action's words, release states, the two ticked
// releases and the comparison line.
import { lastPart } from "./addProduct";
import { said, type Part } from "./outside";
import type { Tone } from "./texts";

export type Channel = "stable" | "beta" | "alpha";

export interface BumpOption {
  id: string;
  bump?: unknown;
  channel: string;
  version: string;
}

export interface BumpPreview {
  current: string;
  source: string;
  options: BumpOption[];
  /** The current version's channel by its form (1.0.1-beta.1: beta). */
  channel?: string;
}

export interface Release {
  version: string;
  channel: string;
  state: string;
  notes?: string;
  artifacts?: unknown[];
  created?: string | null;
  left_by_hand?: string[];
  /** Whether Go back is offered for it, as the library judges (published or superseded, not the current one). */
  can_go_back?: boolean;
  /** Whether it is the current release, as the library judges (the highest stable release out). */
  current?: boolean;
  /** When it first went out; none for a release that never did. */
  went_out?: string | null;
}

export interface VersionOption {
  id: string;
  label: string;
  hint: string;
  channel: string;
  version: string;
}

const words: Record<string, [string, string]> = {
  patch: ["Patch", "Fixes only"],
  minor: ["Minor", "New features"],
  major: ["Major", "Breaking changes"],
  beta: ["Beta", "For testers"],
  alpha: ["Alpha", "Early, unstable"],
  keep: ["As it is", "First release"],
};

const firstWords: Record<string, [string, string]> = {
  minor: ["First release", "Early version"],
  major: ["First release", "Stable version"],
};

/**
 * A first release: no releases yet, notes over the whole history, and the
 * version from the product, or none found at all (it starts from 0.0.0).
 */
export function isFirstRelease(releases: Release[], from: string | null | undefined, source: string): boolean {
  return releases.length === 0 && from === null && (source === "product" || source === "none");
}

/** The options the "Version" choice shows for a channel. */
export function versionOptions(preview: BumpPreview, channel: string, isFirst: boolean): VersionOption[] {
  const word = (o: BumpOption): VersionOption => {
    // "First release" names the bumps from nothing (0.0.0); from a version of its own a bump is a bump.
    const [label, hint] = (isFirst && preview.current === "0.0.0" ? firstWords[o.id] : undefined) ?? words[o.id] ?? [o.id, ""];
    return { id: o.id, label, hint, channel: o.channel, version: o.version };
  };
  const others = preview.options.filter((o) => o.channel !== "stable");
  let offered: BumpOption[];
  if (!isFirst) offered = preview.options;
  else if (preview.current === "0.0.0") offered = [...preview.options.filter((o) => o.id === "minor" || o.id === "major"), ...others];
  // The version in the files as it is first, then the bumps from it.
  else offered = [{ id: "keep", channel: "stable", version: preview.current }, ...preview.options];
  const shown = channel === "stable" ? offered.filter((o) => o.channel === "stable") : offered.filter((o) => o.id === channel);
  // Two bumps that give the same version (a patch and a minor of 1.3.0-beta.1) are one choice.
  const seen = new Set<string>();
  return shown.filter((o) => !seen.has(o.version) && seen.add(o.version)).map(word);
}

/** The bump the notes ask for: breaking changes a major, new things a minor, else a patch. */
export function suggestedBump(notes: string): "major" | "minor" | "patch" {
  const lines = notes.split("\n").map((l) => l.trim());
  if (lines.includes("### Breaking changes")) return "major";
  if (lines.includes("### New")) return "minor";
  return "patch";
}

/**
 * Notes that begin with "## {version} (" name the new version instead; the
 * heading's version may be any word without blanks or brackets, not only
 * the one the notes were written for.
 */
export function rewriteHeading(notes: string, _writtenFor: string | null, next: string): string {
  return notes.replace(/^## [^\s()[\]]+ \(/, `## ${next} (`);
}

/** The hint under the notes after they were written from git. */
export function notesHint(count: number, from: string | null, suggested?: { version: string; reason: string } | null): string {
  const commits = `${count} ${count === 1 ? "commit" : "commits"}`;
  let text: string;
  if (count === 0) text = "No commits since the last tag.";
  else if (from) text = `From ${commits} since ${from}.`;
  else text = `From ${commits} in the whole history.`;
  return suggested ? `${text} Suggested ${suggested.version} (${suggested.reason}).` : text;
}

export interface PrepareState {
  /** The version of the draft of the current version, when one exists. */
  draft: string | null;
  option: string | null;
  version: string | null;
  /** The files the preview would write; null until it answered. */
  files: string[] | null;
}

export interface PrepareAction {
  kind: "save" | "keep" | "prepare";
  button: string;
  line: string;
}

export function filesText(files: string[]): string {
  return files.length ? files.map(lastPart).join(", ") : "the project files";
}

/** The save button and the line beside it. */
export function prepareAction(s: PrepareState): PrepareAction {
  if (s.draft) {
    return { kind: "save", button: `Save notes for ${s.draft}`, line: `${s.draft} is a draft already. This saves its notes and channel.` };
  }
  const v = s.version ?? "";
  if (s.option === "keep") return { kind: "keep", button: `Prepare ${v}`, line: `Saves ${v} as a local draft.` };
  const line = s.files ? `Writes ${v} into ${filesText(s.files)}. Local draft.` : `Saves ${v} as a local draft.`;
  return { kind: "prepare", button: `Prepare ${v}`, line };
}

/** The toast after a save. */
export function savedText(kind: PrepareAction["kind"], version: string, written = 0): string {
  if (kind === "save") return `Saved the notes and channel of ${version}.`;
  if (kind === "keep") return `Prepared ${version} as a draft, the version in your files.`;
  return `Prepared ${version} as a draft, ${written} ${written === 1 ? "file" : "files"} updated.`;
}

/** The toast's detail after Prepare: the files written, then what to commit, in the library's words. */
export function preparedDetail(files: string[], commitNote?: string | null): string | undefined {
  if (commitNote) return commitNote;
  return files.length ? `Changed: ${files.join(", ")}.` : undefined;
}

/** The "Next release" panel's aside. */
export function nextAside(a: { draft: string | null; first: boolean; source: string; current: string; version: string }): string {
  if (a.draft) return `Draft ${a.draft}`;
  if (a.first || a.source === "none") return `First release: ${a.version}`;
  return `${a.current} to ${a.version}`;
}

const states: Record<string, { text: string; tone: Tone }> = {
  draft: { text: "Draft", tone: "neutral" },
  published: { text: "Published", tone: "ok" },
  superseded: { text: "Replaced by a newer one", tone: "neutral" },
  rolled_back: { text: "Rolled back", tone: "warn" },
  partly_rolled_back: { text: "Partly rolled back", tone: "warn" },
  withdrawn: { text: "Withdrawn", tone: "bad" },
};

export function stateWord(state: string): { text: string; tone: Tone } {
  return states[state] ?? { text: state, tone: "neutral" };
}

/** The current release: the first published one in the list's order, else the first. */
export function currentRelease(releases: Release[]): Release | null {
  // The library's own: the newest published record may be a beta or a fix on an older line.
  return releases.find((r) => r.current === true) ?? releases.find((r) => r.state === "published") ?? releases[0] ?? null;
}

/** The releases newest first by when they were made; those without a time keep their place at the end. */
export function newestFirst(releases: Release[]): Release[] {
  const when = (r: Release) => Date.parse(r.created ?? "") || 0;
  return releases.map((r, i) => ({ r, i })).sort((a, b) => when(b.r) - when(a.r) || a.i - b.i).map((x) => x.r);
}

/**
 * "Go back" is offered where the library says the command line's rollback
 * can go: a published or superseded release that is not the current one.
 */
export function canGoBack(release: Pick<Release, "can_go_back">): boolean {
  return release.can_go_back === true;
}

export function byHandText(release: Release): Part[] | null {
  const left = release.left_by_hand ?? [];
  // Each step its own isolate: a step from outside cannot reorder the next.
  return left.length ? ["By hand: ", ...left.flatMap((step, i) => (i ? [" ", { outside: step }] : [{ outside: step }]))] : null;
}

/** Ticking a release: at most two stay ticked, the last ticked and the new one; ticking a ticked one unticks it. */
export function keepTwo(ticked: string[], next: string): string[] {
  if (ticked.includes(next)) return ticked.filter((v) => v !== next);
  return [...ticked, next].slice(-2);
}

export function compareAside(ticked: string[]): Part[] {
  return ticked.length === 2 ? said`${ticked[0]} and ${ticked[1]}` : ["Pick two to compare"];
}

export interface ReleaseDiff {
  from: string;
  to: string;
  from_channel: string;
  to_channel: string;
  change: string;
  days_apart: number | null;
  size_delta: number;
  notes_changed: boolean;
  artifacts: Array<{ name: string; status: string; before: number | null; after: number | null }>;
}

const changes: Record<string, string> = {
  major: "A major release",
  minor: "A minor release",
  patch: "A patch",
  prerelease: "A prerelease step",
  same: "The same version",
  downgrade: "An older version",
  unknown: "Versions that do not compare",
};

export function compareLine(d: Pick<ReleaseDiff, "change" | "days_apart" | "size_delta" | "notes_changed">): string {
  const change = changes[d.change] ?? changes.unknown;
  const days = d.days_apart == null ? "" : d.days_apart === 1 ? ", 1 day apart" : `, ${d.days_apart} days apart`;
  const sized = d.size_delta === 0 ? "same size" : d.size_delta > 0 ? `+${releaseSize(d.size_delta)}` : releaseSize(d.size_delta);
  return `${change}${days}. Files ${sized}${d.notes_changed ? ", notes changed" : ""}.`;
}

export function channelLine(d: Pick<ReleaseDiff, "from_channel" | "to_channel">): Part[] | null {
  return d.from_channel !== d.to_channel ? said`Channel moved from ${d.from_channel} to ${d.to_channel}.` : null;
}

/** This tab's sizes: one decimal below 100, whole from 100, the sign kept, "-" when unknown. */
export function releaseSize(bytes: number | null | undefined): string {
  if (bytes == null || !Number.isFinite(bytes)) return "-";
  const sign = bytes < 0 ? "-" : "";
  let value = Math.abs(bytes);
  if (value < 1024) return `${sign}${value} B`;
  const units = ["KB", "MB", "GB"];
  let unit = -1;
  while (unit < 0 || (value >= 1024 && unit < units.length - 1)) {
    value /= 1024;
    unit += 1;
  }
  return `${sign}${value < 100 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

/** A typed version as the set-version dialog sends it: trimmed, without a leading "v". */
export function typedVersion(text: string): string {
  return text.trim().replace(/^v/, "");
}

export function versionSetText(version: string, files: string[]): string {
  return `Version ${version} set in ${filesText(files)}.`;
}
