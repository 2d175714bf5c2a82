import { describe, expect, it } from "vitest";
import * as o from "./overview";
import type { ReadinessItem } from "./overview";

const item = (id: string, state: ReadinessItem["state"], over: Partial<ReadinessItem> = {}): ReadinessItem => ({
  id, title: id[0].toUpperCase() + id.slice(1), state, detail: null, action: null, ...over,
});
const plan = { labels: ["Build"], steps: [{ step: "build" }] };

describe("sorting and the headline", () => {
  it("sorts by state and keeps the order of equal states", () => {
    const items = [item("a", "skipped"), item("b", "ready"), item("c", "blocked"), item("d", "attention"), item("e", "blocked")];
    expect(o.sortItems(items).map((i) => i.id)).toEqual(["c", "e", "d", "b", "a"]);
  });

  it.each<[ReadinessItem[], string, boolean, string]>([
    [[item("a", "blocked"), item("b", "blocked"), item("c", "attention")], "2 things block shipping", true, "0 ready, 1 to look at, 2 blocking"],
    [[item("a", "blocked"), item("b", "ready")], "1 thing blocks shipping", true, "1 ready, 1 blocking"],
    [[item("a", "attention"), item("b", "ready")], "1 thing needs a look", false, "1 ready, 1 to look at"],
    [[item("a", "attention"), item("b", "attention")], "2 things need a look", false, "0 ready, 2 to look at"],
    [[item("a", "ready"), item("b", "skipped")], "Ready to ship", false, "1 ready"],
  ])("%#: %s", (items, text, bad, counts) => expect(o.headline(items)).toEqual({ text: text, bad, counts }));
});

describe("rows", () => {
  it.each<[Partial<ReadinessItem> & Pick<ReadinessItem, "state">, string]>([
    [{ state: "blocked", detail: "No key.", action: "Add one" }, "No key. Add one"],
    [{ state: "blocked", detail: "Really?", action: "Add one" }, "Really? Add one"],
    [{ state: "attention", detail: "No key", action: "Add one" }, "No key. Add one"],
    [{ state: "attention", detail: null, action: "Add one" }, "Add one"],
    [{ state: "ready", detail: "Fine.", action: "Ignored" }, "Fine."],
    [{ state: "skipped", detail: "", action: "Import" }, ""],
  ])("%o", (given, want) => expect(o.rowText(given)).toBe(want));

  it.each<[string, o.Place | null]>([
    ["folder", { tab: "overview" }], ["git", { tab: "releases" }], ["build", { tab: "build" }], ["assets", { tab: "assets" }],
    ["destinations", { tab: "publish" }], ["dependencies", { tab: "package" }], ["tools", { section: "tools" }],
    ["notarization", { section: "signing" }], ["setup", null], ["toString", null],
  ])("%s is fixed at %o", (id, want) => expect(o.placeOf(id)).toEqual(want));

  it.each<[ReadinessItem[], boolean, string | null, string[]]>([
    [[item("a", "ready"), item("b", "attention"), item("c", "ready"), item("d", "skipped")], false, "Ready: A, C", ["b"]],
    [[item("a", "ready"), item("b", "attention")], true, "Hide ready", ["b", "a"]],
    [[item("a", "ready"), item("b", "skipped")], false, null, ["a", "b"]],
    [[item("b", "blocked")], false, null, ["b"]],
  ])("%#: the toggle reads %s", (items, all, toggle, shown) => {
    expect(o.readyToggle(items, all)).toBe(toggle);
    expect(o.shownItems(items, all).map((i) => i.id)).toEqual(shown);
  });
});

describe("the next action", () => {
  it.each<[ReadinessItem[], string | null, o.ShipPlan | null, string | null, Partial<o.NextAction>, boolean, boolean]>([
    [[item("version", "attention"), item("build", "blocked", { detail: "Failed." })], "1.0", plan, null,
      { kind: "fix", label: "Fix: Build", reason: "Failed." }, true, false],
    [[item("tools", "blocked")], "1.0", plan, null, { kind: "fix", label: "Fix: Tools", reason: "Tools blocks shipping." }, true, true],
    [[item("mystery", "blocked")], "1.0", plan, null, { kind: "fix", label: "Fix: Mystery" }, false, true],
    [[item("a", "attention")], "1.0", plan, null, { kind: "ship", label: "Ship 1.0", reason: "" }, true, false],
    [[], "1.0", null, "No such product.", { kind: "none", label: "Ship 1.0", reason: "No such product." }, false, true],
    [[], "1.0", null, null, { kind: "none", reason: "Could not work out the steps. Try again." }, false, true],
    [[item("a", "ready")], null, plan, null, { kind: "version", label: "Set a version", reason: "A release needs a version." }, true, true],
  ])("%#", (items, version, p, error, want, enabled, reason) => {
    const a = o.nextAction(items, version, p, error);
    expect(a).toMatchObject(want);
    expect(o.actionEnabled(a)).toBe(enabled);
    expect(o.reasonShown(a)).toBe(reason);
  });

  it("a version rolled back is not offered to ship again: the next release is prepared", () => {
    const a = o.nextAction([item("a", "ready")], "1.1.0", plan, null, true);
    expect(a).toEqual({ kind: "releases", label: "Prepare the next release", reason: "1.1.0 was rolled back. Raise the version to release again." });
    expect(o.actionEnabled(a)).toBe(true);
    expect(o.nextAction([item("b", "blocked")], "1.1.0", plan, null, true).kind).toBe("fix");
  });
});

describe("fetching and shipping", () => {
  it("the key changes with destinations and finished jobs only", () => {
    const product = { id: "p", destinations: [] as unknown[] };
    const running = { id: "a", product_id: "p", kind: "build", title: "", state: "running" as const, created: "" };
    const base = o.readinessKey(product, []);
    expect(o.readinessKey(product, [running, { ...running, id: "b", product_id: "q", state: "failed" }])).toBe(base);
    expect(o.readinessKey(product, [{ ...running, state: "failed" }])).not.toBe(base);
    expect(o.readinessKey({ ...product, destinations: [{}] }, [])).not.toBe(base);
  });

  it.each([
    [{ step: "notarize" }, true], [{ step: "publish" }, true], [{ step: "build" }, false], [undefined, false],
  ])("%o needs approval: %s", (step, want) => expect(o.needsApproval(step)).toBe(want));

  it.each([
    [[{ kind: "developer_id_application", problem: null }], true],
    [[{ kind: "developer_id_application", problem: "Expired" }, { kind: "apple_development" }], false],
    [[], false],
  ])("%o has a Developer ID: %s", (ids, want) => expect(o.hasDeveloperId(ids)).toBe(want));
});

describe("the setup fact", () => {
  it.each<[o.SetupStatus, string | null]>([
    [{ exists: true, differs: [], path: "p" }, "Saved in project"],
    [{ exists: true, differs: ["destinations"], path: "p" }, "Differs from project file"],
    [{ exists: true, problem: "Bad JSON", differs: [], path: "p" }, "Cannot be read"],
    [{ exists: false, differs: [], path: "p" }, "This Linux machine only"],
  ])("%o", (status, want) => expect(o.setupWord(status)).toBe(want));
});

describe("recent work", () => {
  it("holds the product's newest jobs and the Ship runs a no stopped, newest first, five at most", () => {
    const job = (id: string, created: string, product = "acme") => ({ id, product_id: product, kind: "build", title: id, state: "succeeded", created }) as any;
    const jobs = [job("j6", "2026-01-06T00:00:00Z"), job("other", "2026-01-05T12:00:00Z", "else"), job("j5", "2026-01-05T00:00:00Z"),
      job("j4", "2026-01-04T00:00:00Z"), job("j3", "2026-01-03T00:00:00Z"), job("j2", "2026-01-02T00:00:00Z"), job("j1", "2026-01-01T00:00:00Z")];
    const stops = [{ productId: "acme", text: "Shipping 1.3.0 stopped: the build was said no to", at: "2026-01-04T12:00:00Z" },
      { productId: "else", text: "not this one", at: "2026-01-07T00:00:00Z" }];
    const rows = o.recentWork(jobs, stops, "acme");
    expect(rows.map((r) => r.job?.id ?? r.stop?.text)).toEqual(["j6", "j5", "Shipping 1.3.0 stopped: the build was said no to", "j4", "j3"]);
  });
});
