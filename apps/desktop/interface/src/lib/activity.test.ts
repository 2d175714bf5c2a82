import { describe, expect, it } from "vitest";
import * as a from "./activity";
import type { JobRecord } from "./types";

function job(over: Partial<JobRecord>): JobRecord {
  return { id: "j", product_id: "p", kind: "build", title: "Build Demo", state: "failed", created: "2026-03-10T12:00:00Z", ...over };
}
const signing = { identity: "Dev ID", installer_identity: "Inst" };
const pkg = (title: string) => job({ kind: "package", title });

describe("rerunPlan", () => {
  it.each([
    [job({ data: { target_id: "t1", env: "prod" } }), { command: "start_build", args: { productId: "p", targetId: "t1", env: "prod" } }],
    [job({ data: { target_id: "t1", env: "" } }), { command: "start_build", args: { productId: "p", targetId: "t1", env: null } }],
    [job({ data: null }), { open: "build" }],
    [job({ data: { target_id: 7 } }), { open: "build" }],
    [pkg("Package Demo as DMG"), { command: "start_package", args: { productId: "p", request: { format: "dmg", sign_identity: "Dev ID", installer_identity: null } } }],
    [pkg("Package Demo as ZIP"), { command: "start_package", args: { productId: "p", request: { format: "zip", sign_identity: "Dev ID", installer_identity: null } } }],
    [pkg("Package Demo as PKG"), { command: "start_package", args: { productId: "p", request: { format: "pkg", sign_identity: "Dev ID", installer_identity: "Inst" } } }],
    [pkg("Package Demo as AppImage"), { command: "start_package", args: { productId: "p", request: { format: "appimage", sign_identity: null, installer_identity: null } } }],
    [pkg("Package Demo"), { open: "package" }],
  ])("%#", (j, want) => expect(a.rerunPlan(j, signing)).toEqual(want));

  it("signing is read only for the signed formats", () => {
    expect([pkg("Package X as DMG"), pkg("Package X as deb"), pkg("Package X"), job({})].map(a.needsSigning)).toEqual([true, false, false, false]);
    expect(a.rerunPlan(pkg("Package X as pkg"), null)).toMatchObject({ args: { request: { sign_identity: null, installer_identity: null } } });
  });
});

describe("jobs and products", () => {
  const products = [{ id: "p", name: "Demo" }];
  it.each([
    [job({}), "Demo"],
    [job({ product_id: null, data: { product_id: "p" } }), "Demo"],
    [job({ product_id: "gone" }), "gone"],
    [job({ product_id: null, data: { product_id: 3 } }), "Portlark"],
  ])("productLabel %#", (j, want) => expect(a.productLabel(j, products)).toBe(want));

  it.each([
    [job({}), true],
    [job({ state: "cancelled" }), true],
    [job({ state: "cancelled", kind: "package" }), true],
    [job({ state: "succeeded" }), false],
    [job({ state: "cancelled", kind: "publish" }), false],
    [job({ state: "cancelled", product_id: "gone" }), false],
  ])("canRerun %#", (j, want) => expect(a.canRerun(j, products)).toBe(want));

  it("counts, blocking and tabs", () => {
    const jobs = [job({ id: "1", state: "queued" }), job({ id: "2", state: "running", kind: "package" }), job({ id: "3" }), job({ id: "4", state: "succeeded" })];
    expect(a.filterCounts(jobs, 2)).toEqual({ all: 4, running: 2, failed: 3 });
    expect(a.rerunBlocked(jobs[2], jobs)).toBe(true);
    expect(a.rerunBlocked(jobs[2], jobs.slice(1))).toBe(false);
    expect(["build", "sign", "release", "import"].map(a.tabForKind)).toEqual(["build", "package", "publish", "overview"]);
  });

  it.each([
    [a.clearQuestion(5), "Clear 5 finished and their logs?"],
    [a.clearedText(1), "Cleared 1 finished entry."],
    [a.clearedText(5), "Cleared 5 finished entries."],
  ])("%s", (got, want) => expect(got).toBe(want));
});

describe("the shown job's times", () => {
  const now = Date.parse("2026-03-10T12:01:05Z");
  it.each([
    ["succeeded", "2026-03-10T12:00:52Z", " · ended now"],
    ["failed", "2026-03-10T11:58:00Z", " · ended 3 min ago"],
    ["cancelled", "2026-03-10T11:58:00Z", " · ended 3 min ago"],
    ["running", null, ""],
    ["queued", null, ""],
  ] as const)("%s", (state, finished, want) => expect(a.endedWords({ state, finished } as JobRecord, now)).toBe(want));
});
