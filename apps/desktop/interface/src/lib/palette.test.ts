import { describe, expect, it } from "vitest";
import { entries, rank, score, type Entry, type PaletteState } from "./palette";
import type { Product } from "./types";

describe("score", () => {
  it.each([
    ["", "anything", 1],
    ["library", "library", 1000],
    ["  Library ", "library", 1000],
    ["lib", "library", 800 - 7],
    ["set", "build settings", 600 - 5],
    ["ttin", "build settings", 400 - 8],
    ["bs", "build settings", 10],
    ["bse", "build settings", 13],
    ["b s", "build settings", 10],
    ["bz", "build settings", 0],
    // A letter that neither follows the last one nor starts a word does not count.
    ["bl", "build settings", 0],
    ["sr", "acme: releases", 0],
    ["ar", "acme: releases", 10],
  ])("%j in %j scores %d", (q, t, want) => {
    expect(score(q, t)).toBe(want);
  });

  it("caps a letter-by-letter match at 300", () => {
    const text = Array.from({ length: 70 }, (_, i) => `w${i}`).join(" ");
    expect(score("w".repeat(70), text)).toBe(300);
  });
});

const entry = (id: string, title: string, more: Partial<Entry> = {}): Entry => ({ id, group: "Actions", title, run: () => {}, ...more });

describe("rank", () => {
  it("keeps entry order with nothing typed and leaves out typed-only entries", () => {
    const all = [entry("a", "Beta"), entry("b", "Alpha", { onQuery: true }), entry("c", "Gamma")];
    expect(rank(all, " ").shown.map((e) => e.id)).toEqual(["a", "c"]);
  });

  it("puts an exact title first, ranks a keyword match below an equal title match, drops non-matches", () => {
    const all = [
      entry("starts", "Library shelf"),
      entry("keyword", "Other", { keywords: ["library"] }),
      entry("exact", "Library"),
      entry("none", "Zebra"),
      entry("titleStarts", "Libraryx"),
    ];
    expect(rank(all, "library").shown.map((e) => e.id)).toEqual(["exact", "keyword", "titleStarts", "starts"]);
  });

  it("shows twelve of a group and counts the rest", () => {
    const all = [
      ...Array.from({ length: 20 }, (_, i) => entry(`p${i}`, `acme ${i}`, { group: "Products" })),
      entry("x", "acme action"),
    ];
    const { shown, dropped } = rank(all, "acme");
    expect(shown.filter((e) => e.group === "Products")).toHaveLength(12);
    expect(shown.some((e) => e.id === "x")).toBe(true);
    expect(dropped).toBe(8);
  });
});

function state(over: Partial<PaletteState> = {}): PaletteState & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    route: { name: "library" },
    products: [],
    jobs: [],
    approvals: [],
    missing: {},
    agents: null,
    logJob: null,
    howOpen: false,
    shortcutsOpen: false,
    go: (r) => calls.push(`go ${JSON.stringify(r)}`),
    cancel: (j) => void calls.push(`cancel ${j.id}`),
    askRemove: (id) => calls.push(`remove ${id}`),
    askLaunch: (id, agent) => calls.push(`launch ${id} ${agent}`),
    saveSetup: (p) => void calls.push(`save ${p.id}`),
    trySample: () => void calls.push("sample"),
    saveSettings: (c) => void calls.push(`theme ${c.theme}`),
    loadTools: (force) => void calls.push(`tools ${force}`),
    reopenGuide: () => calls.push("guide"),
    openReport: (c) => calls.push(`report ${c.source}`),
    ...over,
  };
}

const hooks = { add: () => {}, open: () => {} };
const acme: Product = { id: "p1", name: "acme", version: "1.2.0", stacks: ["vite", "tauri"], root: "/w/acme", source: { kind: "local" } };

describe("entries", () => {
  it("lists products, screens and actions in the table's order", () => {
    const ids = entries(state({ products: [acme] }), hooks).map((e) => e.id);
    expect(ids.slice(0, 7)).toEqual(["product:p1", "go:library", "go:approvals", "go:activity", "go:accounts", "go:settings", "build:p1"]);
    expect(ids.slice(7, 10)).toEqual(["package:p1", "publish:p1", "releases:p1"]);
    expect(ids).toContain("act:sample");
    expect(ids).not.toContain("act:remove");
    const product = entries(state({ products: [acme] }), hooks)[0];
    expect([product.hint, product.keywords]).toEqual(["v1.2.0", ["Vite", "Tauri", "1.2.0"]]);
  });

  it("offers the open product's actions, the agent most recently used, and stops for running jobs", () => {
    const s = state({
      products: [acme],
      route: { name: "product", id: "p1", tab: "overview" },
      jobs: [
        { id: "j1", kind: "build", title: "Build acme", state: "running", created: "" },
        { id: "j2", kind: "build", title: "Build old", state: "failed", created: "" },
      ],
      agents: [
        { id: "a", name: "Old", state: "connected", launch: "terminal", last_used: "2026-01-01T00:00:00Z" },
        { id: "b", name: "New", state: "connected", launch: "app", last_used: "2026-03-01T00:00:00Z" },
        { id: "c", name: "Off", state: "off", launch: "app", last_used: "2026-04-01T00:00:00Z" },
      ],
    });
    const all = entries(s, hooks);
    const titles = all.filter((e) => e.group === "Actions").map((e) => e.title);
    expect(titles.slice(0, 4)).toEqual(["Stop Build acme", "Remove product", "Save setup to project", "Open in New"]);
    all.find((e) => e.id === "act:agent")!.run();
    expect(s.calls).toEqual(["launch p1 b"]);
  });

  it("leaves out Save setup for a missing product, and offers to connect when no agent opens", () => {
    const s = state({ products: [acme], route: { name: "product", id: "p1", tab: "build" }, missing: { p1: "gone" }, agents: [] });
    const ids = entries(s, hooks).map((e) => e.id);
    expect(ids).not.toContain("act:save-setup");
    expect(entries(s, hooks).find((e) => e.id === "act:agent")!.title).toBe("Connect an agent");
  });

  it("hides Try a sample once the sample is in the library", () => {
    const sample = { ...acme, id: "s", root: "/home/x/.portlark/samples/browser-extension/" };
    expect(entries(state({ products: [sample] }), hooks).map((e) => e.id)).not.toContain("act:sample");
  });
});
