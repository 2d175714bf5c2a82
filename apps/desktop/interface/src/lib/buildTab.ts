// The Build tab's rules: the diagnostics heading, the command editor's text,
// the build-command form and the targets a switch turned off. Plain functions.
import { onMac } from "./keys";
import { outputList } from "./rules";
import { commandDisplay } from "./texts";
import type { CommandSpec } from "./types";

/** A target as `build_targets` answers it. */
export interface Target {
  id: string;
  name: string;
  platform?: string | null;
  stack?: unknown;
  build: CommandSpec[];
  outputs?: string[];
  requires?: string[];
  enabled?: boolean;
}

export interface MissingTool {
  name: string;
  install_hint: string;
  /** Set off a Mac for a program only macOS has: the core's sentence saying so. */
  only_on_macos?: string;
}

export interface TargetRowData {
  target: Target;
  missing: MissingTool[];
  /** The system the target must be built on when this machine cannot build it ("macos"), as the core judges it. */
  needs_host?: string | null;
}

/** A missing tool's line: what the core says of a program only macOS has, else that it is missing and its hint. */
export function missingLine(tool: MissingTool): { text: string; hint: string | null } {
  if (tool.only_on_macos) return { text: tool.only_on_macos, hint: null };
  return { text: `${tool.name} is missing.`, hint: tool.install_hint || null };
}

export function diagnosticsHeading(errors: number, warnings: number): string {
  const e = `${errors === 0 ? "No" : errors} error${errors === 1 ? "" : "s"}`;
  return `${e}, ${warnings} warning${warnings === 1 ? "" : "s"}`;
}

/** A command as a row shows it: its folder before the prompt sign when it has one. */
export function commandShown(command: CommandSpec): string {
  return `${command.cwd ? `${command.cwd} ` : ""}$ ${commandDisplay(command)}`;
}

/**
 * The inline editor's text: one command per line. Variables stay out of the
 * text: they are kept by position when it is read back, and written in front
 * of a line they would be read as its program.
 */
export function editorText(commands: CommandSpec[]): string {
  return commands.map((c) => commandDisplay({ ...c, env: null })).join("\n");
}

/** Whether a target needs another system than the one the window runs on, so it has no switch. */
export function needsOtherSystem(target: Pick<Target, "requires">, mac: boolean = onMac()): boolean {
  const here = mac ? "macos" : "linux";
  return (target.requires ?? []).some((r) => r.startsWith("host:") && r.slice(5) !== here);
}

/** The names of the other targets that switching one turned from on to off. */
export function switchedOff(
  switched: string,
  before: Array<Pick<Target, "id" | "enabled">>,
  after: Array<Pick<Target, "id" | "name" | "enabled">>,
): string[] {
  const wasOn = new Set(before.filter((t) => t.enabled !== false && t.id !== switched).map((t) => t.id));
  return after.filter((t) => t.enabled === false && wasOn.has(t.id)).map((t) => t.name);
}

/** Commands as the core takes them: a command without variables sends an empty set. */
export function commandsToSend(commands: CommandSpec[]): CommandSpec[] {
  return commands.map((c) => ({ ...c, env: c.env ?? {} }));
}

export function onlyOneMacText(names: string[]): string | null {
  return names.length ? `Only one macOS build is on at a time: turned off ${names.join(", ")}.` : null;
}

export interface CommandDraft {
  command: string;
  outputs: string;
  name: string;
  folder: string;
  platform: string;
}

export const platformChoices: Array<[string, string]> = [
  ["", "Work it out"], ["web", "Website"], ["package", "Package or archive"], ["cli", "Command line tool"],
  ["macos", "macOS app"], ["windows", "Windows"], ["linux", "Linux"], ["ios", "iOS"], ["android", "Android"],
  ["api", "API"], ["extension", "Browser extension"],
];

/** The dialog's starting values: blank for a new command, the target's own when changing it. */
export function draftOf(target: Target | null): CommandDraft {
  if (!target) return { command: "", outputs: "", name: "", folder: "", platform: "" };
  return {
    command: target.build.map(commandDisplay).join(" && "),
    outputs: (target.outputs ?? []).join("\n"),
    name: target.name === "Custom build" ? "" : target.name,
    folder: target.build[0]?.cwd ?? "",
    // The platform is worked out again unless the person picks one.
    platform: "",
  };
}

export interface TargetForm {
  run: string;
  outputs: string[];
  name: string | null;
  folder: string | null;
  platform: string | null;
}

export function formOf(draft: CommandDraft): { form: TargetForm } | { error: string } {
  const run = draft.command.trim();
  if (run === "") return { error: "Write the command that builds it, for example make dist." };
  const text = (v: string) => (v.trim() === "" ? null : v.trim());
  return {
    form: { run, outputs: outputList(draft.outputs), name: text(draft.name), folder: text(draft.folder), platform: draft.platform || null },
  };
}


/**
 * A typed name another target of the product has (trimmed, ignoring case):
 * said at the field before anything is sent, as the core would refuse it. A name left empty is the window's to choose; `self` is the target
 * being changed, whose own name may stay.
 */
export function nameTaken(
  product: { name: string; targets?: Array<Pick<Target, "id" | "name">> },
  name: string,
  self: string | null,
): string | null {
  const typed = name.trim();
  if (typed === "") return null;
  // ASCII letters only, as the core compares names.
  const fold = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const other = (product.targets ?? []).find((t) => t.id !== self && fold(t.name) === fold(typed));
  // The other target as it is spelt; the window's own way to change it, not a command line.
  return other ? `${product.name} already has a target named ${other.name}. Choose another name, or rename that one on the Build tab.` : null;
}
