import { describe, expect, it } from "vitest";
import * as t from "./texts";
import type { JobRecord } from "./types";
import { plain } from "./outside";

const now = Date.parse("2026-03-10T12:00:00Z");
const ago = (s: number) => new Date(now - s * 1000).toISOString();

function job(over: Partial<JobRecord>): JobRecord {
  return { id: "j", product_id: "p", kind: "build", title: "Build", state: "succeeded", created: ago(100), ...over };
}

describe("labels", () => {
  it.each([
    [t.platformLabel("i_pad_o_s"), "iPadOS"],
    [t.platformLabel("plan9"), "plan9"],
    [t.stackLabel("svelte_kit"), "SvelteKit"],
    [t.stackLabel({ other: "Your build command" }), "Your build command"],
    [t.sourceLabel("git_hub"), "GitHub"],
    [t.sourceLabel("local"), "Local folder"],
    [t.jobKindLabel("import"), "Add"],
    [t.jobStateLabel("cancelled"), "Stopped"],
    [t.askedBy({ requested_by: "mcp", agent: null }), "an agent over MCP"],
    [t.askedBy({ requested_by: "cli" }), "the terminal"],
    [t.askedBy({ requested_by: "app", agent: { name: "Claude Code" } }), 'an agent, calling itself "Claude Code"'],
    [t.askedBy({ requested_by: "mcp", agent: { name: "the terminal" } }), 'an agent over MCP, calling itself "the terminal"'],
    [t.askedBy({ requested_by: "robot" }), "robot"],
    [t.askedBy({ requested_by: "app", agent: null, action: "" }), "cannot be read"],
    [t.askedBy({ requested_by: "cli", action: "publish" }), "the terminal"],
    [t.subtitle("Harbor", "mac_o_s", "tauri"), "macOS · Tauri"],
    [t.subtitle("Android", "android", "android"), ""],
    [t.subtitle("Harbor", "android", "android"), "Android"],
  ])("%s", (got, want) => expect(got).toBe(want));
});

describe("times, durations and sizes", () => {
  it.each([
    [t.relativeTime(ago(90), now), "2 min ago"],
    [t.relativeTime(ago(44), now), "now"],
    [t.relativeTime(ago(-600), now), "now"],
    [t.relativeTime(ago(30 * 3600), now), "yesterday"],
    [t.relativeTime(ago(5 * 3600), now), "5 h ago"],
    [t.relativeTime("2026-03-01T12:00:00Z", now), "Mar 1"],
    [t.relativeTime(null, now), ""],
    [t.relativeTime("nonsense", now), ""],
    [t.duration(9999), "10.0 s"],
    [t.duration(10000), "10 s"],
    [t.duration(3725000), "1 h 02 min"],
    [t.duration(65000), "1 min 05 s"],
    [t.duration(49), "under 0.1 s"],
    [t.duration(-1), ""],
    [t.duration(Number.NaN), ""],
    [t.size(1536), "1.5 KB"],
    [t.size(15360), "15 KB"],
    [t.size(1023), "1023 B"],
    [t.size(5 * 1024 ** 4), "5120 GB"],
    [t.size(-5), ""],
    [t.jobDuration({ started: ago(20), finished: ago(10) }, now), "10 s"],
    [t.jobDuration({ started: null }, now), ""],
    [t.homePath("/Users/ada/src/app"), "~/src/app"],
    [t.homePath("/opt/x"), "/opt/x"],
    [t.homePath("/home/ada/src/app"), "~/src/app"],
    [t.homePath("/home/ada"), "~"],
    [t.homePath("/homework/ada"), "/homework/ada"],
  ])("%s", (got, want) => expect(got).toBe(want));
});

describe("job lines", () => {
  it.each([
    [{ title: "Build Harbor", error: null }, "Build Harbor failed"],
    [{ title: "Build Harbor", error: "Build failed: missing SDK\nmore" }, "Build Harbor failed: missing SDK"],
    [{ title: "B", error: "x".repeat(300) }, `B failed: ${"x".repeat(217)}...`],
    [{ title: "B", error: "x".repeat(220) }, `B failed: ${"x".repeat(220)}`],
    // A failed program: its cause in words, never its command line with a temporary path.
    [{ title: "Publish pkg 1.0.0 to npm", error: "`npm publish /tmp/portlark-x1/pkg.tgz --tag latest` failed (exit 1): npm notice Publishing\nnpm error 403 Forbidden" },
      "Publish pkg 1.0.0 to npm failed: Access was refused. Check the account or key you use here."],
    [{ title: "Build acme", error: "`make` failed (exit 2): make: *** No rule to make target" }, "Build acme failed: make did not finish. See the log."],
  ])("%j", (j, want) => expect(t.jobFailureLine(j)).toBe(want));

  it.each([
    [{ error: null }, undefined],
    [{ error: "x".repeat(220) }, undefined],
    [{ error: `Build failed: ${"x".repeat(221)}\nmore` }, `Build failed: ${"x".repeat(221)}`],
    [{ error: "`make` failed (exit 2): make: *** No rule\n" }, "`make` failed (exit 2): make: *** No rule"],
  ])("the rest of %j", (j, want) => expect(t.jobFailureRest(j)).toBe(want));

  it.each([
    ["Build Harbor (macOS)", "Harbor", "Build macOS"],
    ["Publish Harbor: npm", "Harbor", "Publish npm"],
    ["Build Harbor", "Harbor", "Build Harbor"],
    ["Build Harborside", "Harbor", "Build Harborside"],
    ["Build Other", "Harbor", "Build Other"],
  ])("short title of %s", (title, name, want) => expect(t.shortTitle(title, name)).toBe(want));

  it.each([
    ["error: cannot find x", "error"],
    ["  fatal: bad", "error"],
    ["thread panicked at x", null],
    ["panicked at 'x'", "error"],
    ["[ERROR] boom", "error"],
    ["npm ERR! code 1", "error"],
    ["src/a.rs: error[E0308]: mismatched", "error"],
    ["warning: unused", "warning"],
    ["[warn] slow", "warning"],
    ["x warning: y", "warning"],
    ["errors are fine", null],
    ["all good", null],
  ])("severity of %s", (line, want) => expect(t.lineSeverity(line)).toBe(want));
});

describe("commands and AI texts", () => {
  it.each([
    [{ program: "npm", args: ["run", "build"], env: null }, "npm run build"],
    [{ program: "echo", args: ["a b", "it's"], env: { TOKEN: "••••", MODE: "x y" } }, `TOKEN=•••• MODE='x y' echo 'a b' 'it'"'"'s'`],
  ])("%j", (c, want) => expect(t.commandDisplay(c)).toBe(want));

  it.each([
    [{ text: "```bash\n**Run** `make`\n```" }, "Run make"],
    [{ text: "Do x.", fallback: true, note: "No AI used." }, "Do x.\n\nNo AI used."],
    [{ text: "Do x. No AI used.", fallback: true, note: "No AI used." }, "Do x. No AI used."],
  ])("AI text %j", (a, want) => expect(t.aiTextForDisplay(a)).toBe(want));
});

describe("jobs of products and targets", () => {
  const jobs = [
    job({ id: "3", kind: "build", title: "Build Harbor (Mac)", state: "failed", finished: ago(30), data: {} }),
    job({ id: "2", kind: "build", title: "Build Harbor", data: { target_id: "t2", target: "Web" } }),
    job({ id: "1", kind: "package", state: "running" }),
  ];
  it("finds the newest job and builds of targets", () => {
    expect(t.newestJob(jobs, "p", ["build"])?.id).toBe("3");
    expect(t.newestJob(jobs, "p", ["build"], (j) => j.state === "succeeded")?.id).toBe("2");
    expect(t.newestBuildOf(jobs, "p", { id: "t1", name: "Mac" })?.id).toBe("3");
    expect(t.newestBuildOf(jobs, "p", { id: "t2", name: "Web" })?.id).toBe("2");
    expect(t.buildTargetOf(jobs[1])).toBe("Web");
    expect(t.buildTargetOf(jobs[0])).toBeNull();
  });

  it.each([
    [{ requires: ["host:windows"] }, false, "Needs Windows. This Linux machine cannot build it."],
    [{ requires: ["host:macos"] }, false, "Needs macOS. This Linux machine cannot build it."],
    [{ requires: ["host:linux"], enabled: false }, false, "Turned off. Turn it on to build it."],
    [{ enabled: false }, false, "Turned off. Turn it on to build it."],
    [{ missing: ["cargo"] }, false, "Install cargo first."],
    // A program only macOS has, as the core marks it: nothing to install.
    [{ missing: ["sips"], needsHost: "macos" }, false, "Needs macOS. This Linux machine cannot build it."],
    [{ missing: ["A Mac"], needsHost: "macos", enabled: false }, false, "Needs macOS. This Linux machine cannot build it."],
    [{ missing: ["cargo"], needsHost: null }, false, "Install cargo first."],
    [{ missing: ["a", "b"] }, false, "Install the missing tools first."],
    [{ requires: ["host:linux"] }, true, "Building now."],
    // A machine or a program the project names, written visibly where the status shows it.
    [{ requires: ["host:ev\x1b[2Jil"] }, false, "Needs ev\\e[2Jil. This Linux machine cannot build it."],
    [{ missing: ["ev\u202eil.sh"] }, false, "Install ev\\u202Eil.sh first."],
    [{}, false, null],
  ])("target status %j", (row, building, want) => expect(t.targetStatus(row, building)).toBe(want));

  it("names the machine the window runs on", () => {
    expect([t.thisMachine(), t.thisMachine(true), t.thisMachine(false, true), t.thisMachine(true, true)]).toEqual([
      "this Linux machine", "This Linux machine", "this Mac", "This Mac",
    ]);
    expect(t.targetStatus({ requires: ["host:linux"] }, false, true)).toBe("Needs Linux. This Mac cannot build it.");
    expect(t.targetStatus({ requires: ["host:macos"] }, false, true)).toBeNull();
  });

  it("counts builds of switched-on or gone targets only", () => {
    const product = { targets: [{ id: "on", name: "A" }, { id: "off", name: "B", enabled: false }] };
    const b = (target_id?: string) => job({ data: target_id ? { target_id } : {} });
    expect([b(), b("on"), b("off"), b("gone"), job({ kind: "publish" })].map((j) => t.jobCounts(j, product))).toEqual([
      true, true, false, true, true,
    ]);
  });
});

describe("approvals", () => {
  const step = { command: { program: "git", args: ["push"], cwd: "", env: null }, request: "Push the tag", own: true };
  it("numbers plan lines per step", () => {
    const ownStep = { command: { program: "make", args: [], cwd: "", env: null }, own: { destination: "Server" } };
    expect(t.planLines({ title: "x", steps: [ownStep, { request: "Wait", own: null }] }).map((l) => l.own)).toEqual([true, false]);
    expect(t.planLines({ title: "x", steps: [step, { request: "Wait" }] })).toEqual([
      { step: 1, text: "git push", kind: "command", own: true },
      { step: 1, text: "Push the tag", kind: "request", own: true },
      { step: 2, text: "Wait", kind: "request", own: false },
    ]);
  });

  it.each([
    [{ state: "executed", job_id: "r" }, { label: "Running", tone: "live" }],
    [{ state: "executed", job_id: "q" }, { label: "Running", tone: "live" }],
    [{ state: "executed", job_id: "d" }, { label: "Done", tone: "ok" }],
    [{ state: "executed", job_id: "f" }, { label: "Failed", tone: "bad" }],
    [{ state: "executed", job_id: "s" }, { label: "Stopped", tone: "neutral" }],
    [{ state: "executed", job_id: "gone" }, { label: "Started", tone: "neutral" }],
    [{ state: "executed" }, { label: "Started", tone: "neutral" }],
    [{ state: "failed", job_id: "d" }, { label: "Failed", tone: "bad" }],
    [{ state: "pending" }, { label: "Waiting", tone: "warn" }],
    [{ state: "rejected", note: null }, { label: "Rejected", tone: "neutral" }],
    [{ state: "rejected", note: "Withdrawn: npm was changed after this was asked. Ask again to publish with the new settings." },
      { label: "Withdrawn", tone: "neutral" }],
  ])("status %j", (r, want) => {
    const jobs = [
      job({ id: "r", state: "running" }), job({ id: "q", state: "queued" }), job({ id: "d" }),
      job({ id: "f", state: "failed" }), job({ id: "s", state: "cancelled" }),
    ];
    expect(t.requestStatus(r, jobs)).toEqual(want);
  });

  it.each([
    ["Folder not found: the folder of Acme is not at /x any more (moved, renamed or deleted). Choose where it is now with Locate folder.", true],
    ["Build failed: Folder not found: the file of Acme is not at /x.dmg any more.", true],
    ["Not approved: the password did not match. Nothing was changed.", false],
    ["The folder of Acme was not found", false],
  ])("folder gone: %s", (text, want) => expect(t.folderGone(text)).toBe(want));

  it.each([
    [{ error: "Refused.", note: null }, { state: "failed", error: "Boom" }, "Refused."],
    [{ error: null, note: null }, { state: "cancelled", summary: "Stopped because Portlark quit." }, "Stopped because Portlark quit."],
    [{ error: null, note: null }, { state: "cancelled", error: "Cancelled." }, "Cancelled."],
    [{ error: null, note: null }, { state: "failed", summary: "Built in 1.0 s." }, null],
    [{ error: null, note: null }, { state: "failed", error: "Folder not found" }, "Folder not found"],
    [{ error: null, note: null }, { state: "succeeded", error: "old" }, null],
    [{ error: null, note: null }, null, null],
  ])("reason of %j with its job %j", (r, j, want) => {
    expect(t.reasonShown(r, j as Pick<JobRecord, "state" | "error" | "summary"> | null)).toBe(want);
  });

  it("recent decisions are the decided ones, newest first, at most 30", () => {
    const a = (id: string, state: string, created: string, decided?: string) =>
      ({ id, state, created, decided, product_id: "p", action: "publish", plan: { title: id }, requested_by: "app" });
    const list = [a("1", "pending", ago(1)), a("2", "approved", ago(100), ago(50)), a("3", "rejected", ago(10))];
    expect(t.recentDecisions(list).map((r) => r.id)).toEqual(["3", "2"]);
    expect(t.recentDecisions(Array.from({ length: 40 }, (_, i) => a(String(i), "executed", ago(i)))).length).toBe(30);
    expect(t.canFileAgain({ state: "failed", action: "rollback" })).toBe(true);
    expect(t.canFileAgain({ state: "failed", action: "build" })).toBe(false);
    // Said no to, by the person or withdrawn: asked for again.
    expect(t.canFileAgain({ state: "rejected", action: "publish" })).toBe(true);
    expect(t.canFileAgain({ state: "rejected", action: "build" })).toBe(false);
    expect([t.fileAgainLabel({ state: "rejected" }), t.fileAgainLabel({ state: "failed" })]).toEqual(["Ask again", "Request again"]);
    // A request that no longer stands as it was filed is filed again, never approved.
    expect(t.canFileAgain({ state: "pending", action: "build", doubt: "refused" })).toBe(true);
    expect(t.canFileAgain({ state: "pending", action: "publish", doubt: "unchecked" })).toBe(false);
    expect([undefined, "yes_lost", "unchecked", "refused"].map((doubt) => t.canApprove({ doubt: doubt as never }))).toEqual([
      true,
      true,
      false,
      false,
    ]);
    expect(t.reasonShown({ error: null, note: "n" })).toBe("n");
    // The agent that filed it and the one a withdrawal names are set apart.
    expect(t.reasonNames("Withdrawn: \u202eevil withdrew it before it was decided.", { agent: { name: "Filer" } })).toEqual([
      "Filer",
      "\u202eevil",
    ]);
    expect(t.reasonNames("Withdrawn: the destination changed.", { agent: null })).toEqual([]);
    expect(t.reasonNames(null, {})).toEqual([]);
  });

  it("ship-plan warning", () => {
    const failed = [job({ state: "failed", finished: ago(10) })];
    expect(t.shipPlanWarning(null, failed, [], now)).toBeNull();
    expect(t.shipPlanWarning({ id: "p" }, failed, [], now)).toBe(
      "The last build failed just now. The plan may use files from an older build.",
    );
    expect(t.shipPlanWarning({ id: "p" }, [], [{ title: "A" }, { title: "B" }, { title: "C" }], now)).toBe(
      "3 checks block shipping: A, B and more.",
    );
    expect(t.shipPlanWarning({ id: "p" }, [], [{ title: "A" }], now)).toBe("1 check blocks shipping: A.");
  });
});

describe("small texts", () => {
  it.each([
    [t.withdrawnText(0), null],
    [t.withdrawnText(1), "1 waiting request for it was withdrawn."],
    [t.withdrawnText(3), "3 waiting requests for it were withdrawn."],
    [t.listOfNames(["a"]), "a"],
    [t.listOfNames(["a", "b", "c"]), "a, b and c"],
    [t.versionList(["1.0", "beta", "3", "4", "5", "6", "7"]), "v1.0, beta, v3, v4, v5 and 2 more"],
    [t.feedSource("build"), "From the newest build."],
    [t.feedSource("x"), "From the project files."],
    [t.isCommandHint("brew install x"), true],
    [t.isCommandHint("brewery"), false],
    [plain(t.addedBy({ added_by: { name: "Codex" } })), "Added by Codex"],
    [t.publishBadge({ ok: true, by_hand: true, steps_left: 1 }).text, "By hand: 1 step left"],
    [t.publishBadge({ ok: false }).tone, "bad"],
    [t.setupStatusLabel({ exists: true, differs: true }), "Differs from project file"],
    [t.setupStatusLabel({ exists: false }), "This Linux machine only"],
    [t.savedSetupText({ written: true, left_out: ["a", "b"] }).text, "Saved. 2 settings left out."],
    [t.tookSetupText({ changed: ["destinations", "signing"], withdrawn: 2 }).text,
      "Took the project's destinations, signing. 2 waiting requests were withdrawn."],
    [t.needsSetup({ destinations: [], targets: [] }), true],
    [t.needsSetup({ destinations: [{}], targets: [{ id: "t", name: "T", enabled: false }] }), true],
    [t.needsSetup({ destinations: [{}], targets: [], source: { kind: "artifact" } }), false],
  ])("%j", (got, want) => expect(got).toEqual(want));

  it("short text keeps six lines and counts the rest", () => {
    expect(t.shortText("1\n2\n3\n4\n5\n6\n7\n8\n  ")).toEqual({ text: "1\n2\n3\n4\n5\n6", hidden: 2 });
  });
});

describe("sentences written for the terminal", () => {
  it.each([
    ["Run `flutter create .` to add them.", [[false, "Run "], [true, "flutter create ."], [false, " to add them."]]],
    ["`npm run build` and `npm pack`", [[true, "npm run build"], [false, " and "], [true, "npm pack"]]],
    ["A lone ` stays.", [[false, "A lone ` stays."]]],
    ["Empty `` goes.", [[false, "Empty "], [false, " goes."]]],
    ["", []],
  ])("%j", (text, want) => expect(t.codeSpans(text).map((p) => [p.code, p.text])).toEqual(want));
});

describe("library sentences cut into words and what they quote", () => {
  it.each([
    ["Plain words.", [{ code: false, quoted: false, text: "Plain words." }]],
    ['Remove "a b" and `c` by hand.', [
      { code: false, quoted: false, text: "Remove " }, { code: false, quoted: true, text: "a b" },
      { code: false, quoted: false, text: " and " }, { code: true, quoted: false, text: "c" },
      { code: false, quoted: false, text: " by hand." },
    ]],
    ['A lone " stays.', [{ code: false, quoted: false, text: 'A lone " stays.' }]],
    ['"x" "y', [{ code: false, quoted: true, text: "x" }, { code: false, quoted: false, text: ' "y' }]],
  ])("%j", (text, want) => expect(t.proseParts(text)).toEqual(want));
});

describe("a job's badge", () => {
  it.each([
    ["a Ship run whose publish waits", { kind: "release", state: "succeeded", data: { approvals: ["ap-1"] } }, ["ap-1"], "Waits for your yes", "warn"],
    ["a Ship run whose requests were decided", { kind: "release", state: "succeeded", data: { approvals: ["ap-1"] } }, [], "Done", "ok"],
    ["a Ship run that filed nothing", { kind: "release", state: "succeeded", data: null }, ["ap-1"], "Done", "ok"],
    ["a build", { kind: "build", state: "succeeded", data: { approvals: ["ap-1"] } }, ["ap-1"], "Done", "ok"],
    ["a failed Ship run", { kind: "release", state: "failed", data: { approvals: ["ap-1"] } }, ["ap-1"], "Failed", "bad"],
  ])("%s", (_name, job, waiting, label, tone) => {
    expect(t.jobBadge(job as any, waiting.map((id) => ({ id })))).toEqual({ label, tone });
  });
});
