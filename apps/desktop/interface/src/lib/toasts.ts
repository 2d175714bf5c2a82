// The toasts on screen: at most four, each on its own timer, held while
// pointed at or focused. The clock and timers are injected so tests need no waiting.
import { joined, type Part } from "./outside";

export type ToastKind = "info" | "ok" | "bad";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  /** The sentence as it was made; `parts` has its outside texts apart, for the view to isolate. */
  text: string;
  parts?: Part[];
  kind: ToastKind;
  action?: ToastAction;
  detail?: string;
}

export interface Timers {
  now(): number;
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

interface Timer {
  left: number;
  since: number;
  handle: unknown | null;
}

export const toastLimit = 4;
export const minimumLeft = 1500;

export function lifetime(kind: ToastKind): number {
  return kind === "bad" ? 8000 : 4500;
}

export class Toasts {
  list: Toast[] = [];
  private timers = new Map<number, Timer>();
  private nextId = 1;

  constructor(
    private readonly timer: Timers = browserTimers,
    private readonly changed: (list: Toast[]) => void = () => {},
  ) {}

  show(text: string | Part[], kind: ToastKind = "info", action?: ToastAction, detail?: string): number {
    const id = this.nextId++;
    const parts = typeof text === "string" ? {} : { parts: text };
    const toast: Toast = { id, text: joined(text), ...parts, kind, ...(action ? { action } : {}), ...(detail ? { detail } : {}) };
    const kept = this.list.slice(-(toastLimit - 1));
    for (const gone of this.list.slice(0, this.list.length - kept.length)) this.stop(gone.id);
    this.list = [...kept, toast];
    this.start(id, lifetime(kind));
    this.changed(this.list);
    return id;
  }

  hold(id: number): void {
    const t = this.timers.get(id);
    if (!t || t.handle === null) return;
    this.timer.clear(t.handle);
    t.left = Math.max(minimumLeft, t.left - (this.timer.now() - t.since));
    t.handle = null;
  }

  release(id: number): void {
    const t = this.timers.get(id);
    if (!t || t.handle !== null) return;
    this.start(id, t.left);
  }

  dismiss(id: number): void {
    this.stop(id);
    const next = this.list.filter((t) => t.id !== id);
    if (next.length !== this.list.length) {
      this.list = next;
      this.changed(this.list);
    }
  }

  runAction(id: number): void {
    const toast = this.list.find((t) => t.id === id);
    toast?.action?.run();
    this.dismiss(id);
  }

  private start(id: number, ms: number): void {
    const handle = this.timer.set(() => this.dismiss(id), ms);
    this.timers.set(id, { left: ms, since: this.timer.now(), handle });
  }

  private stop(id: number): void {
    const t = this.timers.get(id);
    if (t?.handle != null) this.timer.clear(t.handle);
    this.timers.delete(id);
  }
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Where the stack sits: its distances from the window's right (or left) and bottom edges, and its width. */
export interface ToastPlace {
  side: "right" | "left";
  inset: number;
  bottom: number;
  width: number;
}

export const toastMargin = 20;
export const toastWidest = 480;
export const toastNarrowest = 240;

/**
 * The toasts' place, so that none covers a dialog's buttons: in the corner
 * when no dialog is open; beside the open dialog when the window leaves room
 * there (right first, then left); else inside the dialog just above its
 * footer, where the buttons are not.
 */
export function toastPlace(view: { width: number; height: number }, sheet: Box | null, footer: Box | null): ToastPlace {
  const m = toastMargin;
  const corner = Math.min(toastWidest, view.width - 2 * m);
  if (!sheet) return { side: "right", inset: m, bottom: m, width: corner };
  const right = view.width - sheet.right - 2 * m;
  if (right >= toastNarrowest) return { side: "right", inset: m, bottom: m, width: Math.min(toastWidest, right) };
  const left = sheet.left - 2 * m;
  if (left >= toastNarrowest) return { side: "left", inset: m, bottom: m, width: Math.min(toastWidest, left) };
  const above = footer ? footer.top : sheet.bottom;
  const inside = 12;
  return {
    side: "right",
    inset: Math.max(0, view.width - sheet.right) + inside,
    bottom: Math.max(0, view.height - above) + 8,
    width: Math.max(0, Math.min(toastWidest, sheet.right - sheet.left - 2 * inside)),
  };
}
