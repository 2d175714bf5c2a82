// A button whose action changes by itself (a step that finished, an answer
// that arrived) takes no press for a moment, so a click meant for the old
// action never lands on the new one. Plain TypeScript; the timers are injected.
import type { Timers } from "./toasts";

export const settleMs = 1000;

export class Settle {
  private scope: string | null = null;
  private action: string | null = null;
  private handle: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly changed: (held: boolean) => void,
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
    }, settleMs);
  }

  dispose(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}
