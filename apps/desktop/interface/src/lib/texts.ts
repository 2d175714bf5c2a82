// The interface's shared words: labels, times, sizes, job and approval lines
// and the project setup file's texts. Plain functions, no DOM.
import { classify } from "./client";
import type { Approval, CommandSpec, JobRecord, Product } from "./types";
import { machine } from "./machine.svelte";
import { quoteWord } from "./rules";
import { said, visible, type Part } from "./outside";

export const platformLabels: Record<string, string> = {
  mac_o_s: "macOS", windows: "Windows", linux: "Linux", i_o_s: "iOS", i_pad_o_s: "iPadOS", android: "Android",
  web: "Web", api: "API", browser_extension: "Browser extension", cli: "Command line", package: "Package",
};

export const stackLabels: Record<string, string> = {
  xcode: "Xcode", swift_package: "Swift package", tauri: "Tauri", electron: "Electron", flutter: "Flutter",
  react_native: "React Native", expo: "Expo", android: "Android", next_js: "Next.js", vite: "Vite", astro: "Astro",
  svelte_kit: "SvelteKit", nuxt: "Nuxt", remix: "Remix", static_site: "Static site", node_package: "Node package",
  rust_crate: "Rust", go_module: "Go", python_package: "Python", docker: "Docker", web_extension: "Browser extension",
  cloudflare_worker: "Cloudflare Worker",
};

export const sourceLabels: Record<string, string> = { git_hub: "GitHub", git: "Git repository", artifact: "Ready-made build" };

export const jobKindLabels: Record<string, string> = {
  import: "Add", build: "Build", package: "Package", sign: "Sign", notarize: "Notarize", publish: "Publish",
  release: "Release", check: "Check", other: "Task",
};

export const jobStateLabels: Record<string, string> = {
  queued: "Waiting", running: "Running", succeeded: "Done", failed: "Failed", cancelled: "Stopped",
};

export type Tone = "warn" | "live" | "neutral" | "ok" | "bad";

export const approvalStateLabels: Record<string, { label: string; tone: Tone }> = {
  pending: { label: "Waiting", tone: "warn" },
  approved: { label: "Approved", tone: "live" },
  rejected: { label: "Rejected", tone: "neutral" },
  executed: { label: "Done", tone: "ok" },
  failed: { label: "Failed", tone: "bad" },
};

export const masked = "••••";

export function platformLabel(p: string): string {
  return platformLabels[p] ?? p;
}

/** A stack is a word, or a custom stack {other: text}. */
export function stackLabel(stack: unknown): string {
  if (typeof stack === "string") return stackLabels[stack] ?? stack;
  if (stack && typeof stack === "object" && "other" in stack) return String((stack as { other: unknown }).other);
  return "";
}

export function sourceLabel(kind: string): string {
  return sourceLabels[kind] ?? "Local folder";
}

export function jobKindLabel(kind: string): string {
  return jobKindLabels[kind] ?? kind;
}

export function jobStateLabel(state: string): string {
  return jobStateLabels[state] ?? state;
}

// A client names itself, so a request filed over MCP always says so: a name
// such as "the terminal" never reads as the person's own program (the
// terminal's `approvals` and notifications say the same). A request file that
// does not read says nothing of who asked: every record names its action.
export function askedBy(request: Pick<Approval, "agent" | "requested_by"> & { action?: string }): string {
  if (request.action === "") return "cannot be read";
  const name = request.agent?.name && request.agent.name !== "An agent" ? request.agent.name : "";
  if (request.requested_by === "mcp" || request.agent) {
    const over = request.requested_by === "mcp" ? "an agent over MCP" : "an agent";
    return name ? `${over}, calling itself "${name}"` : over;
  }
  const who: Record<string, string> = { app: "you", cli: "the terminal" };
  return who[request.requested_by] ?? request.requested_by;
}

export function subtitle(name: string, platform: string | null | undefined, stack: unknown): string {
  const p = platform ? platformLabel(platform) : "";
  const s = stack != null ? stackLabel(stack) : "";
  const parts: string[] = [];
  if (p && p !== name) parts.push(p);
  if (s && s !== name && s !== p) parts.push(s);
  return parts.join(" · ");
}

export function isActive(job: Pick<JobRecord, "state">): boolean {
  return job.state === "queued" || job.state === "running";
}

export function jobFailureLine(job: Pick<JobRecord, "title" | "error">): string {
  if (!job.error) return `${job.title} failed`;
  // A program that failed is said by its cause in words; the command line
  // and its output stay in the details and the log.
  const { head, detail } = classify(job.error);
  if (detail !== undefined) return `${job.title} failed: ${head.replace(/ See the details below\.$/, " See the log.")}`;
  let line = (job.error.split("\n")[0] ?? "").trim();
  line = line.replace(/^[A-Z]\w* failed: /, "");
  if (line.length > 220) line = `${line.slice(0, 217).trimEnd()}...`;
  return `${job.title} failed: ${line}`;
}

/** The whole first line of a failed job's error when its failure line cut it, for the toast's details; else none. */
export function jobFailureRest(job: Pick<JobRecord, "error">): string | undefined {
  if (job.error && classify(job.error).detail !== undefined) return job.error.trim();
  const line = (job.error?.split("\n")[0] ?? "").trim();
  return line.replace(/^[A-Z]\w* failed: /, "").length > 220 ? line : undefined;
}

/** Whether a failure is the core's folder-not-found sentence (a product's folder or file is gone). */
export function folderGone(text: string): boolean {
  return /(^|: )Folder not found: the (folder|file) of /.test(text);
}

export function shortTitle(title: string, name: string): string {
  const space = title.indexOf(" ");
  if (space < 0 || name === "") return title;
  const first = title.slice(0, space);
  const rest = title.slice(space + 1);
  if (!rest.startsWith(name)) return title;
  const after = rest.slice(name.length);
  if (after !== "" && !/^[\s:(]/.test(after)) return title;
  let left = after.replace(/^[\s:]+/, "").trim();
  const paren = /^\((.*)\)$/.exec(left);
  if (paren) left = paren[1].trim();
  if (left === "") return title;
  return `${first} ${left}`;
}

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function relativeTime(time: string | null | undefined, now: number): string {
  if (!time) return "";
  const at = Date.parse(time);
  if (!Number.isFinite(at)) return "";
  const seconds = (now - at) / 1000;
  if (seconds < 45) return "now";
  if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))} min ago`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h ago`;
  if (seconds < 2 * 86400) return "yesterday";
  const d = new Date(at);
  return `${months[d.getMonth()]} ${d.getDate()}`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function duration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return "";
  if (ms < 50) return "under 0.1 s";
  if (ms < 10000) return `${(ms / 1000).toFixed(1)} s`;
  const total = Math.round(ms / 1000);
  if (total < 60) return `${total} s`;
  if (total < 3600) return `${Math.floor(total / 60)} min ${two(total % 60)} s`;
  return `${Math.floor(total / 3600)} h ${two(Math.floor((total % 3600) / 60))} min`;
}

export function jobDuration(job: Pick<JobRecord, "started" | "finished">, now: number): string {
  if (!job.started) return "";
  const start = Date.parse(job.started);
  const end = job.finished ? Date.parse(job.finished) : now;
  return duration(end - start);
}

// A home folder on a Mac (/Users/{name}) or on Linux (/home/{name}) reads "~".
export function homePath(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+(?=\/|$)/, "~");
}

export function lineSeverity(text: string): "error" | "warning" | null {
  const t = text.trimStart();
  if (
    /^(error|fatal|panicked)\b/i.test(t) ||
    /^\[error\]/i.test(t) ||
    text.includes("ERR!") ||
    /\berror(\[E\d+\])?:/i.test(text)
  ) {
    return "error";
  }
  if (/^(warning|warn)\b/i.test(t) || /^\[warn/i.test(t) || /warning:/i.test(text)) return "warning";
  return null;
}

export function size(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

export function commandDisplay(command: Pick<CommandSpec, "program" | "args" | "env">): string {
  const env = Object.entries(command.env ?? {}).map(([k, v]) => `${k}=${v === masked ? v : quoteWord(v)}`);
  return [...env, quoteWord(command.program), ...command.args.map(quoteWord)].join(" ");
}

export function aiTextForDisplay(answer: { text: string; fallback?: boolean; note?: string | null }): string {
  const text = answer.text
    .split("\n")
    .filter((line) => !/^\s*```\w*\s*$/.test(line))
    .join("\n")
    .replaceAll("**", "")
    .replaceAll("`", "")
    .trim();
  if (answer.fallback && answer.note && !text.includes(answer.note)) return `${text}\n\n${answer.note}`;
  return text;
}

export interface Diagnostic {
  file?: string | null;
  line?: number | null;
  message?: string;
  severity?: string;
}

export function dataOf(job: Pick<JobRecord, "data">): Record<string, unknown> | null {
  return job.data && typeof job.data === "object" && !Array.isArray(job.data) ? (job.data as Record<string, unknown>) : null;
}

export function buildDiagnostics(job: Pick<JobRecord, "data">): { diagnostics: Diagnostic[]; task: string | null } | null {
  const data = dataOf(job);
  if (!data || !Array.isArray(data.diagnostics)) return null;
  const task = typeof data.task === "string" && data.task.trim() !== "" ? data.task : null;
  return { diagnostics: data.diagnostics as Diagnostic[], task };
}

export function diagnosticPlace(d: Diagnostic): string | null {
  if (!d.file) return null;
  return d.line != null ? `${d.file}:${d.line}` : d.file;
}

export function newestJob(
  jobs: JobRecord[],
  productId: string,
  kinds: string[],
  test: (job: JobRecord) => boolean = () => true,
): JobRecord | null {
  return jobs.find((j) => j.product_id === productId && kinds.includes(j.kind) && test(j)) ?? null;
}

export function buildTargetOf(job: Pick<JobRecord, "data">): string | null {
  const target = dataOf(job)?.target;
  return typeof target === "string" ? target : null;
}

export function newestBuildOf(jobs: JobRecord[], productId: string, target: { id: string; name: string }): JobRecord | null {
  return newestJob(jobs, productId, ["build"], (j) => {
    const id = dataOf(j)?.target_id;
    if (typeof id === "string") return id === target.id;
    return j.title.endsWith(`(${target.name})`);
  });
}

export function isOwnCommandTarget(target: { stack?: unknown }): boolean {
  const s = target.stack;
  return !!s && typeof s === "object" && (s as { other?: unknown }).other === "Your build command";
}

export interface TargetRow {
  enabled?: boolean;
  requires?: string[];
  missing?: string[];
  /** The system the core says the target must be built on, when this machine cannot build it. */
  needsHost?: string | null;
}

export function targetStatus(row: TargetRow, buildingNow: boolean, mac: boolean = machine().mac): string | null {
  // A "host:" requirement naming another system than the one the window runs on,
  // else the core's word (a program only macOS has needs macOS: no install brings it).
  const here = mac ? "macos" : "linux";
  const required = (row.requires ?? []).find((r) => r.startsWith("host:") && r.slice(5) !== here)?.slice(5);
  const system = required ?? (row.needsHost && row.needsHost !== here ? row.needsHost : null);
  if (system) {
    // A machine the project names that Portlark does not know is written visibly, as every outside text.
    const named = { windows: "Windows", linux: "Linux", macos: "macOS" }[system] ?? visible(system);
    return `Needs ${named}. ${thisMachine(true, mac)} cannot build it.`;
  }
  if (row.enabled === false) return "Turned off. Turn it on to build it.";
  const missing = row.missing ?? [];
  if (missing.length === 1) return `Install ${visible(missing[0])} first.`;
  if (missing.length > 1) return "Install the missing tools first.";
  if (buildingNow) return "Building now.";
  return null;
}

/** Whether a job counts for its product: builds of switched-off targets do not. */
export function jobCounts(job: JobRecord, product: Pick<Product, "targets">): boolean {
  if (job.kind !== "build") return true;
  const target = dataOf(job)?.target_id;
  if (typeof target !== "string") return true;
  const known = (product.targets ?? []).find((t) => t.id === target);
  return !known || known.enabled !== false;
}

/** The badge of a publish history record. */
export function publishBadge(r: { ok: boolean; by_hand?: boolean; processing?: boolean; already?: boolean; steps_left?: number }): {
  text: string;
  tone: Tone;
} {
  if (r.ok && r.by_hand) {
    const n = r.steps_left ?? 0;
    return { text: `By hand: ${n} ${n === 1 ? "step" : "steps"} left`, tone: "neutral" };
  }
  if (r.ok && r.processing) return { text: "Uploaded, still processing", tone: "neutral" };
  if (r.ok && r.already) return { text: "Already there", tone: "ok" };
  if (r.ok) return { text: "Published", tone: "ok" };
  return { text: "Failed", tone: "bad" };
}

export function feedSource(from: string): string {
  if (from === "package") return "From the newest package.";
  if (from === "build") return "From the newest build.";
  return "From the project files.";
}

export function withdrawnText(n: number): string | null {
  if (n <= 0) return null;
  return n === 1 ? "1 waiting request for it was withdrawn." : `${n} waiting requests for it were withdrawn.`;
}

export function addedBy(product: Pick<Product, "added_by">): Part[] | null {
  return product.added_by?.name ? said`Added by ${product.added_by.name}` : null;
}

export function isCommandHint(hint: string): boolean {
  return /^(brew|npm|npx|curl|xcode-select|pip|pip3|cargo|go|sudo)\s/.test(hint);
}

export function shortText(text: string, lines = 6): { text: string; hidden: number } {
  const all = text.trimEnd().split("\n");
  return { text: all.slice(0, lines).join("\n"), hidden: Math.max(0, all.length - lines) };
}

export function listOfNames(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function versionList(versions: string[]): string {
  const shown = versions.slice(0, 5).map((v) => (/^\d/.test(v) ? `v${v}` : v)).join(", ");
  return versions.length > 5 ? `${shown} and ${versions.length - 5} more` : shown;
}

export interface PlanLine {
  step: number;
  text: string;
  kind: "command" | "request";
  own: boolean;
}

export function planLines(plan: Approval["plan"]): PlanLine[] {
  const out: PlanLine[] = [];
  (plan.steps ?? []).forEach((s, i) => {
    // The back end sets `own` to the step's own settings (an object); absent or null means not own.
    const own = s.own != null && s.own !== false;
    if (s.command) out.push({ step: i + 1, text: commandDisplay(s.command), kind: "command", own });
    if (s.request) out.push({ step: i + 1, text: s.request, kind: "request", own });
  });
  return out;
}

export function jobTone(job: Pick<JobRecord, "state">): "bad" | "ok" | "live" | "neutral" {
  if (job.state === "failed") return "bad";
  if (job.state === "succeeded") return "ok";
  return isActive(job) ? "live" : "neutral";
}

/**
 * A job's state as a badge says it. A Ship run that ended with requests it
 * filed still waiting (its publish) is not done: it waits for the person.
 */
export function jobBadge(job: Pick<JobRecord, "state" | "kind" | "data">, waiting: Array<Pick<Approval, "id">>): { label: string; tone: Tone } {
  const filed = (job.data as { approvals?: unknown } | null)?.approvals;
  if (job.kind === "release" && job.state === "succeeded" && Array.isArray(filed) && waiting.some((a) => filed.includes(a.id)))
    return { label: "Waits for your yes", tone: "warn" };
  return { label: jobStateLabel(job.state), tone: jobTone(job) };
}

/** The job a decided request started, when the list holds it. */
export function requestJob(request: Pick<Approval, "state" | "job_id">, jobs: JobRecord[]): JobRecord | null {
  if (request.state !== "executed" || !request.job_id) return null;
  return jobs.find((j) => j.id === request.job_id) ?? null;
}

/**
 * A started request says how its work ended: "executed" only means it
 * started, so a stopped or failed job is said as such, in its tone.
 */
export function requestStatus(request: Pick<Approval, "state" | "job_id" | "note">, jobs: JobRecord[]): { label: string; tone: Tone } {
  const job = requestJob(request, jobs);
  if (job) return isActive(job) ? { label: "Running", tone: "live" } : { label: jobStateLabel(job.state), tone: jobTone(job) };
  if (request.state === "executed") return { label: "Started", tone: "neutral" };
  if (withdrawn(request)) return { label: "Withdrawn", tone: "neutral" };
  return approvalStateLabels[request.state] ?? { label: request.state, tone: "neutral" };
}

/**
 * The request's own reason, else why the work it started failed or stopped
 * (a stopped job keeps why in its summary, as "Stopped because Portlark quit.").
 */
export function reasonShown(
  request: Pick<Approval, "error" | "note">,
  job?: Pick<JobRecord, "state" | "error" | "summary"> | null,
): string | null {
  const ended = job?.state === "failed" ? job.error : job?.state === "cancelled" ? job.summary || job.error : null;
  return request.error || request.note || ended || null;
}

/**
 * The names a request's reason holds from outside, for `Prose` to set apart:
 * the agent that filed it and the one an agent's withdrawal names
 * ("Withdrawn: {agent} withdrew it before it was decided.").
 */
export function reasonNames(reason: string | null, request: { agent?: { name: string } | null }): string[] {
  const names = request.agent?.name ? [request.agent.name] : [];
  const withdrew = /^Withdrawn: ([\s\S]+) withdrew it before it was decided\.$/.exec(reason ?? "");
  if (withdrew) names.push(withdrew[1]);
  return names;
}

/**
 * A request Portlark said no to itself, not the person: its destination
 * changed or went while it waited. The library stores it rejected with a note
 * that begins "Withdrawn:".
 */
export function withdrawn(request: Pick<Approval, "state" | "note">): boolean {
  return request.state === "rejected" && (request.note ?? "").startsWith("Withdrawn:");
}

/** The button that files a request again: "Ask again" for one said no to, as its note says, else "Request again". */
export function fileAgainLabel(request: Pick<Approval, "state">): string {
  return request.state === "rejected" ? "Ask again" : "Request again";
}

export function canFileAgain(request: Pick<Approval, "state" | "action" | "doubt">): boolean {
  // A publish or rollback said no to (by the person, or withdrawn) may be asked for again, as a failed one.
  if (request.action === "publish" || request.action === "rollback")
    return request.state === "failed" || request.state === "rejected" || request.doubt === "refused";
  // One that no longer stands as it was filed is filed afresh from its own kind's settings.
  return request.doubt === "refused" && (request.action === "build" || request.action === "notarize");
}

/** Whether a yes can be given to a waiting request now: not one that does not stand, nor one whose seal cannot be read. */
export function canApprove(request: Pick<Approval, "doubt">): boolean {
  return request.doubt !== "refused" && request.doubt !== "unchecked";
}

export function recentDecisions(requests: Approval[]): Approval[] {
  const when = (r: Approval) => Date.parse(r.decided ?? r.created) || 0;
  return requests
    .filter((r) => r.state !== "pending")
    .sort((a, b) => when(b) - when(a))
    .slice(0, 30);
}

export function shipPlanWarning(
  product: (Pick<Product, "id" | "targets"> & { source?: { kind: string } }) | null,
  jobs: JobRecord[],
  blocked: Array<{ title: string }>,
  now: number,
): string | null {
  if (!product) return null;
  const parts: string[] = [];
  if (product.source?.kind !== "artifact") {
    const build = newestJob(jobs, product.id, ["build"], (j) => !isActive(j) && jobCounts(j, product));
    if (build?.state === "failed") {
      const when = relativeTime(build.finished ?? null, now);
      const at = when === "now" ? " just now" : when ? ` ${when}` : "";
      parts.push(`The last build failed${at}. The plan may use files from an older build.`);
    }
  }
  if (blocked.length > 0) {
    const head = blocked.length === 1 ? "1 check blocks" : `${blocked.length} checks block`;
    const titles = blocked.slice(0, 2).map((b) => b.title).join(", ");
    parts.push(`${head} shipping: ${titles}${blocked.length > 2 ? " and more" : ""}.`);
  }
  return parts.length ? parts.join(" ") : null;
}

export function needsSetup(product: Pick<Product, "destinations" | "targets"> & { source?: { kind: string } }): boolean {
  if ((product.destinations ?? []).length === 0) return true;
  return product.source?.kind !== "artifact" && !(product.targets ?? []).some((t) => t.enabled !== false);
}

/**
 * A sentence the libraries write for the terminal, with commands between
 * backticks, in parts: the code between a pair of backticks and the words
 * around them. A lone backtick stays as it is.
 */
export function codeSpans(text: string): Array<{ code: boolean; text: string }> {
  const parts: Array<{ code: boolean; text: string }> = [];
  let rest = text;
  for (;;) {
    const open = rest.indexOf("`");
    const close = open < 0 ? -1 : rest.indexOf("`", open + 1);
    if (close < 0) break;
    if (open > 0) parts.push({ code: false, text: rest.slice(0, open) });
    if (close > open + 1) parts.push({ code: true, text: rest.slice(open + 1, close) });
    rest = rest.slice(close + 1);
  }
  if (rest !== "") parts.push({ code: false, text: rest });
  return parts;
}

/**
 * A library sentence cut into its own words and what it quotes: code spans
 * (backticks) and texts in double quotes, each of which the view isolates.
 */
export function proseParts(text: string): Array<{ code: boolean; quoted: boolean; text: string }> {
  const parts: Array<{ code: boolean; quoted: boolean; text: string }> = [];
  for (const span of codeSpans(text)) {
    if (span.code) {
      parts.push({ ...span, quoted: false });
      continue;
    }
    // Pairs of double quotes: the odd pieces between them are quoted; a quote
    // left without its pair stays in the words.
    const pieces = span.text.split('"');
    let words = "";
    const flush = () => {
      if (words !== "") parts.push({ code: false, quoted: false, text: words });
      words = "";
    };
    pieces.forEach((piece, i) => {
      if (i % 2 === 1 && i < pieces.length - 1) {
        flush();
        parts.push({ code: false, quoted: true, text: piece });
      } else words += (i % 2 === 1 ? '"' : "") + piece;
    });
    flush();
  }
  return parts;
}

/** Whether a failed yes only means the person cancelled the password question, which changed nothing. */
export function cancelledCheck(text: string): boolean {
  return text.startsWith("Not approved: the check was cancelled.");
}

export const setupTexts = {
  action: "Save setup to project",
  actionShort: "Save to project",
  take: "Use project's",
  get confirmTake(): string {
    return `Replace ${thisMachine()}'s destinations and signing with the project's? Waiting requests for changed destinations are withdrawn.`;
  },
};

/** What `load_project_setup_preview` tells before taking the project's setup. */
export type SetupTold = { changes?: string[]; left_out?: string[]; removed?: string[] };

/** The groups of what taking the project's setup does beyond taking the file, said before the yes. */
export function setupToldGroups(told: SetupTold | null): { title: string; lines: string[] }[] {
  const groups: { title: string; lines: string[] }[] = [];
  if (told?.left_out?.length) groups.push({ title: "The project's file leaves out:", lines: told.left_out });
  if (told?.removed?.length) groups.push({ title: `Taking it removes from ${thisMachine()}:`, lines: told.removed });
  return groups;
}

export function setupStatusLabel(status: { problem?: string | null; exists?: boolean; differs?: boolean } | null): string | null {
  if (!status) return null;
  if (status.problem) return "Cannot be read";
  if (status.exists) return status.differs ? "Differs from project file" : "Saved in project";
  return `${thisMachine(true)} only`;
}

export function savedSetupText(answer: { written: boolean; left_out?: string[] }): { text: string; detail?: string } {
  const left = answer.left_out ?? [];
  if (!answer.written) return { text: "Already saved. Nothing changed.", ...(left.length ? { detail: left.join("\n") } : {}) };
  if (left.length) {
    return { text: `Saved. ${left.length} ${left.length === 1 ? "setting" : "settings"} left out.`, detail: left.join("\n") };
  }
  return { text: "Saved to .toviklabs/portlark.json. Commit it to share it." };
}

export function tookSetupText(answer: { changed?: string[]; withdrawn?: number; notes?: string[] }): { text: string; detail?: string } {
  const changed = answer.changed ?? [];
  const notes = answer.notes ?? [];
  const detail = notes.length ? { detail: notes.join("\n") } : {};
  if (changed.length === 0) return { text: `Nothing to change. ${thisMachine(true)} has the project's setup.`, ...detail };
  const n = answer.withdrawn ?? 0;
  const withdrawn = n > 0 ? ` ${n === 1 ? "1 waiting request was" : `${n} waiting requests were`} withdrawn.` : "";
  return { text: `Took the project's ${changed.join(", ")}.${withdrawn}`, ...detail };
}

/**
 * The machine the window runs on, as sentences name it: "this Mac" on a Mac,
 * else "this Linux machine", the words the core's texts use on Linux.
 */
export function thisMachine(capital = false, mac: boolean = machine().mac): string {
  const words = mac ? "this Mac" : "this Linux machine";
  return capital ? `T${words.slice(1)}` : words;
}

/** A prerelease channel as a sentence says it goes out on it: "as a beta", "as an alpha". */
export const asChannel = (channel: string): string => (channel === "alpha" ? "as an alpha" : `as a ${channel}`);
