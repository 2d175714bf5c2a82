// Checks of what a person types before anything is sent, with the small
// parsers and quoting behind them. Plain functions, no DOM.
import type { CommandSpec } from "./types";

export function splitCommandLine(text: string): { words: string[] } | { error: string } {
  const words: string[] = [];
  let word = "";
  let started = false;
  let quote: '"' | "'" | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = null;
      else if (quote === '"' && c === "\\" && i + 1 < text.length) word += text[++i];
      else word += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      started = true;
    } else if (c === "\\" && i + 1 < text.length) {
      word += text[++i];
      started = true;
    } else if (/\s/.test(c)) {
      if (started) words.push(word);
      word = "";
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (quote) return { error: "A quote is not closed." };
  if (started) words.push(word);
  return { words };
}

export function quoteWord(word: string): string {
  if (word === "") return "''";
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return `'${word.replaceAll("'", `'"'"'`)}'`;
}

const shellSyntax = /[|&;<>`$]/;

// The line without its quoted parts, for the shell-syntax test.
function unquoted(line: string): string {
  return line.replace(/'[^']*'|"(?:\\.|[^"\\])*"/g, "");
}

export function parseBuildCommands(text: string, earlier: CommandSpec[]): { commands: CommandSpec[] } | { error: string } {
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#"));
  if (lines.length === 0) return { error: "Write at least one command." };
  const commands: CommandSpec[] = [];
  for (const [i, line] of lines.entries()) {
    const split = splitCommandLine(line);
    if ("error" in split) return split;
    if (shellSyntax.test(unquoted(line))) {
      return { error: `Line ${i + 1} uses shell syntax (pipes, &&, $). Use one command per line.` };
    }
    const [program, ...args] = split.words;
    const before = earlier[i];
    commands.push({ program: program ?? "", args, cwd: before?.cwd ?? "", env: before?.env ?? null });
  }
  return { commands };
}

const placeholders = ["version", "tag", "product", "files", "notes"];

export function checkOwnCommands(text: string): string | null {
  const lines = text.split("\n");
  for (const [i, raw] of lines.entries()) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const n = i + 1;
    const split = splitCommandLine(line);
    if ("error" in split) return `Line ${n}: ${split.error}`;
    if (shellSyntax.test(unquoted(line))) {
      return `Line ${n}: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line.`;
    }
    const [program = "", ...args] = split.words.map((w) => w.replace(/\{\{[^{}]*\}\}/g, ""));
    if (/\{[^{}]*\}/.test(program)) {
      return `Line ${n}: placeholders go in the arguments, not in the program (${split.words[0]}).`;
    }
    for (const arg of args) {
      for (const m of arg.matchAll(/\{([^{}]*)\}/g)) {
        if (!placeholders.includes(m[1])) {
          return `Line ${n}: {${m[1]}} is not a placeholder. Use {version}, {tag}, {product}, {files}, {notes}.`;
        }
      }
    }
  }
  return null;
}

export function wordList(text: string): string[] {
  return [...new Set(text.split(/[\s,]+/).filter((w) => w !== ""))];
}

export function outputList(text: string): string[] {
  return text
    .split(/\r?\n|,/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

const setByPortlark = ["PATH", "CI", "TERM", "NO_COLOR"];
const loaderPrefixes = ["DYLD_", "LD_", "GIT_CONFIG_", "NPM_CONFIG_", "BASH_FUNC_"];
const loaderNames = new Set(
  ("HOME NODE_OPTIONS BASH_ENV ENV IFS SHELLOPTS PS4 PYTHONSTARTUP PYTHONPATH RUBYOPT PERL5OPT GIT_SSH_COMMAND " +
    "GIT_EXEC_PATH TMPDIR AWS_CONFIG_FILE AWS_SHARED_CREDENTIALS_FILE KUBECONFIG DOCKER_CONFIG GIT_ASKPASS SSH_ASKPASS " +
    "PYTHONHOME PERL5LIB RUBYLIB NODE_PATH JAVA_TOOL_OPTIONS ZDOTDIR NODE_EXTRA_CA_CERTS _JAVA_OPTIONS JDK_JAVA_OPTIONS " +
    "GIT_SSH GIT_PROXY_COMMAND RUSTC_WRAPPER GOFLAGS PERLLIB OPENSSL_CONF BUNDLE_GEMFILE GRADLE_USER_HOME XDG_CONFIG_HOME")
    .split(" "),
);

export function checkVariableName(name: string): string | null {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name) || name.length > 64) {
    return `"${name}" is not a variable name. Use letters, digits and _, not starting with a digit.`;
  }
  const upper = name.toUpperCase();
  if (setByPortlark.includes(upper) || upper.startsWith("PORTLARK_")) return `${name} is set by Portlark. Pick another name.`;
  if (loaderNames.has(upper) || loaderPrefixes.some((p) => upper.startsWith(p))) {
    return `${name} changes how programs start or load code. Pick another name.`;
  }
  return null;
}

export function firstBadVariable(rows: Array<{ name: string }>): string | null {
  const seen = new Set<string>();
  for (const row of rows) {
    const name = row.name.trim();
    if (name === "" || seen.has(name)) continue;
    seen.add(name);
    const problem = checkVariableName(name);
    if (problem) return problem;
  }
  return null;
}

export function ownVariableAccount(scope: string | null | undefined, name: string): string {
  return scope ? `command:${scope}.${name}` : `command:${name}`;
}

export interface Point {
  x: number;
  y: number;
}

export interface DmgLayout {
  window: { width: number; height: number };
  icon_size: number;
  text_size: number;
  background: { kind: string; value: string };
  volume_name: string;
  app_pos: Point;
  applications_pos: Point;
}

export function checkLayout(l: DmgLayout): string[] {
  const problems: string[] = [];
  const { width, height } = l.window;
  if (width < 320 || width > 3000 || height < 200 || height > 2000) {
    problems.push("The window must be between 320x200 and 3000x2000.");
  }
  if (l.icon_size < 16 || l.icon_size > 512) problems.push("Icon size must be between 16 and 512.");
  if (l.text_size < 10 || l.text_size > 16) problems.push("Text size must be between 10 and 16.");
  if (l.background.kind === "color" && !/^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(l.background.value.trim())) {
    problems.push("Use a colour like #F3EFE6.");
  }
  if (l.volume_name.trim() === "") problems.push("The volume needs a name.");
  if (
    Math.abs(l.app_pos.x - l.applications_pos.x) < l.icon_size &&
    Math.abs(l.app_pos.y - l.applications_pos.y) < l.icon_size
  ) {
    problems.push("The icons overlap.");
  }
  return problems;
}

export function keepInside(p: Point, l: Pick<DmgLayout, "window" | "icon_size" | "text_size">): Point {
  const h = l.icon_size / 2;
  const label = Math.round(l.text_size * 1.6) + 6;
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  return {
    x: Math.round(clamp(p.x, h, l.window.width - h)),
    y: Math.round(clamp(p.y, h, l.window.height - h - label)),
  };
}

export function toLayoutPoint(pointer: Point, previewTopLeft: Point, scale: number, grab: Point): Point {
  const s = scale > 0 ? scale : 1;
  return { x: (pointer.x - previewTopLeft.x) / s - grab.x, y: (pointer.y - previewTopLeft.y) / s - grab.y };
}

export function previewScale(available: number, windowWidth: number): number {
  if (!(available > 0) || !(windowWidth > 0)) return 1;
  return Math.min(1, available / windowWidth);
}

/** Whether the held modifier turns snapping off: Alt here, Option on the Mac. */
export function noSnap(e: { altKey: boolean }): boolean {
  return e.altKey;
}

export function dragIcon(
  under: Point,
  grab: Point,
  other: Point,
  l: Pick<DmgLayout, "window" | "icon_size" | "text_size">,
  snap = true,
): { point: Point; guides: { x: number | null; y: number | null } } {
  let x = under.x - grab.x;
  let y = under.y - grab.y;
  const guides: { x: number | null; y: number | null } = { x: null, y: null };
  if (snap) {
    for (const c of [other.x, l.window.width / 2]) {
      if (Math.abs(x - c) <= 6) {
        x = c;
        guides.x = c;
        break;
      }
    }
    for (const c of [other.y, l.window.height / 2]) {
      if (Math.abs(y - c) <= 6) {
        y = c;
        guides.y = c;
        break;
      }
    }
  }
  return { point: keepInside({ x, y }, l), guides };
}

export function labelTone(background: { kind: string; value: string }): "light" | "dark" {
  if (background.kind === "template") return background.value === "night" ? "light" : "dark";
  if (background.kind === "color") {
    const v = background.value.trim().replace(/^#/, "");
    const hex = v.length === 3 ? [...v].map((c) => c + c).join("") : v;
    if (!/^[0-9a-fA-F]{6}$/.test(hex)) return "dark";
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b < 0.5 ? "light" : "dark";
  }
  return "dark";
}

export interface SettingRequirement {
  kind: string;
  key: string;
  label: string;
  optional?: boolean;
  more?: boolean;
}

export function destinationSettings(
  requirements: SettingRequirement[],
  values: Record<string, string | null | undefined>,
): { errors: Record<string, string>; main: SettingRequirement[]; more: SettingRequirement[]; moreOpen: boolean } {
  const settings = requirements.filter((r) => r.kind === "setting");
  const blank = (k: string) => (values[k] ?? "").trim() === "";
  const errors: Record<string, string> = {};
  for (const r of settings) if (!r.optional && blank(r.key)) errors[r.key] = `${r.label} is needed.`;
  const more = settings.filter((r) => r.more);
  return { errors, main: settings.filter((r) => !r.more), more, moreOpen: more.some((r) => !blank(r.key)) };
}

export function canTrustServerKey(result: { state: string; fingerprints?: string[] }): boolean {
  return result.state === "unknown_host" && (result.fingerprints ?? []).length > 0;
}

export function checkNotaryProfile(way: string, profile: string, missingKeyParts: string[]): string | null {
  if (way === "keychain_profile" || way === "profile") {
    if (!/^[A-Za-z0-9._-]{3,64}$/.test(profile.trim())) {
      return "Name the notarytool profile (at least 3 characters) made in Settings, Signing.";
    }
    return null;
  }
  if (missingKeyParts.length > 0) {
    return `The App Store Connect key in Accounts lacks its ${missingKeyParts.join(" and ")}. Add it in Accounts (a Team key, with an Issuer ID).`;
  }
  return null;
}

export function checkEmail(email: string): string | null {
  const e = email.trim();
  if (e === "") return null;
  return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(e) ? null : "Check the email address.";
}

export interface ReportDraft {
  message: string;
  prefilled: boolean;
  email: string;
  include: { app: boolean; log: boolean };
  place: string;
}

export const reportLimit = 4000;

export function checkReport(draft: Pick<ReportDraft, "message" | "email">): string | null {
  const message = draft.message.trim();
  if (message.length < 3) return "Say what happened to send the report.";
  if (message.length > reportLimit) return `Shorten the text to ${reportLimit} characters.`;
  return checkEmail(draft.email);
}

export interface ReportContext {
  source: "menu" | "job" | "crash";
  jobId?: string | null;
  productId?: string | null;
  prefill?: string | null;
}

export function reportPayload(draft: ReportDraft, context: ReportContext) {
  const email = draft.email.trim();
  return {
    message: draft.message,
    email: email === "" ? null : email,
    include: { app: draft.include.app, log: draft.include.log },
    source: context.source,
    job_id: context.jobId ?? null,
    product_id: context.productId ?? null,
  };
}

export function normaliseRepo(text: string): string | null {
  const t = text.trim().replace(/\/+$/, "");
  const m =
    /^(?:(?:https?:\/\/)?(?:www\.)?github\.com\/)([A-Za-z0-9][A-Za-z0-9-]{0,38})\/([A-Za-z0-9._-]{1,100})$/.exec(t) ??
    /^([A-Za-z0-9][A-Za-z0-9-]{0,38})\/([A-Za-z0-9._-]{1,100})$/.exec(t);
  if (!m) return null;
  const name = m[2].replace(/\.git$/, "");
  if (name === "" || name === "." || name === "..") return null;
  return `https://github.com/${m[1]}/${name}`;
}
