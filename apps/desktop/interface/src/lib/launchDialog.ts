// The agent-launch dialog's rules: the choices it starts from, the options it
// sends and saves, when Start is possible, its words and keys. No DOM.
import { tilde } from "./agents";
import { onMac } from "./keys";
import { said, type Part } from "./outside";

export interface LaunchInfo {
  kind: "app" | "terminal" | string;
  model: { names: string[]; listed: boolean } | null;
  efforts: string[];
  modes: string[];
  default_prompt: string;
}

/** The options an agent opens with, as sent and as saved per agent. */
export interface LaunchOptions {
  model: string | null;
  effort: string | null;
  mode: string | null;
}

/** `model` null is the agent's default, "other" the typed `otherModel`; `effort` null the default. */
export interface Choices {
  model: string | null;
  otherModel: string;
  effort: string | null;
  mode: string;
}

export const otherChoice = "other";

/** The choices of an opening: the saved ones this agent still offers. */
export function initialChoices(info: LaunchInfo, saved: Partial<LaunchOptions> | null | undefined): Choices {
  const names = info.model?.names ?? [];
  const model = info.model ? (saved?.model ?? "").trim() : "";
  const listed = model !== "" && names.includes(model);
  return {
    model: model === "" ? null : listed ? model : otherChoice,
    otherModel: model !== "" && !listed ? model : "",
    effort: saved?.effort && info.efforts.includes(saved.effort) ? saved.effort : null,
    mode: saved?.mode && info.modes.includes(saved.mode) ? saved.mode : "ask",
  };
}

/** When the agent lists its models: a chosen model no longer among them becomes "Other..." with its name. */
export function withModels(choices: Choices, names: string[]): Choices {
  if (choices.model === null || choices.model === otherChoice || names.includes(choices.model)) return choices;
  return { ...choices, model: otherChoice, otherModel: choices.model };
}

/** The options sent: only what the agent offers, and nothing for its defaults or `ask`. */
export function optionsSent(info: Pick<LaunchInfo, "model" | "efforts" | "modes">, choices: Choices): LaunchOptions {
  const all = savedAfterStart(choices);
  return {
    model: info.model ? all.model : null,
    effort: info.efforts.length > 0 ? all.effort : null,
    mode: info.modes.length > 0 ? all.mode : null,
  };
}

/** The choices kept after a start; `ask` is kept as no choice so the next opening starts there again. */
export function savedAfterStart(choices: Choices): LaunchOptions {
  const name = choices.model === otherChoice ? choices.otherModel.trim() : (choices.model ?? "");
  return { model: name || null, effort: choices.effort || null, mode: choices.mode === "ask" ? null : choices.mode || null };
}

/**
 * Start is possible once the information is read (kind known) and no start
 * runs; for a terminal agent only with a preview without failure for exactly
 * the current task and options.
 */
export function startEnabled(kind: string | null, previewFresh: boolean, starting = false): boolean {
  if (kind === null || starting) return false;
  return kind === "app" || previewFresh;
}

/** The key a preview answers for: the task and the options it was asked with. */
export function previewKey(task: string, options: LaunchOptions): string {
  return JSON.stringify([task, options.model, options.effort, options.mode]);
}

const efforts: Record<string, string> = { low: "Low", medium: "Medium", high: "High", xhigh: "Extra high", max: "Max" };
const modes: Record<string, string> = { ask: "Ask before changes", plan: "Plan first", edit: "Edit files without asking" };

export function effortLabel(word: string): string {
  return efforts[word] ?? word;
}

export function modeLabel(word: string): string {
  return modes[word] ?? word;
}

export function launchTitle(agent: string, product: string | null | undefined): Part[] {
  return product == null ? said`Start ${agent} in this product` : said`Start ${agent} in ${product}`;
}

/** The one line over the task: where the agent opens and how the task reaches it. */
export function launchLine(kind: string, root: string | null | undefined, agent: string): Part[] {
  const folder: Part = root ? { outside: tilde(root) } : "the product folder";
  return kind === "app"
    ? ["Opens ", folder, " in ", { outside: agent }, ". The task is copied: paste it into its chat."]
    : ["Opens a new Terminal window in ", folder, " and gives ", { outside: agent }, " this task."];
}

const severalLines = (task: string) => task.includes("\n");

export function taskHint(task: string, mac: boolean = onMac()): string {
  return severalLines(task) ? `${mac ? "Cmd" : "Ctrl"}+Enter starts, Enter adds a line.` : "Enter starts, Shift+Enter adds a line.";
}

/** Whether Enter starts: not with Shift or in composition; in a task of several lines only with Cmd or Ctrl. */
export function enterStarts(
  e: { key: string; shiftKey: boolean; metaKey: boolean; ctrlKey: boolean; isComposing: boolean },
  inTask: boolean,
  task: string,
): boolean {
  if (e.key !== "Enter" || e.shiftKey || e.isComposing) return false;
  return !(inTask && severalLines(task) && !e.metaKey && !e.ctrlKey);
}
