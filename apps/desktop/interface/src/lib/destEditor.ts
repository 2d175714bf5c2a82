// The destination editor's rules: the form it starts from, what it checks
// before saving, what it saves, and its small words. Plain functions, no DOM.
import { said, type Part } from "./outside";
import { canTrustServerKey, checkOwnCommands, destinationSettings, firstBadVariable, ownVariableAccount, wordList } from "./rules";
import { isCommandHint, withdrawnText } from "./texts";
import type { DestinationConfig, DestinationInfo, Requirement } from "./publishTab";
import { keyring } from "./machine.svelte";

export const channels: Array<[string, string]> = [["stable", "Stable"], ["beta", "Beta"], ["alpha", "Alpha"]];

export interface VariableRow {
  name: string;
  value: string;
}

export interface EditorForm {
  name: string;
  channel: string;
  environment: string;
  settings: Record<string, string>;
  variables: VariableRow[];
  /** The chosen account profile; empty for the default account. */
  profile: string;
}

/** The form a destination starts from: its own values, or the kind's defaults. */
export function startForm(
  info: Pick<DestinationInfo, "kind" | "name" | "requirements">,
  config: DestinationConfig | null,
  bundleId: string | null | undefined,
): EditorForm {
  const settings: Record<string, string> = { ...(config?.settings ?? {}) };
  const declaresBundle = info.requirements.some((r) => r.kind === "setting" && r.key === "bundle_id");
  if (declaresBundle && !(settings.bundle_id ?? "").trim() && bundleId) settings.bundle_id = bundleId;
  return {
    name: config?.label ?? info.name,
    channel: config?.channel || "stable",
    environment: config?.environment ?? "",
    settings,
    variables: info.kind === "command" ? wordList(settings.env ?? "").map((name) => ({ name, value: "" })) : [],
    profile: settings.account ?? "",
  };
}

/** The config the requirements are asked for and that is saved. */
export function formConfig(kind: string, form: EditorForm): DestinationConfig {
  return { kind, label: form.name, channel: form.channel, environment: form.environment, settings: { ...form.settings } };
}

/** The setting requirements split into the main ones and the folded "more" ones. */
export function settingGroups(requirements: Requirement[], values: Record<string, string>, existing: boolean) {
  const { main, more, moreOpen } = destinationSettings(requirements, values);
  return { main, more, moreOpen: existing && moreOpen };
}

/** "{label} is needed." under each required empty setting; nothing before the first press of Save. */
export function requiredErrors(requirements: Requirement[], values: Record<string, string>, pressed: boolean): Record<string, string> {
  return pressed ? destinationSettings(requirements, values).errors : {};
}

/** The own commands' line errors, each under its box. */
export function ownCommandsError(settings: Record<string, string>): { commands: string | null; rollback: string | null } {
  return { commands: checkOwnCommands(settings.commands ?? ""), rollback: checkOwnCommands(settings.rollback ?? "") };
}

// Line breaks, tabs and the other control characters: a setting is one line
// of text, and other programs read these values as names and paths.
const controlCharacter = /[\u0000-\u001f\u007f-\u009f]/;
// The own commands' boxes hold one command a line.
const multiline = (kind: string, key: string) => kind === "command" && (key === "commands" || key === "rollback" || key === "env");

// The command line's limits: a one-line setting holds 4 KiB, a box of lines 64 KiB.
const settingBytes = 4096;
const linesBytes = 65536;
const utf8 = new TextEncoder();

/** What a one-line field says of a line break or other control character in it. */
export const oneLineText = (label: string) => `${label} is one line: take out the line break or other control character.`;

/**
 * Text pasted into a one-line field with a line break in it is refused, not
 * joined into one line behind the person's back: the sentence to show by the
 * field, or null when the text may be pasted.
 */
export function pasteRefusal(label: string, pasted: string): string | null {
  return controlCharacter.test(pasted) ? `${oneLineText(label)} Nothing was pasted.` : null;
}

/** The refusal of a paste event (pasteRefusal), the paste stopped when refused; null when it may go in. */
export function refusedPaste(e: ClipboardEvent, label: string): string | null {
  const refusal = pasteRefusal(label, e.clipboardData?.getData("text/plain") ?? "");
  if (refusal !== null) e.preventDefault();
  return refusal;
}

/** A paste into `field` judged as refusedPaste judges it: its refusal kept in `notes` by the field, or taken away when it may go in. */
export function notePaste(notes: Record<string, string>, field: string, e: ClipboardEvent, label: string): void {
  const refusal = refusedPaste(e, label);
  if (refusal === null) delete notes[field];
  else notes[field] = refusal;
}

/**
 * A one-line field's value refused at the field, naming its label: past the
 * command line's 4 KiB, or holding a line break or other control character;
 * null when it may be saved.
 */
export function oneLineError(label: string, value: string): string | null {
  const size = utf8.encode(value).length;
  if (size > settingBytes) return `${label} is ${size} bytes; it holds at most ${settingBytes / 1024} KiB.`;
  return controlCharacter.test(value) ? oneLineText(label) : null;
}

/** The destination's Name refused at the field as the core refuses it: past 120 characters, or not one line; else null. */
export function destinationNameError(name: string): string | null {
  if ([...name.trim()].length > 120) return "Keep the name under 120 characters.";
  return controlCharacter.test(name) ? oneLineText("Name") : null;
}

/** Every message the first press of Save shows, by field; empty when the form may be saved. */
export function formErrors(kind: string, requirements: Requirement[], form: EditorForm, pressed: boolean): Record<string, string> {
  if (!pressed) return {};
  const errors = requiredErrors(requirements, form.settings, true);
  for (const r of requirements) {
    if (r.kind !== "setting") continue;
    const value = form.settings[r.key] ?? "";
    if (!multiline(kind, r.key)) {
      const refused = oneLineError(r.label, value);
      if (refused) errors[r.key] = refused;
      continue;
    }
    const size = utf8.encode(value).length;
    if (size > linesBytes) errors[r.key] = `${r.label} is ${size} bytes; it holds at most ${linesBytes / 1024} KiB.`;
  }
  if (kind === "command") {
    const own = ownCommandsError(form.settings);
    if (own.commands) errors.commands = own.commands;
    if (own.rollback) errors.rollback = own.rollback;
    const bad = firstBadVariable(form.variables);
    if (bad) errors.env = bad;
  }
  return errors;
}

/**
 * A refusal of Save that names a setting by its key ("The value of dir is
 * …"): the field it belongs to, with its label in the sentence, or no field
 * when the sentence names none.
 */
export function refusalAt(text: string, requirements: Requirement[]): { key: string | null; text: string } {
  const settings = requirements.filter((r) => r.kind === "setting").sort((a, b) => b.key.length - a.key.length);
  for (const r of settings) {
    const head = `The value of ${r.key} `;
    if (text.startsWith(head)) return { key: r.key, text: `${r.label} ${text.slice(head.length)}` };
  }
  return { key: null, text };
}

/**
 * The "Account" choice: "Default", every profile that has one of the kind's
 * secrets saved, and the chosen one; shown only with more than one.
 */
export function accountChoice(
  profiles: string[],
  chosen = "",
  wanted = false,
): { shown: boolean; options: Array<{ value: string; label: string }> } {
  const names = [...new Set(["", ...profiles, chosen])].filter((p) => p !== newAccount);
  const options = names.map((p) => ({ value: p, label: p === "" ? "Default" : p }));
  return { shown: names.length > 1 || wanted || chosen === newAccount, options: [...options, { value: newAccount, label: "New account…" }] };
}

/** The Account choice's value for an account named in the editor; never a profile name. */
export const newAccount = "+";

/**
 * Whether the editor offers the Account choice even with no named account
 * saved: an npm destination with a registry of its own, whose token is never
 * the default one (that goes only to npm's public registry).
 */
export function accountWanted(kind: string, settings: Record<string, string>): boolean {
  return kind === "npm" && (settings.registry ?? "").trim() !== "";
}

/** The note under the Account choice, when the default account cannot serve. */
export function accountNote(kind: string, settings: Record<string, string>, profile: string): string | null {
  if (!accountWanted(kind, settings) || profile !== "") return null;
  return "A token saved under Default goes only to npm's own registry. For this registry, choose New account and name it.";
}

/** The settings as saved: the variable names as env, the chosen profile as account. */
export function savedSettings(kind: string, form: EditorForm, choiceShown: boolean): Record<string, string> {
  const settings = { ...form.settings };
  if (kind === "command") {
    const names = [...new Set(form.variables.map((v) => v.name.trim()).filter((n) => n !== ""))];
    if (names.length) settings.env = names.join("\n");
    else delete settings.env;
  }
  const profile = choiceShown ? form.profile.trim() : "";
  if (profile) settings.account = profile;
  else delete settings.account;
  return settings;
}

/** The secret account of an own-command variable, with the profile rule. */
export function variableAccount(scope: string | null | undefined, name: string, profile: string): string {
  const base = ownVariableAccount(scope, name.trim());
  return profile ? `${base}#${profile}` : base;
}

/**
 * What a save says: set up, or saved with what is still missing (the
 * destination's setup status after the save), and the requests withdrawn.
 */
export function setupToast(name: string, kindName: string, withdrawn: number, missing: string[] = [], refused: string[] = []): string {
  const named = name.trim() || kindName;
  // A key its service refused when it was checked on saving is not set up.
  const needs = [
    ...(refused.length ? [`Needs a new key: ${refused.join(", ")}.`] : []),
    ...(missing.length ? [`Still needed: ${missing.join(", ")}.`] : []),
  ];
  const shown = needs.length === 0 ? `${named} is set up.` : `${named} is saved. ${needs.join(" ")}`;
  const more = withdrawnText(withdrawn);
  return more ? `${shown} ${more}` : shown;
}

export function editorTitle(info: Pick<DestinationInfo, "name">, config: Pick<DestinationConfig, "label"> | null): Part[] {
  return config ? said`Set up ${config.label}` : [`Connect ${info.name}`];
}

export function automationBadge(automation: string): { text: string; tooltip: string } {
  return automation === "full"
    ? { text: "Automatic", tooltip: "Portlark runs the whole publish." }
    : { text: "Guided", tooltip: "Portlark does what the platform allows, then lists the steps left for you." };
}

/** The kinds whose ids "Find mine" fills from the account, by the service it asks. */
export const findMineKinds = ["netlify", "vercel", "cloudflare"];

export interface AccountChoice {
  id: string;
  name: string;
  detail?: string | null;
  org_id?: string | null;
}

export function choiceLabel(c: AccountChoice): string {
  return c.detail ? `${c.name} (${c.detail})` : c.name;
}

/** The settings a picked choice fills. */
export function applyChoice(kind: string, c: AccountChoice, settings: Record<string, string>): Record<string, string> {
  const next = { ...settings };
  if (kind === "netlify") next.site_id = c.id;
  else if (kind === "cloudflare") next.account_id = c.id;
  else if (kind === "vercel") {
    next.project_id = c.id;
    if (c.org_id) next.org_id = c.org_id;
  }
  return next;
}

export function findMineHint(tokenSaved: boolean): string {
  return tokenSaved ? "Fills the ids from your account." : "Save the token first.";
}

export const nothingFound = "Nothing was found. Make one first, then try again.";

/** One line per tool the kind needs: installed, or missing with its help as a command or as text. */
export function toolRows(requirements: Requirement[], missing: Array<Pick<Requirement, "key" | "kind">>) {
  return requirements
    .filter((r) => r.kind === "tool")
    .map((r) => {
      const absent = missing.some((m) => m.kind === "tool" && m.key === r.key);
      const help = absent ? (r.help ?? "") : "";
      return {
        key: r.key,
        absent,
        text: `${r.label} ${absent ? "missing" : "installed"}`,
        command: help && isCommandHint(help) ? help : null,
        help: help && !isCommandHint(help) ? help : null,
      };
    });
}

export function keyIdNote(id: string): string {
  return `Key ID ${id} was taken from the file name.`;
}

/** The label of a secret field: " (optional)" only when optional and no profile is chosen. */
export function secretLabel(r: Pick<Requirement, "label" | "optional">, profile: string): string {
  return r.optional && !profile ? `${r.label} (optional)` : r.label;
}

export function settingLabel(r: Pick<Requirement, "label" | "optional">, more = false): string {
  return r.optional || more ? `${r.label} (optional)` : r.label;
}

export const savedHint = (): string => `Saved in ${keyring()}. Enter a new value to replace it.`;

export const serverTest = { label: "Test connection", hint: "Changes nothing." };

export interface ConnectionResult {
  state: string;
  message: string;
  fingerprints?: Array<{ kind: string; fingerprint: string }>;
}

export function resultTone(r: Pick<ConnectionResult, "state">): "good" | "bad" | null {
  if (r.state === "ready") return "good";
  if (r.state === "host_key_changed") return "bad";
  return null;
}

/** The fingerprints offered to trust: only for an unknown host. */
export function trustable(r: ConnectionResult): Array<{ kind: string; fingerprint: string }> {
  const offered = r.fingerprints ?? [];
  return canTrustServerKey({ state: r.state, fingerprints: offered.map((f) => f.fingerprint) }) ? offered : [];
}
