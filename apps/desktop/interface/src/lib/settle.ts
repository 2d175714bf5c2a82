// A button whose action changes by itself (a step that finished, an answer
// that arrived) takes no press for a moment, so a click meant for the old
// action never lands on the new one. Plain TypeScript; the timers are injected.
import type { Timers } from "./toasts";

export const settleMs = 1000;
/** A button that takes the place of another under the pointer (Show plan, then Approve and publish) holds this long. */
export const replacedMs = 500;

/**
 * A toggle whose other state takes its place under the pointer (Review plan,
 * then Hide plan) counts one press per `ms`: the second click of a double
 * click does not undo the first.
 */
export class OnePress {
  private last = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly timers: Pick<Timers, "now">,
    private readonly ms: number = replacedMs,
  ) {}

  /** Whether this press counts. */
  take(): boolean {
    const now = this.timers.now();
    if (now - this.last < this.ms) return false;
    this.last = now;
    return true;
  }
}

/**
 * A backdrop drawn where the pointer pressed (a dialog or the palette the
 * press opened) closes on a press of its own only `ms` after it came: the
 * second press of a double click does not close what the first opened.
 */
export function backdropPress(
  close: () => void,
  timers: Pick<Timers, "now"> = { now: () => Date.now() },
  ms: number = replacedMs,
): (e: Pick<Event, "target" | "currentTarget">) => void {
  const opened = timers.now();
  return (e) => {
    if (e.target === e.currentTarget && timers.now() - opened >= ms) close();
  };
}

export class Settle {
  private scope: string | null = null;
  private action: string | null = null;
  private handle: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly changed: (held: boolean) => void,
    private readonly ms: number = settleMs,
  ) {}

  /**
   * The action the button has now, for `scope` (the product shown). A change
   * within the same scope holds the button; the first action of a scope (a
   * screen just opened, another product) is the person's own and does not.
   */
  see(scope: string, action: string): void {
    const moved = this.scope === scope && this.action !== null && this.action !== action;
    this.scope = scope;
    this.action = action;
    if (!moved) return;
    if (this.handle !== null) this.timers.clear(this.handle);
    this.changed(true);
    this.handle = this.timers.set(() => {
      this.handle = null;
      this.changed(false);
    }, this.ms);
  }

  dispose(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}

/**
 * The main card's step under a resting pointer: when the step changes by
 * itself (a job ended, a request came) while the pointer rests on its button,
 * the button keeps the step it had when the pointer arrived, and the new one
 * waits beside it until the pointer leaves or a key is pressed. A click there
 * does what the label says. A step pressed already is not pressed again
 * while a newer one waits. Plain TypeScript; the view says whether the
 * pointer rests on the button (the page's own hover state) and when it leaves.
 */
export class StillPointer<T> {
  private scope: string | null = null;
  private current: T | null = null;
  private shownStep: T | null = null;
  private waiting: T | null = null;
  private pressed = false;

  constructor(
    private readonly key: (step: T) => string,
    private readonly changed: () => void,
  ) {}

  /** The step whose label and action the button has. */
  get shown(): T | null {
    return this.shownStep;
  }

  /** The step that takes the button over once the pointer leaves, or none. */
  get pending(): T | null {
    return this.waiting;
  }

  /** Pressed already while a newer step waits: the button takes no second press. */
  get spent(): boolean {
    return this.pressed && this.waiting !== null;
  }

  /**
   * The step as it is now, for `scope` (the product shown); `resting` says
   * whether the pointer rests on the button at this moment.
   */
  see(scope: string, step: T, resting: boolean): void {
    this.current = step;
    const same = this.shownStep !== null && this.key(this.shownStep) === this.key(step);
    if (this.scope !== scope || this.shownStep === null || same || !resting) {
      // Another product, the first step, the same action with new words, or
      // no pointer on the button: the button shows the step as it is.
      this.scope = scope;
      this.take();
      return;
    }
    this.waiting = step;
    this.changed();
  }

  /** The pointer left the button: a waiting step takes it over. */
  leave(): void {
    if (this.waiting !== null) this.take();
  }

  /** A key was pressed: the person looks at the card anew. */
  keyed(): void {
    this.leave();
  }

  /** The button was pressed: the step it showed, or none when it was pressed already. */
  press(): T | null {
    if (this.spent) return null;
    this.pressed = true;
    return this.shownStep;
  }

  private take(): void {
    const moved = this.shownStep !== this.current || this.waiting !== null;
    this.shownStep = this.current;
    this.waiting = null;
    this.pressed = false;
    if (moved) this.changed();
  }
}
