// The page's one way to the back end: named commands with one argument
// object, answered by the envelope {"ok": value} or {"err": value}, and the
// events the window pushes through window.__portlark.emit.

export type Envelope = { ok: unknown } | { err: unknown };
type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<Envelope>;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { portlark?: { postMessage(message: unknown): Promise<Envelope> } } };
    __portlarkInvoke?: Invoke;
    __portlark?: { emit(name: string, payload: unknown): void };
  }
}

export class NotInBuild extends Error {
  readonly command: string;
  constructor(command: string) {
    super(`${command} is not part of this build yet.`);
    this.name = "NotInBuild";
    this.command = command;
  }
}

export class PlainFailure extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PlainFailure";
  }
}

export class ReportFailure extends Error {
  readonly offline: boolean;
  constructor(offline: boolean, message: string) {
    super(message);
    this.name = "ReportFailure";
    this.offline = offline;
  }
}

function channel(): Invoke | null {
  if (typeof window === "undefined") return null;
  if (typeof window.__portlarkInvoke === "function") return window.__portlarkInvoke;
  const handler = window.webkit?.messageHandlers?.portlark;
  if (handler) return (cmd, args) => handler.postMessage({ cmd, args });
  return null;
}

/** True inside the desktop window, or under a test harness that stands in for it. */
export function inDesktop(): boolean {
  return channel() !== null;
}

/** The text of a failure: a string as is, an error object's message, else the value as text. */
export function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  return String(value);
}

const notFound = /command.*not found/i;

export function toFailure(cmd: string, value: unknown): Error {
  const text = failureText(value);
  return notFound.test(text) ? new NotInBuild(cmd) : new PlainFailure(text);
}

function reportFailure(value: unknown): ReportFailure {
  if (value !== null && typeof value === "object") {
    const v = value as { offline?: unknown; message?: unknown };
    if (typeof v.message === "string") return new ReportFailure(v.offline === true, v.message);
  }
  if (typeof value === "string") return new ReportFailure(false, value);
  return new ReportFailure(false, String(value));
}

// ---- what a call carries ----------------------------------------------------

/** Where a command runs in the core (commands.def), which sets how long its answer may take. */
export type Runs = "window" | "async" | "blocking";

// How long a call may stay unanswered before the page says so. A window-thread
// command answers inside the call; asynchronous work is bounded by the core's
// own limits on it (the longest: a built-in model's answer, 20 s to connect and
// 180 s to complete), and these wait a margin past them. null: no limit, for a
// call that waits for the person (a file dialog, the password before a yes).
const kindLimits: Record<Runs, number> = { window: 30_000, async: 240_000, blocking: 240_000 };
const ownLimits: Record<string, number | null> = {
  dialog_open: null,
  decide_approval: null,
  chrome_sign_in: 330_000, // the browser sign-in's own 300 s
  // Work as long as its files: the built-in model's download (its progress
  // comes as events) and copying a demo film's files.
  local_model_download: null,
  showlark_import: null,
};

/** Milliseconds a call may wait for its answer; null when it may wait as long as the person takes. */
export function answerLimit(cmd: string, runs: Runs = "async"): number | null {
  return cmd in ownLimits ? ownLimits[cmd] : kindLimits[runs];
}

function duration(ms: number): string {
  const seconds = Math.round(ms / 1000);
  if (seconds % 60 === 0 && seconds >= 120) return `${seconds / 60} minutes`;
  return seconds === 1 ? "1 second" : `${seconds} seconds`;
}

export function noAnswerText(ms: number): string {
  return `Portlark did not answer within ${duration(ms)}. Try again; if it keeps happening, quit Portlark and open it again.`;
}

class Unsendable extends Error {}

function describe(value: object): string {
  const name = Object.getPrototypeOf(value)?.constructor?.name;
  return name ? `a ${name}` : "an object of its own kind";
}

// A deep copy made only of what JSON carries, read the way JSON reads: keys
// whose value is undefined are left out, and undefined in a list becomes null.
// The window's channel refuses what it cannot clone (a Svelte state proxy among
// them) without ever answering, so everything a call sends is copied here.
function plainCopy(value: unknown, where: string, ancestors: Set<object>): unknown {
  switch (typeof value) {
    case "string":
    case "boolean":
    case "undefined":
      return value;
    case "number":
      return Number.isFinite(value) ? value : null;
    case "function":
      throw new Unsendable(`${where} is a function`);
    case "symbol":
    case "bigint":
      throw new Unsendable(`${where} is a ${typeof value}`);
  }
  if (value === null) return null;
  const object = value as object;
  if (ancestors.has(object)) throw new Unsendable(`${where} refers back to itself`);
  const toJSON = (object as { toJSON?: unknown }).toJSON;
  if (typeof toJSON === "function") return plainCopy(toJSON.call(object), where, ancestors);
  const proto = Object.getPrototypeOf(object);
  const list = Array.isArray(object);
  if (!list && proto !== Object.prototype && proto !== null) throw new Unsendable(`${where} is ${describe(object)}`);
  ancestors.add(object);
  try {
    if (list) {
      return (object as unknown[]).map((v, i) => {
        const copy = plainCopy(v, `${where}[${i}]`, ancestors);
        return copy === undefined ? null : copy;
      });
    }
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(object)) {
      const copy = plainCopy((object as Record<string, unknown>)[key], where === "" ? key : `${where}.${key}`, ancestors);
      if (copy !== undefined) out[key] = copy;
    }
    return out;
  } finally {
    ancestors.delete(object);
  }
}

/** The arguments as a plain copy; a value that cannot be sent fails with a sentence naming it. */
export function plainArgs(cmd: string, args: Record<string, unknown> | undefined): Record<string, unknown> {
  try {
    return (plainCopy(args ?? {}, "", new Set()) as Record<string, unknown>) ?? {};
  } catch (e) {
    if (e instanceof Unsendable) throw new PlainFailure(`${cmd} was not sent: its argument ${e.message}, which cannot be sent.`);
    throw e;
  }
}

async function send(cmd: string, args: Record<string, unknown> | undefined, runs: Runs): Promise<Envelope> {
  const invoke = channel();
  if (!invoke) throw new PlainFailure("Portlark's window is not available here.");
  const answer = invoke(cmd, plainArgs(cmd, args));
  const limit = answerLimit(cmd, runs);
  if (limit === null) return answer;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(noAnswerText(limit)), limit);
  });
  try {
    return await Promise.race([answer, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** Calls one command and answers its value unchanged. */
export async function call<T = unknown>(cmd: string, args?: Record<string, unknown>, runs: Runs = "async"): Promise<T> {
  let envelope: Envelope;
  try {
    envelope = await send(cmd, args, runs);
  } catch (e) {
    if (cmd === "report_post") throw reportFailure(e);
    throw toFailure(cmd, e);
  }
  if (envelope && typeof envelope === "object" && "err" in envelope) {
    if (cmd === "report_post") throw reportFailure(envelope.err);
    throw toFailure(cmd, envelope.err);
  }
  return (envelope && typeof envelope === "object" && "ok" in envelope ? envelope.ok : null) as T;
}

export interface Classified {
  head: string;
  detail?: string;
}

const rules: Array<[RegExp, string]> = [
  [/could not resolve host|network is unreachable|timed out|connection refused|offline/i, "Portlark could not reach the internet."],
  [/gh auth login|not logged in|authentication required|bad credentials/i,
    "GitHub is not signed in. Sign in under Accounts, or run gh auth login in Terminal."],
  [/repository.*not found|repository not found|could not read from remote/is,
    "That repository was not found, or you have no access to it."],
  [/permission denied|403|forbidden/i, "Access was refused. Check the account or key you use here."],
  [/no space left/i, "The disk is full."],
];

// The library's failed-program message: `program line` failed (exit N)) : output
const failedProgram = /^`([^`]*)` failed \(exit -?\d+\)\)?:?\s*([\s\S]*)$/;

/** Turns a failure's text into one sentence for the person and, for failed programs, the output under it. */
export function classify(text: string): Classified {
  const whole = text.trim();
  const m = failedProgram.exec(whole);
  if (!m) return { head: whole };
  const output = m[2].trim();
  const detail = output === "" ? whole : output;
  for (const [pattern, head] of rules) {
    if (pattern.test(output)) return { head, detail };
  }
  const first = m[1].trim().split(/\s+/)[0] ?? "";
  const tool = first.split("/").filter((p) => p !== "").pop() ?? "";
  return { head: `${tool === "" ? "The tool" : tool} did not finish. See the details below.`, detail };
}

export type Handlers = Record<string, (payload: any) => void>;

let handlers: Handlers = {};

function installEmitter(): void {
  if (typeof window === "undefined" || window.__portlark) return;
  window.__portlark = {
    emit(name: string, payload: unknown) {
      const handler = handlers[name];
      if (handler) handler(payload);
    },
  };
}

installEmitter();

/**
 * Registers the page's event handlers and tells the window it may send the
 * events it queued. Outside the desktop nothing is subscribed. Answers the
 * function that drops the handlers again.
 */
export function subscribe(next: Handlers): () => void {
  if (!inDesktop()) return () => {};
  installEmitter();
  handlers = next;
  call("event_ready").catch(() => {});
  return () => {
    if (handlers === next) handlers = {};
  };
}
