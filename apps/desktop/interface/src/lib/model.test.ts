// Jobs merging, the log buffer, toasts and the report context.
import { describe, expect, it } from "vitest";
import { appendLog, applyStateEvent, joinLoadedLog, mergeJobs, rank } from "./jobs";
import { Toasts, type Timers } from "./toasts";
import { draftFor, prefillFor, reportContextFor } from "./report";
import type { JobRecord, LogLine } from "./types";

const job = (id: string, state: JobRecord["state"], over: Partial<JobRecord> = {}): JobRecord => ({
  id, state, kind: "build", title: id, created: "2026-01-01T00:00:00Z", product_id: "p", ...over,
});
const line = (text: string, stream = "out"): LogLine => ({ stream, text });

describe("jobs", () => {
  it.each([["queued", 0], ["running", 1], ["succeeded", 2], ["failed", 2], ["cancelled", 2]])("rank %s", (s, n) =>
    expect(rank(s)).toBe(n));

  it("merge keeps finished states, keeps newer unfinished jobs ahead and drops the rest", () => {
    const known = [job("new", "running"), job("old-done", "succeeded"), job("a", "succeeded"), job("gone", "failed")];
    const fresh = [job("a", "running"), job("b", "queued")];
    expect(mergeJobs(known, fresh).map((j) => `${j.id}:${j.state}`)).toEqual(["new:running", "a:succeeded", "b:queued"]);
  });

  it("a state event never steps back and puts new jobs first", () => {
    const jobs = [job("a", "succeeded")];
    expect(applyStateEvent(jobs, job("a", "running"))).toBe(jobs);
    expect(applyStateEvent(jobs, job("b", "queued")).map((j) => j.id)).toEqual(["b", "a"]);
    expect(applyStateEvent([job("a", "running")], job("a", "failed"))[0].state).toBe("failed");
  });

  it("the log keeps at most 50,000 lines", () => {
    const full = Array.from({ length: 50000 }, (_, i) => line(String(i)));
    const next = appendLog(full, [line("new")]);
    expect(next.length).toBe(50000);
    expect(next[0].text).toBe("1");
    expect(next[49999].text).toBe("new");
  });

  it.each([
    [["a", "b", "c"], ["b", "c", "d"], ["a", "b", "c", "d"]],
    [["a", "b"], ["x"], ["a", "b", "x"]],
    [["a", "b"], [], ["a", "b"]],
    [[], ["a"], ["a"]],
    [["a", "a"], ["a", "a", "b"], ["a", "a", "b"]],
  ])("joins loaded %j and buffered %j", (loaded, buffered, want) => {
    expect(joinLoadedLog(loaded.map((t) => line(t)), buffered.map((t) => line(t))).map((l) => l.text)).toEqual(want);
  });

  it("the same text on another stream is not a repeat", () => {
    expect(joinLoadedLog([line("a")], [line("a", "err")]).length).toBe(2);
  });
});

function fakeTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const timers: Timers = {
    now: () => now,
    set: (fn, ms) => {
      const id = next++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clear: (h) => void pending.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now && pending.has(id)) {
        pending.delete(id);
        t.fn();
      }
    }
  };
  return { timers, advance };
}

describe("toasts", () => {
  it("five in a row leave the last four", () => {
    const t = new Toasts(fakeTimers().timers);
    for (let i = 1; i <= 5; i++) t.show(`t${i}`);
    expect(t.list.map((x) => x.text)).toEqual(["t2", "t3", "t4", "t5"]);
  });

  it("bad toasts stay 8 s, others 4.5 s", () => {
    const { timers, advance } = fakeTimers();
    const t = new Toasts(timers);
    t.show("info");
    t.show("bad", "bad");
    advance(4499);
    expect(t.list.length).toBe(2);
    advance(1);
    expect(t.list.map((x) => x.text)).toEqual(["bad"]);
    advance(3500);
    expect(t.list).toEqual([]);
  });

  it("holding keeps at least 1.5 s for after the release", () => {
    const { timers, advance } = fakeTimers();
    const t = new Toasts(timers);
    const id = t.show("hi");
    advance(4000);
    t.hold(id);
    advance(60000);
    expect(t.list.length).toBe(1);
    t.release(id);
    advance(1499);
    expect(t.list.length).toBe(1);
    advance(1);
    expect(t.list.length).toBe(0);
  });

  it("running the action dismisses the toast after it", () => {
    const t = new Toasts(fakeTimers().timers);
    let ran = 0;
    const id = t.show("failed", "bad", { label: "Show log", run: () => ran++ });
    t.runAction(id);
    expect(ran).toBe(1);
    expect(t.list).toEqual([]);
  });
});

describe("report context", () => {
  it.each([["publish", "The publish failed."], ["upload", "The publish failed."], ["notarize", "The publish failed."],
    ["package", "The packaging failed."], ["build", "The build failed."], ["import", "The build failed."]])(
    "prefill for %s", (kind, want) => expect(prefillFor(kind)).toBe(want));

  it("picks the place from the route", () => {
    const failed = job("f", "failed", { kind: "package" });
    const jobs = [job("n", "succeeded"), failed];
    expect(reportContextFor({ name: "activity" }, jobs, failed)).toEqual({
      source: "job", jobId: "f", productId: "p", prefill: "The packaging failed." });
    expect(reportContextFor({ name: "product", id: "p" }, jobs, null).jobId).toBe("f");
    expect(reportContextFor({ name: "product", id: "q" }, jobs, null)).toEqual({ source: "menu", productId: "q" });
    expect(reportContextFor({ name: "library" }, jobs, failed)).toEqual({ source: "menu" });
    // A log opened while its job ran: the job as it is now.
    expect(reportContextFor({ name: "activity" }, jobs, job("f", "running", { kind: "package" })).jobId).toBe("f");
  });

  it("keeps a draft only for the same place", () => {
    const first = draftFor(null, { source: "job", jobId: "j", prefill: "The build failed." });
    expect(first).toMatchObject({ message: "The build failed.", prefilled: true, include: { app: true, log: true } });
    const edited = { ...first, message: "More words" };
    expect(draftFor(edited, { source: "job", jobId: "j", prefill: "The build failed." }).message).toBe("More words");
    expect(draftFor(edited, { source: "menu" })).toMatchObject({ message: "", prefilled: false });
  });
});
