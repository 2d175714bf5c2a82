import { describe, expect, it } from "vitest";
import { backdropPress, OnePress, replacedMs, Settle, settleMs, StillPointer } from "./settle";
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

  it("a button that takes another's place holds for half a second", () => {
    const { timers, advance } = fakeTimers();
    const seen: boolean[] = [];
    const s = new Settle(timers, (held) => seen.push(held), replacedMs);
    s.see("Own registry", "form");
    s.see("Own registry", "plan");
    advance(replacedMs - 1);
    expect(seen).toEqual([true]);
    advance(1);
    expect(seen).toEqual([true, false]);
    expect(replacedMs).toBe(500);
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

describe("StillPointer", () => {
  const make = () => {
    let told = 0;
    const still = new StillPointer<string>((s) => s.split(":")[0], () => (told += 1));
    return { still, told: () => told };
  };

  it("keeps the step a resting pointer met until the pointer leaves, then takes the new one", () => {
    const { still } = make();
    still.see("acme", "watch", false);
    still.see("acme", "add", true);
    still.see("acme", "publish", true);
    expect([still.shown, still.pending]).toEqual(["watch", "publish"]);
    // A click there does what the label said when the pointer arrived.
    expect(still.press()).toBe("watch");
    // Pressed once, it takes no second press while a newer step waits.
    expect([still.spent, still.press()]).toEqual([true, null]);
    still.leave();
    expect([still.shown, still.pending, still.spent]).toEqual(["publish", null, false]);
  });

  it.each<[string, (s: StillPointer<string>) => void, string]>([
    ["a key press", (s) => s.keyed(), "add"],
    ["the same action with new words", (s) => s.see("acme", "watch:Building now", true), "watch:Building now"],
    ["another product", (s) => s.see("other", "build", true), "build"],
  ])("takes over at %s", (_name, then, want) => {
    const { still } = make();
    still.see("acme", "watch", false);
    still.see("acme", "add", true);
    then(still);
    expect([still.shown, still.pending]).toEqual([want, null]);
  });

  it("changes at once with no pointer on the button, and says so", () => {
    const { still, told } = make();
    still.see("acme", "watch", false);
    const before = told();
    still.see("acme", "add", false);
    expect([still.shown, still.pending, told()]).toEqual(["add", null, before + 1]);
    still.leave();
    expect(told()).toBe(before + 1);
  });
});

describe("OnePress", () => {
  it("takes one press per half second: a double click's second press does not undo the first", () => {
    let now = 1000;
    const press = new OnePress({ now: () => now });
    const at = (t: number) => ((now = t), press.take());
    // A double click (200 ms apart), a press after the hold, then a fast third one.
    expect([at(1000), at(1200), at(1000 + replacedMs), at(1000 + replacedMs + 499), at(2600)]).toEqual([true, false, true, false, true]);
  });
});

describe("backdropPress", () => {
  it("closes on a press of the backdrop itself only half a second after it came", () => {
    let now = 1000;
    let closed = 0;
    const press = backdropPress(() => (closed += 1), { now: () => now });
    const backdrop = {};
    const at = (t: number, target: object = backdrop) => ((now = t), press({ target, currentTarget: backdrop } as never), closed);
    // The double click's second press, a press inside the sheet, then one after the hold.
    expect([at(1200), at(1600, {}), at(1000 + replacedMs)]).toEqual([0, 0, 1]);
  });
});
