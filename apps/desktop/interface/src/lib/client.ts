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

async function send(cmd: string, args?: Record<string, unknown>): Promise<Envelope> {
  const invoke = channel();
  if (!invoke) throw new PlainFailure("Portlark's window is not available here.");
  return invoke(cmd, args ?? {});
}

/** Calls one command and answers its value unchanged. */
export async function call<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let envelope: Envelope;
  try {
    envelope = await send(cmd, args);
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
