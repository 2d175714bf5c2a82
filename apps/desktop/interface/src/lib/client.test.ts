import { afterEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { answerLimit, call, classify, inDesktop, NotInBuild, PlainFailure, ReportFailure, subscribe } from "./client";
import { listJobs, agentConnect, jobLog, listApprovals, startBuild } from "./commands";
// @ts-expect-error: a plain script module without types
import { defPath, generate, outPath } from "../../scripts/commands.mjs";

type Sent = { cmd: string; args: Record<string, unknown> };

function harness(answer: (cmd: string) => unknown) {
  const sent: Sent[] = [];
  (globalThis as any).window = {
    __portlarkInvoke: async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      return answer(cmd);
    },
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as any).window;
});

describe("classify", () => {
  it.each([
    ["`git clone x` failed (exit 128): fatal: repository 'x' not found",
      "That repository was not found, or you have no access to it.", "fatal: repository 'x' not found"],
    ["we are offline", "we are offline", undefined],
    ["  plain text  ", "plain text", undefined],
    ["`/usr/local/bin/npm publish --tag x` failed (exit 1): something odd", "npm did not finish. See the details below.", "something odd"],
    ["`make` failed (exit 2)", "make did not finish. See the details below.", "`make` failed (exit 2)"],
    ["`curl x` failed (exit 6)): Could not resolve host: x", "Portlark could not reach the internet.", "Could not resolve host: x"],
    ["`gh api` failed (exit 1): To get started, run: gh auth login", "GitHub is not signed in. Sign in under Accounts, or run gh auth login in Terminal.", "To get started, run: gh auth login"],
    ["`git push` failed (exit 128): fatal: Could not read from remote repository.", "That repository was not found, or you have no access to it.", "fatal: Could not read from remote repository."],
    ["`scp a b` failed (exit 1): Permission denied (publickey)", "Access was refused. Check the account or key you use here.", "Permission denied (publickey)"],
    ["`cp a b` failed (exit 1): No space left on device", "The disk is full.", "No space left on device"],
    ["`` failed (exit 1): odd", "The tool did not finish. See the details below.", "odd"],
  ])("%s", (text, head, detail) => {
    expect(classify(text)).toEqual(detail === undefined ? { head } : { head, detail });
  });
});

describe("call", () => {
  it("answers the envelope's value and sends the arguments", async () => {
    const sent = harness(() => ({ ok: [1] }));
    expect(inDesktop()).toBe(true);
    expect(await call("list_products")).toEqual([1]);
    expect(sent).toEqual([{ cmd: "list_products", args: {} }]);
  });

  it.each([
    ["Command list_jobs not found", NotInBuild, "list_jobs is not part of this build yet."],
    ["COMMAND x NOT FOUND", NotInBuild, "list_jobs is not part of this build yet."],
    ["disk broke", PlainFailure, "disk broke"],
    [{ message: "from an object" }, PlainFailure, "from an object"],
    [42, PlainFailure, "42"],
  ])("turns %j into its failure", async (err, kind, message) => {
    harness(() => ({ err }));
    const failure = await call("list_jobs").catch((e) => e);
    expect(failure).toBeInstanceOf(kind);
    expect(failure.message).toBe(message);
    if (failure instanceof NotInBuild) expect(failure.command).toBe("list_jobs");
  });

  it.each([
    [{ offline: true, message: "No network." }, true, "No network."],
    [{ message: "Refused." }, false, "Refused."],
    ["plain", false, "plain"],
    [{ code: 5 }, false, "[object Object]"],
  ])("report_post fails as a report failure: %j", async (err, offline, message) => {
    harness(() => ({ err }));
    const failure = await call("report_post", { report: {} }).catch((e) => e);
    expect(failure).toBeInstanceOf(ReportFailure);
    expect(failure.offline).toBe(offline);
    expect(failure.message).toBe(message);
  });

  it("is outside the desktop without a channel", async () => {
    (globalThis as any).window = {};
    expect(inDesktop()).toBe(false);
    expect(subscribe({})).toBeTypeOf("function");
  });
});

describe("what a call sends", () => {
  // Like WebKit's channel: a message that holds a proxy is never answered.
  const proxies = new WeakSet<object>();
  const reactive = <T extends object>(value: T): T => {
    const proxy = new Proxy(value, {});
    proxies.add(proxy);
    return proxy;
  };
  const holdsProxy = (v: unknown): boolean =>
    v !== null && typeof v === "object" && (proxies.has(v) || Object.values(v).some(holdsProxy));
  function strictChannel() {
    const sent: Sent[] = [];
    (globalThis as any).window = {
      __portlarkInvoke: (cmd: string, args: Record<string, unknown>) => {
        if (holdsProxy(args)) return new Promise(() => {});
        sent.push({ cmd, args });
        return Promise.resolve({ ok: "saved" });
      },
    };
    return sent;
  }

  it("is a plain deep copy, so a value read from reactive state reaches the core", async () => {
    const sent = strictChannel();
    const config = reactive({ kind: "this-mac", settings: reactive({ folder: "~/Apps" }), tags: reactive(["a", "b"]) });
    const shared = { x: 1 };
    expect(await call("save_destination", { productId: "p", index: null, config, twice: [shared, shared], gone: undefined, list: [undefined, NaN] })).toBe("saved");
    expect(sent).toEqual([{
      cmd: "save_destination",
      args: { productId: "p", index: null, config: { kind: "this-mac", settings: { folder: "~/Apps" }, tags: ["a", "b"] }, twice: [{ x: 1 }, { x: 1 }], list: [null, null] },
    }]);
  });

  it.each([
    [{ config: { check: () => 1 } }, "save_destination was not sent: its argument config.check is a function, which cannot be sent."],
    [(() => { const a: any = { name: "a" }; a.self = { back: a }; return { form: a }; })(),
      "save_destination was not sent: its argument form.self.back refers back to itself, which cannot be sent."],
    [{ ids: new Set(["a"]) }, "save_destination was not sent: its argument ids is a Set, which cannot be sent."],
    [{ list: [1, 2n] }, "save_destination was not sent: its argument list[1] is a bigint, which cannot be sent."],
  ])("fails at once with a sentence for what cannot be copied (%#)", async (args, sentence) => {
    const sent = strictChannel();
    const failure = await call("save_destination", args as Record<string, unknown>).catch((e) => e);
    expect(failure).toBeInstanceOf(PlainFailure);
    expect(failure.message).toBe(sentence);
    expect(sent).toEqual([]);
  });

  it("says Portlark did not answer once the core's limit for the command's kind has passed", async () => {
    vi.useFakeTimers();
    try {
      (globalThis as any).window = { __portlarkInvoke: () => new Promise(() => {}) };
      const outcomes: Record<string, unknown> = {};
      for (const [cmd, runs] of [["get_signing", "window"], ["readiness", "async"], ["decide_approval", "async"]] as const) {
        call(cmd, {}, runs).then((v) => (outcomes[cmd] = v), (e) => (outcomes[cmd] = e.message));
      }
      await vi.advanceTimersByTimeAsync(29_999);
      expect(outcomes).toEqual({});
      await vi.advanceTimersByTimeAsync(1);
      expect(outcomes).toEqual({
        get_signing: "Portlark did not answer within 30 seconds. Try again; if it keeps happening, quit Portlark and open it again.",
      });
      await vi.advanceTimersByTimeAsync(210_000);
      expect(outcomes.readiness).toBe("Portlark did not answer within 4 minutes. Try again; if it keeps happening, quit Portlark and open it again.");
      // A yes waits for the person's password, so it has no limit.
      await vi.advanceTimersByTimeAsync(3_600_000);
      expect("decide_approval" in outcomes).toBe(false);
      expect([answerLimit("dialog_open", "window"), answerLimit("chrome_sign_in"), answerLimit("local_model_download")]).toEqual([null, 330_000, null]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("command functions", () => {
  it("fill the interface's defaults", async () => {
    const sent = harness(() => ({ ok: null }));
    await listJobs();
    await jobLog({ id: "j" });
    await listApprovals();
    await startBuild({ productId: "p", targetId: "t" });
    await agentConnect();
    await agentConnect({ agent: "claude", replace: true });
    expect(sent.map((s) => s.args)).toEqual([
      { productId: null, limit: 200 },
      { id: "j", max: 5000 },
      { onlyPending: true },
      { productId: "p", targetId: "t", env: null },
      { replace: false },
      { agent: "claude", replace: true },
    ]);
  });

  it("are current with the command list", () => {
    expect(readFileSync(outPath, "utf8")).toBe(generate(readFileSync(defPath, "utf8")));
  });
});

describe("events", () => {
  it("subscribing calls event_ready once and routes emitted events", async () => {
    const sent = harness(() => ({ ok: null }));
    const seen: unknown[] = [];
    // The client defines window.__portlark when it loads; here the window is made per test.
    (globalThis as any).window.__portlark = undefined;
    const drop = subscribe({ "library-changed": (p) => seen.push(p) });
    (globalThis as any).window.__portlark.emit("library-changed", { a: 1 });
    (globalThis as any).window.__portlark.emit("other", null);
    expect(seen).toEqual([{ a: 1 }]);
    expect(sent.map((s) => s.cmd)).toEqual(["event_ready"]);
    drop();
    (globalThis as any).window.__portlark.emit("library-changed", 2);
    expect(seen).toEqual([{ a: 1 }]);
  });
});
