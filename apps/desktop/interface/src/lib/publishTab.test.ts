import { describe, expect, it } from "vitest";
import * as t from "./publishTab";
import type { ConfiguredDestination, DestinationInfo } from "./publishTab";
import type { Approval, JobRecord } from "./types";

const info = (kind: string, platforms: string[], automation = "full"): DestinationInfo => ({ kind, name: kind.toUpperCase(), automation, requirements: [], platforms });
const row = (over: Partial<ConfiguredDestination> & { ready?: boolean; missing?: string[] }): ConfiguredDestination => ({
  index: 0,
  config: { kind: "server", label: "Site", channel: "beta", environment: "", settings: {} },
  info: info("server", ["web"]),
  setup: { ready: over.ready ?? false, missing: (over.missing ?? []).map((label) => ({ label })) },
  ...over,
});

describe("destination rows", () => {
  it.each([
    ["ready", row({ ready: true }), "Ready", "ok", "publish", false, true],
    ["not ready", row({ missing: ["Host", "rsync"] }), "Needs setup", "warn", "setup", false, false],
    ["a refused key", { ...row({ missing: ["a new npm token"] }), setup: { ready: false, missing: [{ label: "a new npm token" }], refused: ["npm:token"] } },
      "Needs a new key", "bad", "setup", false, false],
    ["unknown kind", row({ info: null }), "Unknown kind", "warn", "publish", true, false],
    ["unknown kind, ready", row({ info: null, ready: true }), "Ready", "ok", "publish", false, false],
  ])("%s", (_, r, badge, tone, action, disabled, settings) => {
    expect(t.setupBadge(r)).toEqual({ text: badge, tone });
    expect(t.mainAction(r)).toEqual({ kind: action, disabled });
    expect(t.hasSettings(r)).toBe(settings);
  });

  it("line and missing labels", () => {
    expect(t.destinationLine(row({}))).toBe("SERVER · Beta");
    expect(t.destinationLine(row({ info: null, config: { kind: "odd", label: "x", channel: "stable", environment: "staging", settings: {} } }))).toBe("odd · Stable · staging");
    expect(t.missingLine(row({ missing: ["Host", "rsync"] }))).toBe("Missing: Host, rsync");
    expect(t.missingLine(row({ ready: true, missing: ["Host"] }))).toBeNull();
    expect(t.missingLine(row({}))).toBeNull();
    expect(t.stillNeeds({ needs: ["a token", "a repo"] })).toBe("Still needs: a token, a repo");
    expect(t.stillNeeds({ needs: [] })).toBeNull();
  });
});

describe("catalog", () => {
  it("puts the kinds for the product's platforms first and keeps the order otherwise", () => {
    const all = [info("npm", ["package"]), info("vercel", ["web"]), info("app-store", ["i_o_s"], "guided"), info("server", ["web", "linux"])];
    const platforms = t.targetPlatforms({ targets: [{ id: "a", name: "A", platform: "web" } as never, { id: "b", name: "B", platform: "web" } as never] });
    expect(platforms).toEqual(["web"]);
    expect(t.sortCatalog(all, platforms).map((i) => i.kind)).toEqual(["vercel", "server", "npm", "app-store"]);
    expect(t.sortCatalog(all, []).map((i) => i.kind)).toEqual(["npm", "vercel", "app-store", "server"]);
    expect(t.catalogLine(all[3])).toBe("Web, Linux · Full");
    expect(t.catalogLine(all[2])).toBe("iOS · Guided");
  });
});

describe("queue and history", () => {
  const product = { id: "p", name: "Harbor" };
  const job = (id: string, state: JobRecord["state"], kind = "publish", product_id = "p"): JobRecord => ({ id, product_id, kind, title: `Publish Harbor ${id}`, state, created: "" });
  const req = (id: string, over: Partial<Approval> = {}): Approval =>
    ({ id, product_id: "p", action: "publish", state: "pending", requested_by: "app", created: "", plan: { title: "Publish Harbor 1.2 to Site" }, ...over }) as Approval;

  it("lists waiting publish requests first, then the product's publish jobs that wait or run", () => {
    const rows = t.queueRows(product, [req("r1"), req("r2", { action: "build" }), req("r3", { product_id: "q" })],
      [job("j1", "running"), job("j2", "succeeded"), job("j3", "queued", "build"), job("j4", "queued", "publish", "q")], () => "you");
    expect(rows.map((r) => [r.kind, r.id, r.title])).toEqual([["request", "r1", "Publish 1.2 to Site"], ["job", "j1", "Publish j1"]]);
    expect(rows[0]).toMatchObject({ full: "Publish Harbor 1.2 to Site", line: "Waiting for approval · you" });
    expect(t.finishedPublishes([job("a", "succeeded"), job("b", "failed"), job("c", "running"), job("d", "succeeded", "build")], "p")).toBe(2);
    // A Go back (a release job) writes the publish history too: its end reads the history again.
    expect(t.finishedPublishes([job("a", "succeeded"), job("e", "succeeded", "release"), job("f", "running", "release")], "p")).toBe(2);
  });

  it("shows the history newest first with its status, channel and time", () => {
    const now = Date.parse("2026-03-10T12:00:00Z");
    const rows = t.historyRows([
      { version: "1.0", destination: "Site", channel: "stable", at: "2026-03-10T11:00:00Z", ok: true },
      { version: "1.1", destination: "Site", channel: "beta", at: "2026-03-10T11:58:00Z", ok: false },
      { version: "1.2", destination: "Store", at: null, ok: true, by_hand: true, steps_left: 2 },
    ], now);
    expect(rows.map((r) => [r.title, r.line, r.tone])).toEqual([
      ["1.2 to Store", "By hand: 2 steps left", "neutral"],
      ["1.1 to Site", "Failed · Beta · 2 min ago", "bad"],
      ["1.0 to Site", "Published · Stable · 1 h ago", "ok"],
    ]);
  });
});

describe("publish dialog", () => {
  it("files, notes and the request", () => {
    expect(t.filesLine({ files: [] })).toBe("No package. It deploys the project folder.");
    expect(t.filesLine({})).toBe("No package. It deploys the project folder.");
    expect(t.filesLine({ files: [{ path: "/a/x.dmg", size: 1 }] })).toBeNull();
    expect(t.fileRows({ files: [{ path: "/a/b/Harbor.dmg", size: 15360 }, { path: "c/notes.txt", size: 12 }, { path: "d", size: null }] }))
      .toEqual([{ name: "Harbor.dmg", size: "15 KB" }, { name: "notes.txt", size: "12 B" }, { name: "d", size: "" }]);
    expect(t.sendsLine({ files: ["/out/Harbor.dmg", "/out/Harbor.zip"] })).toBe("Sends Harbor.dmg, Harbor.zip.");
    expect(t.sendsLine({ files: [] })).toBeNull();
    expect(t.badNote("Missing: a token")).toBe(true);
    expect(t.badNote("Runs once.")).toBe(false);
    expect(t.prefillError("no package")).toBe("Could not read the newest package: no package");
    expect(t.withdrawnToast(0)).toBeNull();
    expect(t.withdrawnToast(2)).toEqual({ text: "2 waiting requests for it were withdrawn.", kind: "info" });
    const a = { id: "a" } as Approval;
    const b = { id: "b" } as Approval;
    expect(t.withRequest([a, b], { id: "b", state: "pending" } as Approval).map((x) => x.id)).toEqual(["b", "a"]);
  });
});

describe("the version the publish dialog offers", () => {
  it.each([
    ["0.1.0", "0.1.1-beta.1", "The newest build is version 0.1.0, but acme is now at 0.1.1-beta.1. Build again to publish 0.1.1-beta.1."],
    ["0.1.0", "v0.1.0", null],
    ["1.2.0", null, null],
    ["", "1.2.0", null],
  ])("built %j, product at %j", (built, now, want) => expect(t.versionNote({ version: built }, { name: "acme", version: now })).toBe(want));
});
