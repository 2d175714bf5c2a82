// Checks of what a person types before anything is sent, with the small
// parsers and quoting behind them. Plain functions, no DOM.
import type { CommandSpec, DmgBackground, DmgLayout, Pair } from "./types";

export type { DmgLayout } from "./types";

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

/** A position on the screen (the pointer, the preview's corner). */
export interface Point {
  x: number;
  y: number;
}

// ---- disk-image layouts, in the back end's own shape ----------------------

type Layout = Pick<DmgLayout, "window" | "icon_size" | "text_size">;

// How the back end's reader names a value it did not expect.
function found(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === "string") return `string ${quoted(v)}`;
  if (Array.isArray(v)) return "sequence";
  if (typeof v === "object") return "map";
  return "value";
}

function quoted(text: string): string {
  const escapes: Record<string, string> = { '"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0" };
  let out = "";
  for (const c of text) {
    const code = c.charCodeAt(0);
    out += escapes[c] ?? (code < 0x20 || code === 0x7f ? `\\u{${code.toString(16)}}` : c);
  }
  return `"${out}"`;
}

const wrongType = (v: unknown, expected: string) => `invalid type: ${found(v)}, expected ${expected}`;

function whole(v: unknown, name: "u32" | "i32"): string | null {
  if (typeof v !== "number" || !Number.isInteger(v)) return wrongType(v, name);
  const [lo, hi] = name === "u32" ? [0, 0xffffffff] : [-0x80000000, 0x7fffffff];
  return v < lo || v > hi ? `invalid value: ${found(v)}, expected ${name}` : null;
}

function pair(v: unknown, name: "u32" | "i32"): string | null {
  if (!Array.isArray(v)) return wrongType(v, "a sequence");
  if (v.length !== 2) return `invalid length ${v.length}, expected a tuple of size 2`;
  return whole(v[0], name) ?? whole(v[1], name);
}

const backgroundKinds = ["none", "color", "image", "template"];

function background(v: unknown): string | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return wrongType(v, "adjacently tagged enum DmgBackground");
  const b = v as Record<string, unknown>;
  if (Object.hasOwn(b, "kind")) {
    if (typeof b.kind !== "string") return wrongType(b.kind, "variant identifier");
    if (!backgroundKinds.includes(b.kind)) {
      return `unknown variant \`${b.kind}\`, expected one of ${backgroundKinds.map((k) => `\`${k}\``).join(", ")}`;
    }
  } else {
    return "missing field `kind`";
  }
  if (b.kind === "none") return null;
  if (!Object.hasOwn(b, "value")) return "missing field `value`";
  return typeof b.value === "string" ? null : wrongType(b.value, "a string");
}

// The keys this page reads, read as the back end reads them, and the keys the back end requires, in its order.
const layoutReaders: Record<string, (v: unknown) => string | null> = {
  volume_name: (v) => (typeof v === "string" ? null : wrongType(v, "a string")),
  window: (v) => pair(v, "u32"),
  icon_size: (v) => whole(v, "u32"),
  text_size: (v) => whole(v, "u32"),
  background,
  app_pos: (v) => pair(v, "i32"),
  applications_pos: (v) => pair(v, "i32"),
};
const requiredLayoutKeys = ["volume_name", "window", "icon_size", "text_size", "background", "app_pos", "applications_pos", "format"];

/**
 * Why the back end would not read this value as a layout, in its own words
 * (without the place in the text); none when the keys this page reads are
 * there and of the right kind.
 */
export function layoutReadError(value: unknown): string | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return wrongType(value, "struct DmgLayout");
  const record = value as Record<string, unknown>;
  for (const [key, v] of Object.entries(record)) {
    const problem = Object.hasOwn(layoutReaders, key) ? layoutReaders[key](v) : null;
    if (problem) return problem;
  }
  const missing = requiredLayoutKeys.find((key) => !Object.hasOwn(record, key));
  return missing ? `missing field \`${missing}\`` : null;
}

/** The layout's problems in a fixed order; a value the back end could not read gives the back end's one sentence. */
export function checkLayout(value: unknown): string[] {
  const unread = layoutReadError(value);
  if (unread) return [unread];
  const l = value as DmgLayout;
  const problems: string[] = [];
  const [width, height] = l.window;
  if (width < 320 || width > 3000 || height < 200 || height > 2000) {
    problems.push("The window must be between 320x200 and 3000x2000.");
  }
  if (l.icon_size < 16 || l.icon_size > 512) problems.push("Icon size must be between 16 and 512.");
  if (l.text_size < 10 || l.text_size > 16) problems.push("Text size must be between 10 and 16.");
  if (l.background.kind === "color" && !/^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test((l.background.value ?? "").trim())) {
    problems.push("Use a colour like #F3EFE6.");
  }
  if (l.volume_name.trim() === "") problems.push("The volume needs a name.");
  const [ax, ay] = l.app_pos;
  const [bx, by] = l.applications_pos;
  if (Math.abs(ax - bx) < l.icon_size && Math.abs(ay - by) < l.icon_size) problems.push("The icons overlap.");
  return problems;
}

export function keepInside([x, y]: Pair, l: Layout): Pair {
  const h = l.icon_size / 2;
  const label = Math.round(l.text_size * 1.6) + 6;
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  const [width, height] = l.window;
  return [Math.round(clamp(x, h, width - h)), Math.round(clamp(y, h, height - h - label))];
}

/** The layout point under the pointer: relative to the preview, unscaled, less where the icon was grabbed. */
export function toLayoutPoint(pointer: Point, previewTopLeft: Point, scale: number, grab: Pair): Pair {
  const s = scale > 0 ? scale : 1;
  return [(pointer.x - previewTopLeft.x) / s - grab[0], (pointer.y - previewTopLeft.y) / s - grab[1]];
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
  under: Pair,
  grab: Pair,
  other: Pair,
  l: Layout,
  snap = true,
): { point: Pair; guides: { x: number | null; y: number | null } } {
  const point: Pair = [under[0] - grab[0], under[1] - grab[1]];
  const guides: { x: number | null; y: number | null } = { x: null, y: null };
  if (snap) {
    for (const axis of [0, 1] as const) {
      for (const c of [other[axis], l.window[axis] / 2]) {
        if (Math.abs(point[axis] - c) <= 6) {
          point[axis] = c;
          guides[axis === 0 ? "x" : "y"] = c;
          break;
        }
      }
    }
  }
  return { point: keepInside(point, l), guides };
}

export function labelTone(background: DmgBackground): "light" | "dark" {
  const value = background.value ?? "";
  if (background.kind === "template") return value === "night" ? "light" : "dark";
  if (background.kind === "color") {
    const v = value.trim().replace(/^#/, "");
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
