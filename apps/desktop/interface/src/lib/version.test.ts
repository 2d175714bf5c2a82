import { describe, expect, it } from "vitest";
import { buildMakesPackage, progress, versionState } from "./version";
import type { JobRecord } from "./types";

const now = Date.parse("2026-03-10T12:00:00Z");
const ago = (s: number) => new Date(now - s * 1000).toISOString();

let seq = 0;
function job(over: Partial<JobRecord>): JobRecord {
  seq += 1;
  return { id: `j${seq}`, product_id: "p", kind: "build", title: "Build", state: "succeeded", created: ago(100), ...over };
}
// A job of one version of one target, as the core records it.
const at = (version: string | null, over: Partial<JobRecord>, target = "mac") => job({ ...over, data: { version, target_id: target, target } });
const states = (p: ReturnType<typeof progress>) => p.steps.map((s) => `${s.label} ${s.state}`);
const product = {
  id: "p", version: "1.0.0",
  targets: [{ id: "mac", name: "Mac app", platform: "mac_o_s" }, { id: "cli", name: "Command line", platform: "cli" }],
};

describe("progress", () => {
  it("picks the failed, then the running, then the last done step", () => {
    expect(progress({ id: "p" }, []).text).toBe("Not built yet");
    const failed = [job({ state: "failed", finished: ago(30) }), job({ kind: "package", state: "running" })];
    expect(progress({ id: "p" }, failed)).toMatchObject({ text: "Build failed", failed: true, time: ago(30) });
    const ok = [job({ kind: "publish", state: "succeeded", finished: ago(5) }), job({ state: "cancelled", kind: "package" })];
    expect(progress({ id: "p" }, ok).text).toBe("Published");
    expect(progress({ id: "p" }, [job({ kind: "notarize", state: "running" })]).text).toBe("Packaging");
  });

  it("a build that makes the package counts as packaged, and as nothing more", () => {
    const npm = { id: "p", targets: [{ id: "npm-package", name: "npm package", build: [{ program: "npm", args: ["ci"] }, { program: "npm", args: ["pack"] }] }] };
    expect(buildMakesPackage(npm)).toBe(true);
    expect(buildMakesPackage({ targets: [{ ...npm.targets[0], enabled: false }] })).toBe(false);
    expect(buildMakesPackage({ targets: [{ id: "c", name: "C", build: [{ program: "make", args: ["pack"] }] }] })).toBe(false);
    const built = [job({ finished: ago(3) })];
    expect(states(progress(npm, built))).toEqual(["Added done", "Built done", "Packaged done", "Published todo"]);
    expect(progress(npm, built).text).toBe("Packaged");
    expect(progress({ id: "p" }, built).steps[2].state).toBe("todo");
    expect(progress(npm, [job({ state: "failed" })]).text).toBe("Build failed");
    // Nothing tried to package: only the build's dot is red.
    expect(states(progress(npm, [job({ state: "failed" })]))).toEqual(["Added done", "Built failed", "Packaged todo", "Published todo"]);
  });
});

describe("one state for the version shown", () => {
  const older = [at("0.9.0", { kind: "publish" }), at("0.9.0", { kind: "package" }), at("0.9.0", {})];
  const out09 = [{ version: "0.9.0", state: "published", publishes: ["github"] }];

  it.each<[string, JobRecord[], unknown[] | null, string[], string]>([
    ["a version prepared after an older one went out: nothing of it is done", older,
      [{ version: "1.0.0", state: "draft", publishes: [] }, ...out09],
      ["Added done", "Built todo", "Packaged todo", "Published todo"], "Not built yet"],
    ["built and packaged, its release a draft: not published", [at("1.0.0", { kind: "package" }), at("1.0.0", {}), ...older],
      [{ version: "1.0.0", state: "draft", publishes: [] }, ...out09],
      ["Added done", "Built done", "Packaged done", "Published todo"], "Packaged"],
    ["a publish job that went through with the release left a draft is not published", [at("1.0.0", { kind: "publish" }), at("1.0.0", { kind: "package" }), at("1.0.0", {})],
      [{ version: "1.0.0", state: "draft", publishes: [] }],
      ["Added done", "Built done", "Packaged done", "Published todo"], "Packaged"],
    ["rolled back to the release before: that one is out, and nothing of this version is to publish again",
      [at("1.0.0", { kind: "other" }), at("1.0.0", { kind: "publish" }), at("1.0.0", { kind: "package" }), at("1.0.0", {})],
      [{ version: "1.0.0", state: "rolled_back", publishes: ["github"] }, ...out09],
      ["Added done", "Built done", "Packaged done", "Published done"], "Rolled back to 0.9.0"],
    ["its release out", [at("1.0.0", { kind: "publish" }), at("1.0.0", { kind: "package" }), at("1.0.0", {})],
      [{ version: "1.0.0", state: "published", publishes: ["github"] }],
      ["Added done", "Built done", "Packaged done", "Published done"], "Published"],
    ["another target failing after this one built the version is that target's failure",
      [at("1.0.0", { state: "failed", finished: ago(10) }, "cli"), at("1.0.0", { kind: "package" }), at("1.0.0", {}, "mac")], [],
      ["Added done", "Built done", "Packaged done", "Published todo"], "Build of Command line failed"],
    ["the target that built the version failing since is the product's failure",
      [at("1.0.0", { state: "failed" }, "mac"), at("1.0.0", {}, "mac")], [],
      ["Added done", "Built failed", "Packaged todo", "Published todo"], "Build failed"],
    ["built and packaged, the files of both gone since: neither counts",
      [at("1.0.0", { kind: "package", files_gone: true }), at("1.0.0", { files_gone: true })], [],
      ["Added done", "Built todo", "Packaged todo", "Published todo"], "The built files are gone"],
    ["an older version's failed publish says nothing of this one", [at("0.9.0", { kind: "publish", state: "failed" }), at("1.0.0", {})], [],
      ["Added done", "Built done", "Packaged todo", "Published todo"], "Built"],
    ["this version's publish failed", [at("1.0.0", { kind: "publish", state: "failed" }), at("1.0.0", { kind: "package" }), at("1.0.0", {})], [],
      ["Added done", "Built done", "Packaged done", "Published failed"], "Publishing failed"],
  ])("%s", (_name, jobs, releases, want, text) => {
    const p = progress(product, jobs, releases as never);
    expect(states(p)).toEqual(want);
    expect(p.text).toBe(text);
  });

  it("knows which target built the version and which version the newest build was", () => {
    const s = versionState(product, [at("0.9.0", {}, "cli"), at("1.0.0", {}, "mac")], []);
    expect([s.builtBy, s.lastBuildVersion, s.built?.id]).toEqual(["Mac app", "0.9.0", expect.any(String)]);
    expect(versionState(product, [at("0.9.0", {})], []).built).toBeNull();
    // A failed other target is a failed last run for the sidebar's dot.
    expect(progress(product, [at("1.0.0", { state: "failed" }, "cli"), at("1.0.0", {}, "mac")], []).failed).toBe(true);
  });
});
