import { describe, expect, it } from "vitest";
import { Settle, settleMs } from "./settle";
import type { Timers } from "./toasts";

function fakeTimers() {
  let now = 0;
  const due: Array<{ at: number; fn: () => void; id: number }> = [];
  let next = 1;
  const timers: Timers = {
    now: () => now,
    set: (fn, ms) => {
      due.push({ at: now + ms, fn, id: next });
      return next++;
    },
    clear: (h) => {
      const i = due.findIndex((d) => d.id === h);
      if (i >= 0) due.splice(i, 1);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const d of due.filter((d) => d.at <= now)) {
      due.splice(due.indexOf(d), 1);
      d.fn();
    }
  };
  return { timers, advance };
}

describe("Settle", () => {
  it("holds a button whose action changed by itself for a moment", () => {
    const { timers, advance } = fakeTimers();
    const seen: boolean[] = [];
    const s = new Settle(timers, (held) => seen.push(held));
    s.see("acme", "build|Build now");
    s.see("acme", "build|Build now");
    expect(seen).toEqual([]);
    s.see("acme", "connect|Add");
    expect(seen).toEqual([true]);
    advance(settleMs - 1);
    expect(seen).toEqual([true]);
    advance(1);
    expect(seen).toEqual([true, false]);
  });

  it("a second change holds it again from then on", () => {
    const { timers, advance } = fakeTimers();
    const seen: boolean[] = [];
    const s = new Settle(timers, (held) => seen.push(held));
    s.see("acme", "a");
    s.see("acme", "b");
    advance(600);
    s.see("acme", "c");
    advance(600);
    expect(seen).toEqual([true, true]);
    advance(400);
    expect(seen).toEqual([true, true, false]);
  });

  it("the first action of a product is not a change", () => {
    const { timers } = fakeTimers();
    const seen: boolean[] = [];
    const s = new Settle(timers, (held) => seen.push(held));
    s.see("acme", "a");
    s.see("other", "b");
    expect(seen).toEqual([]);
    s.dispose();
  });
});
