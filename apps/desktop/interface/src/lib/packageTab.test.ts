import { describe, expect, it } from "vitest";
import * as p from "./packageTab";
import { AppState } from "./state.svelte";
import type { DmgLayout, JobRecord } from "./types";

const dev = { sha1: "abcdef", name: "Dev", kind: "developer_id_application" };
const other = { sha1: "123456", name: "Apple Development: A (T1)", kind: "apple_development" };

describe("initialIdentity", () => {
  it.each([
    [{ identity: " ABCDEF " }, [dev], "abcdef"],
    [{ identity: "Dev" }, [other, dev], "abcdef"],
    [{ identity: "-" }, [dev], "-"],
    [{ identity: "dev" }, [dev], ""],
    [{ identity: null }, [dev], ""],
    [null, [dev], ""],
  ])("%j", (settings, list, want) => expect(p.initialIdentity(settings, list)).toBe(want));
});

describe("notarizing", () => {
  it.each([
    ["zip", "abcdef", true],
    ["pkg", "abcdef", true],
    ["dmg", "123456", false],
    ["dmg", "-", false],
    ["crx-zip", "abcdef", false],
    [null, "abcdef", false],
  ])("%s with %s", (format, id, want) => expect(p.canNotarize(format, id, [dev, other])).toBe(want));

  it.each([
    ["keychain_profile", "ab", [], "Name the notarytool profile (at least 3 characters) made in Settings, Signing."],
    ["keychain_profile", " abc ", [], null],
    ["accounts_key", "", ["Key ID", "Issuer ID"], "The App Store Connect key in Accounts lacks its Key ID and Issuer ID. Add it in Accounts (a Team key, with an Issuer ID)."],
    ["accounts_key", "", [], null],
  ])("%s %j", (way, profile, missing, want) => expect(p.notarizeProblem(way, profile, missing)).toBe(want));

  it.each([
    [true, "This request is already waiting for your approval above."],
    [false, "Notarizing waits for your approval above."],
  ])("toast %s", (waiting, want) => expect(p.notarizeToast(waiting)).toBe(want));
});

describe("the make button", () => {
  it.each([
    [{ id: "crx-zip" }, false, "Make Chrome ZIP"],
    [{ id: "dmg" }, false, "Make DMG"],
    [{ id: "appimage" }, false, "Make APPIMAGE"],
    [{ id: "dmg" }, true, "Ask to notarize"],
    [null, false, "Make"],
  ])("%j %s", (format, notarize, want) => expect(p.makeButtonLabel(format, notarize)).toBe(want));

  const ok = { format: "zip", busy: false, notarizeProblem: null, layoutProblem: null, packaging: false };
  it.each([
    [{}, false],
    [{ format: null }, true],
    [{ busy: true }, true],
    [{ notarizeProblem: "x" }, true],
    [{ layoutProblem: "x" }, true],
    [{ packaging: true }, true],
  ])("blocked %j", (change, want) => expect(p.makeBlocked({ ...ok, ...change })).toBe(want));

  it.each([
    [{ layoutProblem: "The icons overlap.", anyMakeable: false, packaging: true }, { text: "The icons overlap.", error: true }],
    [{ layoutProblem: null, anyMakeable: false, packaging: true }, { text: "No package format can be made on this Linux machine. The ones above say what each needs.", error: false }],
    [{ layoutProblem: null, anyMakeable: true, packaging: true }, { text: "A package is being made. Wait for it, or stop it in Activity.", error: false }],
    [{ layoutProblem: null, anyMakeable: true, packaging: false }, null],
  ])("line %j", (s, want) => expect(p.packageLine(s)).toEqual(want));
});

describe("the packaging request", () => {
  const layout = { volume_name: "A", window: [660, 400], icon_size: 128, text_size: 13, background: { kind: "none" }, app_pos: [180, 190], applications_pos: [480, 190], extras: [], format: "ulfo", template: null } as DmgLayout;
  const form = { format: "dmg", identity: "abcdef", notarize: false, signIn: "accounts_key" as const, profile: " prof ", layout };
  it.each([
    [{}, { format: "dmg", sign_identity: "abcdef", installer_identity: null, notarize: null, dmg: layout }],
    [{ format: "pkg", notarize: true, signIn: "keychain_profile" }, { format: "pkg", sign_identity: "abcdef", installer_identity: "Inst", notarize: { kind: "keychain_profile", value: "prof" }, dmg: null }],
    [{ format: "zip", identity: "", notarize: true }, { format: "zip", sign_identity: null, installer_identity: null, notarize: { kind: "accounts_key" }, dmg: null }],
    [{ format: "crx-zip" }, { format: "crx-zip", sign_identity: null, installer_identity: null, notarize: null, dmg: null }],
  ])("%j", (change, want) => expect(p.packageRequest({ ...form, ...change }, { installer_identity: "Inst" })).toEqual(want));

  it("checks the layout only for a disk image", () => {
    const bad = { ...layout, background: { kind: "color" as const, value: "#abcd" } };
    expect(p.layoutProblem("dmg", bad)).toBe("Use a colour like #F3EFE6.");
    expect(p.layoutProblem("zip", bad)).toBeNull();
    expect(p.layoutProblem("dmg", layout)).toBeNull();
  });

  it("finds the running packaging job of the product", () => {
    const job = (id: string, kind: string, state: string, product_id = "a") => ({ id, kind, state, product_id, title: id, created: "" }) as JobRecord;
    const jobs = [job("1", "build", "running"), job("2", "package", "running", "b"), job("3", "notarize", "queued"), job("4", "package", "running")];
    expect(p.packagingJob(jobs, "a")?.id).toBe("3");
    expect(p.packagingJob([job("5", "package", "failed")], "a")).toBeNull();
  });
});

describe("GitHub Actions", () => {
  it.each([
    [null, true],
    ["Portlark can set up CI for Tauri apps only.", false],
    ["Files from other systems come from GitHub Actions; this project has no GitHub remote.", true],
  ])("applies %s", (error, want) => expect(p.ciApplies(error)).toBe(want));

  it.each([
    [{ previewError: "No remote.", workflowExists: true, collecting: true }, "No remote."],
    [{ previewError: null, workflowExists: true, collecting: true }, "Getting the files."],
    [{ previewError: null, workflowExists: false, collecting: true }, "Write the file, push it, then wait for GitHub."],
    [{ previewError: null, workflowExists: true, collecting: false }, null],
  ])("status line %j", (s, want) => expect(p.ciStatusLine(s)).toBe(want));

  const file = { path: "/f", os: "windows", arch: "x64" };
  it.each([
    [null, "Checking..."],
    [{ workflow_exists: false, files: [file] }, "No build file yet."],
    [{ workflow_exists: true, files: [] }, "Build file written. No files taken yet."],
    [{ workflow_exists: true, files: [file] }, "1 file from GitHub."],
    [{ workflow_exists: true, files: [file, file], version: "1.2.0" }, "2 files for 1.2.0 from GitHub."],
  ])("summary %j", (status, want) => expect(p.ciSummary(status)).toBe(want));

  it.each([
    ["windows", "x64", "Windows (x64)"],
    ["mac_o_s", "arm64", "macOS (Arm)"],
    ["linux", "universal", "Linux (universal)"],
    ["linux", "x86", "Linux (x86)"],
    ["freebsd", "riscv", "freebsd (riscv)"],
    ["linux", null, "Linux"],
    [null, null, "Unknown system"],
  ])("%s %s", (os, arch, want) => expect(p.systemWords(os, arch)).toBe(want));
});

describe("the newest package", () => {
  it("reads files, checks and the next fix", () => {
    const checks = [
      { id: "a", level: "pass", title: "A" },
      { id: "b", level: "warn", title: "B", fix: "not this" },
      { id: "c", level: "fail", title: "C" },
      { id: "d", level: "fail", title: "D", fix: "Do D." },
    ];
    const job = { id: "1", kind: "package", state: "succeeded", title: "t", created: "", artifacts: [{ path: "/o/a.zip", size: 3, sha256: "0123456789abcdef0123" }], data: { checks, checksums: "/o/SHA256SUMS" } } as unknown as JobRecord;
    expect(p.artifactsOf(job).map((a) => p.shortSum(a.sha256))).toEqual(["0123456789abcdef..."]);
    expect(p.checksOf(job)).toHaveLength(4);
    expect(p.nextFix(p.checksOf(job))).toBe("Do D.");
    expect(p.textOf(job, "checksums")).toBe("/o/SHA256SUMS");
    expect(p.artifactsOf(null)).toEqual([]);
  });

  it.each([
    [{ state: "running", summary: null, error: null }, "Running", "Icons: running"],
    [{ state: "succeeded", summary: "12 sizes", error: null }, "Done", "Icons: done, 12 sizes"],
    [{ state: "failed", summary: null, error: "too small" }, "Failed", "Icons: failed: too small"],
  ])("icon line %j", (job, word, want) => expect(p.iconLine(job as JobRecord, word)).toBe(want));

  it("names what a format needs only where it cannot be made", () => {
    expect(p.formatLine({ id: "dmg", label: "Disk image (DMG)", platform: "mac_o_s", host_ok: false, requires: ["python3", "hdiutil"] })).toBe("macOS · needs python3, hdiutil");
    expect(p.formatLine({ id: "zip", label: "ZIP", platform: "mac_o_s", host_ok: true, requires: ["ditto"] })).toBe("macOS");
  });
});

describe("what the tab hands the shared state", () => {
  const timers = { now: () => 0, set: () => 0, clear: () => {} };
  const request = (id: string, title: string) => ({ id, product_id: "a", action: "notarize", plan: { title }, requested_by: "app", state: "pending", created: "" });

  it("puts a filed request first, replacing its older copy", () => {
    const s = new AppState(timers);
    s.approvals = [request("r0", "other"), request("r1", "old")];
    s.putRequest(request("r1", "new"));
    expect(s.approvals.map((a) => [a.id, a.plan.title])).toEqual([["r1", "new"], ["r0", "other"]]);
  });

  it("takes a started job and offers to watch it", () => {
    const s = new AppState(timers);
    s.startedWithToast({ id: "j1", product_id: "a", kind: "package", title: "Package a as ZIP", state: "queued", created: "" });
    expect(s.jobs.map((j) => j.id)).toEqual(["j1"]);
    expect(s.toasts.map((t) => [t.text, t.action?.label])).toEqual([["Package a as ZIP.", "Watch"]]);
    s.runToastAction(s.toasts[0].id);
    expect(s.route).toEqual({ name: "activity", jobId: "j1" });
  });
});

describe("a product without package formats", () => {
  it("says the build's npm pack made its package, else that there are none", () => {
    const npm = { targets: [{ id: "npm-package", name: "npm package", build: [{ program: "npm", args: ["pack"] }] }] };
    expect(p.noFormatsText(npm as never)).toBe(
      "The build makes this package: its npm pack writes the .tgz file that the registry takes, so there is nothing more to package here.");
    expect(p.noFormatsText({ targets: [] })).toBe("No package formats for this product.");
  });
});

describe("a check's detail", () => {
  it.each([
    [{ title: "Some icon sizes are missing", detail: "Missing: 16, 32, 48, 128" }, "16, 32, 48, 128"],
    [{ title: "No page title", detail: "index.html" }, "index.html"],
    [{ title: "Name", detail: "Missing: a name" }, "Missing: a name"],
    [{ title: "Fine", detail: null }, null],
  ])("%j", (c, want) => expect(p.checkDetail(c)).toBe(want));
});
