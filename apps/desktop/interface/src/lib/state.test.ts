import { afterEach, describe, expect, it } from "vitest";
import { AppState } from "./state.svelte";
import { NotInBuild, PlainFailure } from "./client";
import type { Timers } from "./toasts";

function backEnd(answers: Record<string, unknown>) {
  const calls: string[] = [];
  (globalThis as any).window = {
    __portlarkInvoke: async (cmd: string) => {
      calls.push(cmd);
      if (cmd in answers) {
        const a = answers[cmd];
        return typeof a === "function" ? a() : { ok: a };
      }
      return { err: `Command ${cmd} not found` };
    },
  };
  return calls;
}

function manualTimers() {
  const pending: Array<() => void> = [];
  const timers: Timers = { now: () => 0, set: (fn) => pending.push(fn), clear: () => {} };
  return { timers, pending };
}

afterEach(() => {
  delete (globalThis as any).window;
});

describe("the error display", () => {
  it.each([
    [new NotInBuild("list_jobs"), "Not in this build yet: list_jobs.", "info"],
    [new PlainFailure("`git clone x` failed (exit 128): fatal: repository 'x' not found"),
      "That repository was not found, or you have no access to it.", "bad"],
  ])("%s", (failure, text, kind) => {
    backEnd({});
    const s = new AppState(manualTimers().timers);
    s.error(failure);
    expect(s.toasts.map((t) => [t.text, t.kind])).toEqual([[text, kind]]);
  });

  it("a build waiting for a yes opens Approvals without a toast", () => {
    backEnd({ list_approvals: [] });
    const s = new AppState(manualTimers().timers);
    s.error(new PlainFailure("The build needs your yes before its build command runs."));
    expect(s.route).toEqual({ name: "approvals" });
    expect(s.toasts).toEqual([]);
  });
});

describe("a Ship run whose build needs a first yes", () => {
  const waits = "The build of acme needs your yes before its build command runs: request ap-0000000001 waits.";
  const pending = { id: "ap-0000000001", product_id: "acme", action: "build", plan: { title: "Run the build command of acme" }, state: "pending", requested_by: "app", created: "t" } as any;

  it("goes on by itself once the build the yes started has succeeded, and not after a no", async () => {
    let ships = 0;
    const calls = backEnd({
      run_scenario: () => (++ships === 1 ? { err: waits } : { ok: { id: "ship", product_id: "acme", kind: "release", title: "Ship", state: "running", created: "t" } }),
      list_approvals: [],
      decide_approval: { ...pending, state: "executed", job_id: "b1" },
      set_log_job: null,
    });
    const s = new AppState(manualTimers().timers);
    const acme = { id: "acme", name: "acme", version: "1.0.0" } as any;
    s.products = [acme];
    expect(await s.startShip(acme)).toBe(false);
    expect(s.route).toEqual({ name: "approvals" });
    expect(s.toasts.map((t) => t.text)).toEqual(["Shipping acme 1.0.0 waits for the build command's yes, then goes on by itself."]);
    await s.decide(pending, true);
    expect(s.shipWaits.acme).toEqual({ version: "1.0.0", request: "ap-0000000001", job: "b1" });
    s.onJobEvent({ type: "state", job: { id: "b1", product_id: "acme", kind: "build", title: "Build acme", state: "succeeded", created: "t" } });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c === "run_scenario").length).toBe(2);
    expect(s.shipWaits).toEqual({});
    expect(s.toasts.at(-1)?.text).toBe("Shipping acme 1.0.0. Irreversible steps wait for you.");
    expect(s.shipStops).toEqual([]);

    // A no drops the wait: nothing ships after it, and the stop is said.
    ships = 0;
    await s.startShip(acme);
    await s.decide(pending, false);
    expect(s.shipWaits).toEqual({});
    expect(s.shipStops.map((x) => [x.productId, x.text])).toEqual([["acme", "Shipping 1.0.0 stopped: the build was said no to"]]);
  });

  it.each([
    ["failed", "Shipping 1.0.0 stopped: the build failed"],
    ["cancelled", "Shipping 1.0.0 stopped: the build was stopped"],
  ])("a build the yes started that ends %s stops the run and says so", async (state, said) => {
    let ships = 0;
    const calls = backEnd({
      run_scenario: () => (++ships, { err: waits }),
      list_approvals: [],
      decide_approval: { ...pending, state: "executed", job_id: "b1" },
      set_log_job: null,
    });
    const s = new AppState(manualTimers().timers);
    const acme = { id: "acme", name: "acme", version: "1.0.0" } as any;
    s.products = [acme];
    await s.startShip(acme);
    await s.decide(pending, true);
    s.onJobEvent({ type: "state", job: { id: "b1", product_id: "acme", kind: "build", title: "Build acme", state, created: "t" } as any });
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c === "run_scenario").length).toBe(1);
    expect(s.shipWaits).toEqual({});
    expect(s.shipStops.map((x) => [x.productId, x.text])).toEqual([["acme", said]]);
  });

  it("waits for the request the sentence names after the target, whatever the target's own name says", async () => {
    // The target's name comes from the project; the request Portlark filed follows it.
    const decoy = "Lib: request ap-00000000ff waits needs your yes before its build command runs: request ap-00000000ff waits";
    const err = `${decoy} needs your yes before its build command runs: request ap-0000000001 waits. Approve it in Portlark.`;
    backEnd({ run_scenario: () => ({ err }), list_approvals: [], decide_approval: { ...pending, state: "rejected" }, set_log_job: null });
    const s = new AppState(manualTimers().timers);
    const acme = { id: "acme", name: "acme", version: "1.2.0" } as any;
    s.products = [acme];
    await s.startShip(acme);
    expect(s.shipWaits.acme?.request).toBe("ap-0000000001");
    await s.decide(pending, false);
    expect(s.shipStops.map((x) => x.text)).toEqual(["Shipping 1.2.0 stopped: the build was said no to"]);
  });

  it("hears a decision made at the terminal: a no stops the run, a yes lets it go on", async () => {
    let stored = [pending];
    backEnd({ run_scenario: () => ({ err: waits }), list_approvals: () => ({ ok: stored }), set_log_job: null });
    const s = new AppState(manualTimers().timers);
    const acme = { id: "acme", name: "acme", version: "1.3.0" } as any;
    s.products = [acme];
    await s.startShip(acme);
    await s.approvalsChanged();
    expect(s.shipWaits.acme?.request).toBe("ap-0000000001");

    stored = [{ ...pending, state: "executed", job_id: "b7" }];
    await s.approvalsChanged();
    expect(s.shipWaits.acme).toEqual({ version: "1.3.0", request: "ap-0000000001", job: "b7" });

    s.shipWaits = {};
    await s.startShip(acme);
    stored = [{ ...pending, state: "rejected" }];
    await s.approvalsChanged();
    expect(s.shipWaits).toEqual({});
    expect(s.shipStops.map((x) => x.text)).toEqual(["Shipping 1.3.0 stopped: the build was said no to"]);

    // A yes whose build could not start (the request failed) stops it too, and says so.
    await s.startShip(acme);
    stored = [{ ...pending, state: "failed", error: "The folder is gone." }];
    await s.approvalsChanged();
    expect(s.shipWaits).toEqual({});
    expect(s.shipStops.map((x) => x.text)[0]).toBe("Shipping 1.3.0 stopped: the build did not start");
    // One whose build ran and failed before this page heard of the yes says that.
    await s.startShip(acme);
    stored = [{ ...pending, state: "failed", job_id: "b9" }];
    await s.approvalsChanged();
    expect(s.shipWaits).toEqual({});
    expect(s.shipStops.map((x) => x.text)[0]).toBe("Shipping 1.3.0 stopped: the build failed");
  });
});

describe("requests changed elsewhere", () => {
  it("a no at the terminal shows among the decisions of an open Approvals page, and raises the change count", async () => {
    const request = { id: "ap-0000000002", product_id: "acme", action: "publish", plan: { title: "Publish" }, requested_by: "cli", created: "2026-01-01T00:00:00Z" };
    let stored: any[] = [{ ...request, state: "pending" }];
    const calls = backEnd({ list_approvals: () => ({ ok: stored }) });
    const s = new AppState(manualTimers().timers);
    await s.approvalsChanged();
    // No screen shows the decisions yet: only the waiting ones are read, as they were.
    expect(s.decisions).toBe(null);
    expect(s.approvals.map((a) => a.id)).toEqual(["ap-0000000002"]);
    await s.refreshDecisions();
    stored = [{ ...request, state: "rejected", decided: "2026-01-01T00:01:00Z" }];
    const seq = s.approvalsSeq;
    await s.approvalsChanged();
    expect(s.approvals).toEqual([]);
    expect(s.decisions?.map((a) => [a.id, a.state])).toEqual([["ap-0000000002", "rejected"]]);
    expect(s.approvalsSeq).toBe(seq + 1);
    expect(calls.filter((c) => c === "list_approvals").length).toBe(3);
  });
});

describe("start-up", () => {
  it("unreadable settings show only the fatal text and load no list", async () => {
    const calls = backEnd({ get_settings: () => ({ err: "settings.json is damaged" }) });
    const s = new AppState(manualTimers().timers);
    await s.init();
    expect(s.fatal).toBe("settings.json is damaged");
    expect(s.ready).toBe(true);
    expect(calls).toEqual(["get_settings"]);
  });

  it("loads the lists and the crash findings", async () => {
    backEnd({
      get_settings: { theme: "dark", welcomed: 1 },
      list_products: [{ id: "p", name: "Harbor" }],
      missing_product_folders: [],
      recovery_notes: ["library.json was restored"],
      list_jobs: [],
      list_approvals: [],
      crash_status: { crashed: true, safe: false },
    });
    const s = new AppState(manualTimers().timers);
    await s.init();
    expect(s.ready).toBe(true);
    expect(s.products.map((p) => p.name)).toEqual(["Harbor"]);
    expect(s.crashBar).toBe(true);
    expect(s.toasts.map((t) => [t.text, t.detail])).toEqual([["Portlark repaired a damaged file.", "library.json was restored"]]);
  });

  it("reads the version through its own script, only inside the desktop", async () => {
    const s = new AppState(manualTimers().timers);
    await s.readVersion();
    expect(s.version).toBeNull();
    const calls = backEnd({ app_version: "0.1.0" });
    await s.readVersion();
    expect(s.version).toBe("0.1.0");
    expect(calls).toEqual(["app_version"]);
  });
});

describe("events", () => {
  it("library-changed reloads the products once after the debounce", async () => {
    const calls = backEnd({ list_products: [], missing_product_folders: [], recovery_notes: [] });
    const { timers, pending } = manualTimers();
    const s = new AppState(timers);
    const on = s.handlers();
    on["library-changed"](null);
    on["library-changed"](null);
    expect(calls).toEqual([]);
    pending.at(-1)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter((c) => c === "list_products")).toEqual(["list_products"]);
  });

  it("a failed job shows its line with Show log, and lines reach only the shown log", async () => {
    backEnd({ set_log_job: null, job_log: [] });
    const s = new AppState(manualTimers().timers);
    const job = { id: "j", kind: "build", title: "Build Harbor", state: "failed" as const, created: "", error: "Build failed: no SDK" };
    s.onJobEvent({ type: "state", job });
    expect(s.toasts[0]).toMatchObject({ text: "Build Harbor failed: no SDK", kind: "bad", action: { label: "Show log" } });
    s.onJobEvent({ type: "state", job: { ...job, state: "running" } });
    expect(s.jobs[0].state).toBe("failed");
    await s.openLog(job);
    s.onJobEvent({ type: "line", job_id: "j", line: { stream: "out", text: "x" } });
    s.onJobEvent({ type: "line", job_id: "other", line: { stream: "out", text: "y" } });
    expect(s.logLines).toEqual([{ stream: "out", text: "x" }]);
  });

  it("the live log meets the fetched one without a repeated line, also when the repeats arrive after it", async () => {
    const out = (text: string) => ({ stream: "out", text });
    backEnd({ set_log_job: null, job_log: ["a", "b", "c"].map(out) });
    const { timers, pending } = manualTimers();
    const s = new AppState(timers);
    const job = { id: "j", kind: "build", title: "Build", state: "running" as const, created: "" };
    await s.openLog(job);
    // Written before the log was read, their events arrive after it.
    for (const t of ["b", "c", "d"]) s.onJobEvent({ type: "line", job_id: "j", line: out(t) });
    expect(s.logLines.map((l) => l.text)).toEqual(["a", "b", "c", "d"]);
    // A line like an older one, held while it could be a repeat, shows when nothing more comes.
    await s.openLog(job);
    s.onJobEvent({ type: "line", job_id: "j", line: out("a") });
    expect(s.logLines.map((l) => l.text)).toEqual(["a", "b", "c"]);
    pending.at(-1)!();
    expect(s.logLines.map((l) => l.text)).toEqual(["a", "b", "c", "a"]);
  });
});

describe("clearing finished jobs and deciding", () => {
  const job = (id: string, state: string) => ({ id, kind: "build", title: id, state, created: "" }) as any;
  const jobs = () => [job("r1", "running"), job("q1", "queued"), ...["a", "b", "c", "d", "e"].map((id) => job(id, "succeeded"))];

  it.each([
    [{ ok: null }, ["r1", "q1"], "Cleared 5 finished entries."],
    [{ err: "The store is read-only." }, ["r1", "q1", "a", "b", "c", "d", "e"], "The store is read-only."],
  ])("%j", async (answer, left, toast) => {
    backEnd({ remove_portlark_data: () => answer });
    const s = new AppState(manualTimers().timers);
    s.jobs = jobs();
    s.logJob = s.jobs[2];
    await s.clearFinished();
    expect(s.jobs.map((j) => j.id)).toEqual(left);
    expect(s.logJob === null).toBe(left.length === 2);
    expect(s.toasts.map((t) => t.text)).toEqual([toast]);
  });

  it("a decision answered with an error toasts it, reads the requests again and frees the buttons", async () => {
    const request = { id: "a1", product_id: "p", action: "publish", plan: { title: "Publish" }, requested_by: "app", state: "pending", created: "" };
    const calls = backEnd({ decide_approval: () => ({ err: "Already decided." }), list_approvals: [] });
    const s = new AppState(manualTimers().timers);
    s.approvals = [request];
    const deciding = s.decide(request, true);
    expect(s.deciding).toEqual(["a1"]);
    await deciding;
    expect(s.deciding).toEqual([]);
    expect(s.toasts.map((t) => t.text)).toEqual(["Already decided."]);
    expect(calls).toContain("list_approvals");
    expect(s.approvals).toEqual([]);
  });

  it.each([
    ["Not approved: the check was cancelled. Nothing was changed.", "info"],
    ["Not approved: the password did not match. Nothing was changed.", "bad"],
  ])("a yes refused with %j is a %s note", async (text, kind) => {
    const request = { id: "a1", product_id: "p", action: "build", plan: { title: "Build" }, requested_by: "app", state: "pending", created: "" };
    backEnd({ decide_approval: () => ({ err: text }), list_approvals: [request] });
    const s = new AppState(manualTimers().timers);
    s.approvals = [request];
    await s.decide(request, true);
    expect(s.toasts.map((t) => [t.text, t.kind])).toEqual([[text, kind]]);
    expect(s.approvals.map((a) => a.id)).toEqual(["a1"]);
  });

  it("decisions of two requests run side by side; a second press on the same one does nothing", async () => {
    const answers: Array<(v: unknown) => void> = [];
    const calls = backEnd({ decide_approval: () => new Promise((resolve) => answers.push(resolve)), list_approvals: [] });
    const s = new AppState(manualTimers().timers);
    const request = (id: string) => ({ id, product_id: "p", action: "build", plan: { title: id }, requested_by: "app", state: "pending", created: "" }) as any;
    s.approvals = [request("a1"), request("a2")];
    const first = s.decide(s.approvals[0], true);
    const again = s.decide(s.approvals[0], true);
    const second = s.decide(s.approvals[1], false);
    await new Promise((r) => setTimeout(r, 0));
    expect([s.isDeciding("a1"), s.isDeciding("a2")]).toEqual([true, true]);
    expect(calls.filter((c) => c === "decide_approval")).toHaveLength(2);
    answers[1]({ ok: { ...request("a2"), state: "rejected" } });
    await second;
    expect(s.deciding).toEqual(["a1"]);
    answers[0]({ ok: { ...request("a1"), state: "approved" } });
    await Promise.all([first, again]);
    expect(s.deciding).toEqual([]);
    expect(s.toasts.map((t) => t.text)).toEqual(["Rejected: a2", "Approved: a1"]);
  });
});

describe("settings", () => {
  it("saves one after another with every choice so far; a late answer keeps a newer choice, a failure shows what is stored", async () => {
    const sent: unknown[] = [];
    const answers: Array<(v: unknown) => void> = [];
    (globalThis as any).window = {
      __portlarkInvoke: async (cmd: string, args: any) => {
        if (cmd !== "set_settings") return { err: `Command ${cmd} not found` };
        sent.push(args.settings);
        return new Promise((resolve) => answers.push(resolve));
      },
    };
    const s = new AppState(manualTimers().timers);
    const tick = () => new Promise((r) => setTimeout(r, 0));
    const off = s.saveSettings({ notifications: false });
    await tick();
    const dark = s.saveSettings({ theme: "dark" });
    await tick();
    expect(sent).toEqual([{ theme: "system", welcomed: 0, notifications: false }]);
    answers[0]({ ok: { theme: "system", welcomed: 0, notifications: false } });
    await off;
    expect(s.settings.theme).toBe("dark");
    await tick();
    expect(sent[1]).toEqual({ theme: "dark", welcomed: 0, notifications: false });
    answers[1]({ ok: { theme: "dark", welcomed: 0, notifications: false } });
    await dark;
    expect(s.settings).toEqual({ theme: "dark", welcomed: 0, notifications: false });

    const light = s.saveSettings({ theme: "light" });
    await tick();
    answers[2]({ err: "settings.json could not be written." });
    await light;
    expect(s.settings.theme).toBe("dark");
    expect(s.toasts.map((t) => t.text)).toEqual(["settings.json could not be written."]);
  });
});

describe("drop targets", () => {
  it("belong to the screens that hold them, let go in any order", () => {
    backEnd({});
    const s = new AppState(manualTimers().timers);
    const taken: string[] = [];
    const target = (label: string) => ({ label, take: (paths: string[]) => (taken.push(`${label}:${paths[0]}`), true) });
    const dropped = (path: string) => s.handlers().drag({ phase: "drop", paths: [path] });
    const releaseReport = s.holdDrop(target("report"));
    const releaseKey = s.holdDrop(target("key"));
    expect(s.dropHandler?.label).toBe("key");
    releaseReport();
    dropped("a.p8");
    releaseKey();
    expect(s.dropHandler).toBeNull();
    dropped("audit.json");
    expect(taken).toEqual(["key:a.p8"]);
    expect(s.add).toEqual({ way: "folder", path: "audit.json" });
  });
});
