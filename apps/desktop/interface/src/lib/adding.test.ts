import { afterEach, describe, expect, it } from "vitest";
import { AppState } from "./state.svelte";
import type { Timers } from "./toasts";
import { backEnd } from "./fakeBackEnd";

function manualTimers() {
  const pending: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
  const timers: Timers = {
    now: () => Date.parse("2026-03-10T12:00:00Z"),
    set: (fn, ms) => pending.push({ fn, ms, cleared: false }) - 1,
    clear: (h) => { if (typeof h === "number" && pending[h]) pending[h].cleared = true; },
  };
  return { timers, pending };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const lists = { list_products: [] as unknown[], missing_product_folders: [], recovery_notes: [] };
let seq = 0;
const importJob = (args: any) => ({ ok: { id: `i${++seq}`, kind: "import", title: args.input.path, state: "queued", created: "" } });

afterEach(() => {
  delete (globalThis as any).window;
});

describe("dropped paths", () => {
  it.each([
    [["/w/App.dmg"], { way: "artifact", path: "/w/App.dmg" }],
    [["/w/Tool.app/"], { way: "artifact", path: "/w/Tool.app/" }],
    [["/w/site"], { way: "folder", path: "/w/site" }],
  ])("one path opens the dialog: %o", async (paths, add) => {
    const calls = backEnd({});
    const s = new AppState(manualTimers().timers);
    await s.dropPaths(paths);
    expect(s.add).toEqual(add);
    expect(calls).toEqual([]);
  });

  it("several are imported in order, each with its toast, without the dialog", async () => {
    const calls = backEnd({ import_product: importJob });
    const s = new AppState(manualTimers().timers);
    await s.dropPaths(["/w/a", "/w/b.zip", "/w/c"]);
    expect(s.add).toBeNull();
    expect(calls.map(([, a]) => a.input)).toEqual([
      { kind: "folder", path: "/w/a" }, { kind: "artifact", path: "/w/b.zip" }, { kind: "folder", path: "/w/c" },
    ]);
    expect(s.toasts.map((t) => [t.text, t.action?.label])).toEqual(Array(3).fill(["Adding product.", "Watch"]));
  });

  it("a refused import shows the error and answers that nothing started", async () => {
    backEnd({ import_product: () => ({ err: "That folder does not exist." }) });
    const s = new AppState(manualTimers().timers);
    expect(await s.importFolder("/gone")).toBe(false);
    expect(s.toasts.map((t) => t.kind)).toEqual(["bad"]);
  });
});

describe("after an import", () => {
  const done = (id: string, productId = "p1") =>
    ({ id, kind: "import", title: "x", state: "succeeded" as const, created: "", data: { product_id: productId } });

  it("opens the build tab's command form when asked, and dismisses the toast", async () => {
    backEnd({ ...lists, import_product: { id: "j1", kind: "import", title: "x", state: "running", created: "" } });
    const s = new AppState(manualTimers().timers);
    expect(await s.startImport({ kind: "folder", path: "/w/a" }, true)).toBe(true);
    expect(s.toasts).toHaveLength(1);
    s.onJobEvent({ type: "state", job: done("j1") });
    await settle();
    expect(s.toasts).toHaveLength(0);
    expect(s.addCommandFor).toBe("p1");
    expect(s.route).toEqual({ name: "product", id: "p1", tab: "build" });
    expect(s.commandAfter).toEqual([]);
  });

  it("shows the new product in place of the one shown, unless the person went to another screen meanwhile", async () => {
    backEnd({ ...lists, import_product: importJob });
    const s = new AppState(manualTimers().timers);
    s.go({ name: "product", id: "old", tab: "overview" });
    await s.startImport({ kind: "folder", path: "/w/a" });
    const first = `i${seq}`;
    s.onJobEvent({ type: "state", job: done(first, "p1") });
    await settle();
    expect(s.route).toEqual({ name: "product", id: "p1", tab: "overview" });

    await s.startImport({ kind: "folder", path: "/w/b" });
    const second = `i${seq}`;
    s.go({ name: "settings" });
    s.onJobEvent({ type: "state", job: done(second, "p2") });
    await settle();
    expect(s.route).toEqual({ name: "settings" });

    // A failed import opens nothing.
    s.go({ name: "product", id: "p1", tab: "overview" });
    await s.startImport({ kind: "folder", path: "/w/c" });
    s.onJobEvent({ type: "state", job: { ...done(`i${seq}`, "p3"), state: "failed" as const } });
    await settle();
    expect(s.route).toEqual({ name: "product", id: "p1", tab: "overview" });

    // Added from the Library: the new product opens there too.
    s.go({ name: "library" });
    await s.startImport({ kind: "folder", path: "/w/d" });
    s.onJobEvent({ type: "state", job: done(`i${seq}`, "p4") });
    await settle();
    expect(s.route).toEqual({ name: "product", id: "p4", tab: "overview" });
  });

  it("hands the setup task to the agent waiting for that folder", async () => {
    backEnd({ ...lists, list_products: [{ id: "p1", name: "My App", root: "/Users/u/My App" }],
      import_product: { id: "j2", kind: "import", title: "x", state: "queued", created: "" } });
    const s = new AppState(manualTimers().timers);
    s.openAdd("folder", "/Users/u/My App", { agent: { id: "codex", name: "Codex", state: "connected" } });
    await s.startImport({ kind: "folder", path: "/Users/u/My App" });
    expect(s.aiPending).toBeNull();
    s.onJobEvent({ type: "state", job: done("j2") });
    await settle();
    await settle();
    expect(s.launching?.agent).toBe("codex");
    expect(s.launching?.prompt?.split("\n")[0]).toBe(
      'Set up "My App" ("~/My App") for release with Portlark (MCP server portlark, product id p1).');
  });

  it("after 120 s the setup task no longer opens, and says so once", async () => {
    backEnd({ ...lists, import_product: { id: "j3", kind: "import", title: "x", state: "queued", created: "" } });
    const { timers, pending } = manualTimers();
    const s = new AppState(timers);
    s.openAdd("folder", "/w/a", { agent: null });
    await s.startImport({ kind: "folder", path: "/w/a" });
    const wait = pending.find((p) => p.ms === 120_000)!;
    wait.fn();
    wait.fn();
    s.onJobEvent({ type: "state", job: done("j3") });
    await settle();
    expect(s.toasts.filter((t) => t.text.startsWith("Adding took too long"))).toHaveLength(1);
    expect(s.route).toEqual({ name: "library" });
  });

  it("copies the task without an agent, and falls back when the clipboard refuses", async () => {
    backEnd({ ...lists, list_products: [{ id: "p1", name: "A", root: "/w/a" }] });
    const s = new AppState(manualTimers().timers);
    const copied: string[] = [];
    s.copy = async (t) => void copied.push(t);
    await s.openSetupTask("p1", null);
    s.copy = async () => { throw new Error("denied"); };
    await s.openSetupTask("p1", null);
    await s.openSetupTask("gone", null);
    expect(copied[0]).toMatch(/^Set up A \(\/w\/a\)/);
    expect(s.toasts.map((t) => t.text)).toEqual([
      "Setup task copied. Paste it into your agent.", "Added. Use Copy task on its Overview.",
      "Added, but the setup task did not open. Use Set up with AI on its Overview.",
    ]);
  });
});

describe("the sample tour", () => {
  const sample = { id: "s", name: "Sample", root: "/x/samples/browser-extension", targets: [{ id: "t1", name: "ext", enabled: true }] };

  it.each([
    [[{ id: "zip", host_ok: true }, { id: "crx-zip", host_ok: true }], "crx-zip", null],
    [[{ id: "crx-zip", host_ok: false }, { id: "zip", host_ok: true }], "zip", null],
    [[{ id: "crx-zip", host_ok: false }], null, "This Linux machine cannot build a package for the sample."],
  ])("packages with the format this machine can make %#", async (formats, chosen, error) => {
    const calls = backEnd({ package_formats: formats, start_package: { id: "k", kind: "package", title: "p", state: "queued", created: "" } });
    const s = new AppState(manualTimers().timers);
    await s.packageSample("s");
    expect(calls.find(([c]) => c === "start_package")?.[1].request.format ?? null).toBe(chosen);
    expect(s.sample.error).toBe(error);
  });

  it("a double press builds once, and a succeeded build packages", async () => {
    const calls = backEnd({ start_build: { id: "b1", product_id: "s", kind: "build", title: "b", state: "queued", created: "" },
      package_formats: [{ id: "crx-zip", host_ok: true }], start_package: { id: "k", kind: "package", title: "p", state: "queued", created: "" } });
    const s = new AppState(manualTimers().timers);
    s.products = [sample];
    await Promise.all([s.packageTheSample(), s.packageTheSample()]);
    expect(calls.filter(([c]) => c === "start_build")).toHaveLength(1);
    expect(s.sampleSince).toBe("2026-03-10T12:00:00.000Z");
    s.onJobEvent({ type: "state", job: { id: "b1", product_id: "s", kind: "build", title: "b", state: "succeeded", created: "" } });
    await settle();
    await settle();
    expect(s.sampleBuild).toBeNull();
    expect(calls.map(([c]) => c)).toContain("start_package");
  });

  it("the added sample with one target is allowed to build and built", async () => {
    const calls = backEnd({ ...lists, list_products: [sample], add_sample: { id: "a1", kind: "import", title: "s", state: "queued", created: "" },
      allow_sample_build: null, start_build: { id: "b2", product_id: "s", kind: "build", title: "b", state: "queued", created: "" } });
    const s = new AppState(manualTimers().timers);
    await s.trySample();
    expect(s.toasts.map((t) => t.text)).toEqual(["Adding the sample. It opens when it is ready."]);
    s.onJobEvent({ type: "state", job: { id: "a1", kind: "import", title: "s", state: "succeeded", created: "", data: { product_id: "s" } } });
    for (let i = 0; i < 4; i++) await settle();
    expect(s.sample).toEqual({ busy: false, error: null });
    // The sample is open: its toast is gone.
    expect(s.toasts.map((t) => t.text)).toEqual([]);
    expect(s.route).toEqual({ name: "product", id: "s", tab: "overview" });
    expect(calls.map(([c]) => c).filter((c) => c === "allow_sample_build" || c === "start_build")).toEqual(["allow_sample_build", "start_build"]);
    expect(s.sampleBuild).toBe("b2");
  });
});

describe("the guide", () => {
  const active = { state: "active", agent: null, agents: [], audit: "todo", demo: "todo", package: "todo" };

  it("skipping the connect step stores it under agent", async () => {
    const calls = backEnd({ guide_open: active, guide_update: (a: any) => ({ ok: { ...active, [a.step]: a.value } }) });
    const s = new AppState(manualTimers().timers);
    await s.guideRefresh();
    await s.guideSkip();
    expect(calls.at(-1)).toEqual(["guide_update", { step: "agent", value: "skipped", state: null }]);
    expect(s.guide.file?.agent).toBe("skipped");
  });

  it("a reopened session keeps its own copy while a newer file answers", async () => {
    const newer = { ...active, audit: "done", agents: ["codex"], ramplark: true, newer: true };
    backEnd({ guide_reopen: { ...active, newer: true }, guide_update: newer });
    const s = new AppState(manualTimers().timers);
    await s.reopenGuide();
    expect(s.guide.focusPrimary).toBe(1);
    await s.guideSet("demo", "skipped");
    expect(s.guide.file).toMatchObject({ audit: "todo", demo: "skipped", agents: ["codex"], ramplark: true });
    expect(s.guide.session).toBe(true);
  });

  it("a failing guide call hides the panel", async () => {
    backEnd({ guide_open: active });
    const s = new AppState(manualTimers().timers);
    await s.guideRefresh();
    expect(s.guideVisible).toBe(true);
    const err = console.error;
    console.error = () => {};
    backEnd({});
    await s.guideRefresh();
    console.error = err;
    expect(s.guideVisible).toBe(false);
  });
});

describe("shared product actions", () => {
  const target = (id: string, enabled = true) => ({ id, name: id, enabled });
  it.each([
    ["one switched-on target builds", [target("a"), target("b", false)], ["start_build"]],
    ["two switched-on targets start nothing", [target("a"), target("b")], []],
  ])("%s and opens the build tab", async (_, targets, called) => {
    const calls = backEnd({ start_build: { id: "b", product_id: "p", kind: "build", title: "b", state: "queued", created: "" } });
    const s = new AppState(manualTimers().timers);
    await s.startProductBuild({ id: "p", name: "P", targets });
    expect(calls.map(([c]) => c)).toEqual(called);
    expect(s.route).toEqual({ name: "product", id: "p", tab: "build" });
  });

  it("a failed build start stays where it is", async () => {
    backEnd({ start_build: () => ({ err: "No such target." }) });
    const s = new AppState(manualTimers().timers);
    await s.startProductBuild({ id: "p", name: "P", targets: [target("a")] });
    expect(s.route).toEqual({ name: "library" });
  });

  it.each([
    [[], true],
    [["token"], false],
  ])("a suggestion saved with needs %o is ready: %s", async (needs, ready) => {
    backEnd({ save_destination: { product: { id: "p", name: "P", destinations: [{}] } } });
    const s = new AppState(manualTimers().timers);
    s.products = [{ id: "p", name: "P" }];
    expect(await s.addSuggestion("p", { label: "Netlify", config: {}, needs })).toBe(ready);
    expect(s.products[0].destinations).toHaveLength(1);
    expect(s.toasts.map((t) => t.text)).toEqual(["Added Netlify."]);
  });

  it("a suggested label made from a hostile package name is saved without its controls", async () => {
    const calls = backEnd({ save_destination: { product: { id: "p", name: "P", destinations: [{}] } } });
    const s = new AppState(manualTimers().timers);
    s.products = [{ id: "p", name: "P" }];
    const label = "npm (\x1b]52;c;eA==\x07evil\u202egnp.exe\u2066\n)";
    await s.addSuggestion("p", { label, config: { kind: "npm", label } });
    expect(calls[0][1].config).toEqual({ kind: "npm", label: "npm ( ]52;c;eA== evil gnp.exe )" });
    expect(s.toasts.map((t) => t.text)).toEqual(["Added npm ( ]52;c;eA== evil gnp.exe )."]);
  });
});
