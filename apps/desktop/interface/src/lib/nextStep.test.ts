import { describe, expect, it } from "vitest";
import { nextStep, nextStrip, type NextStep, type ReadinessItem, type StepInputs } from "./nextStep";
import type { Approval, JobRecord } from "./types";

let seq = 0;
function job(kind: string, state: JobRecord["state"], over: Partial<JobRecord> = {}): JobRecord {
  seq += 1;
  return { id: `j${seq}`, product_id: "p", kind, title: `${kind} Acme`, state, created: "2026-01-01T00:00:00Z", ...over };
}

const request = (over: Partial<Approval> = {}): Approval => ({
  id: "r1", product_id: "p", action: "publish", plan: { title: "Publish Acme: beta" }, requested_by: "app",
  state: "pending", created: "2026-01-01T00:00:00Z", ...over,
});

const mac = { id: "mac", name: "Mac app", platform: "mac_o_s", enabled: true };
const web = { id: "site", name: "Site", platform: "web", enabled: true };
const dest = { label: "GitHub Releases" };
const destItem = (over: Partial<ReadinessItem>): ReadinessItem => ({ id: "destinations", title: "Destinations", state: "attention", ...over });
const suggestion = { label: "Netlify", why: "A site fits Netlify.", config: { kind: "netlify" }, needs: [] };

function inputs(over: Partial<StepInputs> & { product?: Partial<StepInputs["product"]> } = {}): StepInputs {
  return {
    jobs: [], approvals: [], readiness: [], missing: null, releases: [], ...over,
    product: { id: "p", name: "Acme", version: "1.2.0", source: { kind: "local" }, targets: [mac], destinations: [dest], ...over.product },
  };
}

// Newest first: a package after a build.
const packaged = () => [job("package", "succeeded"), job("build", "succeeded")];
const published = (version: string, over: Record<string, unknown> = {}) => ({ version, state: "published", publishes: ["github"], ...over });
const shipped = () => [job("publish", "succeeded"), ...packaged()];
// The jobs of one version, as the core records them.
const of = (version: string, jobs: JobRecord[]) => jobs.map((j) => ({ ...j, data: { ...(j.data as object), version } }));

describe("nextStep, first match", () => {
  it.each<[string, StepInputs, Partial<NextStep>]>([
    ["a waiting request wins over a running build",
      inputs({ approvals: [request()], jobs: [job("build", "running")] }),
      { kind: "approve", title: "Approve request", action: "Review plan", text: "Publish beta.", approvalId: "r1" }],
    ["an irreversible request, another product's ignored",
      inputs({ approvals: [request({ id: "x", product_id: "q" }), request({ plan: { title: "Release Acme (2.0)", irreversible: true } })] }),
      { kind: "approve", text: "Release 2.0. Cannot be undone." }],
    ["a title not naming the product stands",
      inputs({ approvals: [request({ plan: { title: "Publish Acmeish" } })] }), { text: "Publish Acmeish." }],
    ["a missing folder", inputs({ missing: "gone", jobs: [job("build", "running")] }),
      { kind: "locate", title: "Folder not found", action: "Locate folder", text: "Choose where it is now. History and settings are kept." }],
    ["a missing file", inputs({ missing: "gone", product: { source: { kind: "artifact" } } }), { action: "Locate file" }],
    ["a missing folder wins over a waiting request, which could not run",
      inputs({ missing: "gone", approvals: [request({ action: "build" })] }), { kind: "locate", action: "Locate folder" }],
    ["running work", inputs({ jobs: [job("notarize", "queued", { title: "Notarize Acme" })] }),
      { kind: "running", title: "Notarizing now", action: "Watch", text: "Notarize Acme" }],
    ["a check has no running title", inputs({ jobs: [job("check", "running"), ...packaged()] }), { kind: "publish" }],
    ["a failed build without an error",
      inputs({ jobs: [job("build", "failed"), job("build", "succeeded")] }),
      { kind: "fix-build", title: "Fix the build", action: "Open log", text: "The last build failed." }],
    ["a failed program points at the log",
      inputs({ jobs: [job("build", "failed", { error: "`npm run build` failed (exit 1): boom" })] }),
      { kind: "fix-build", text: "npm did not finish. Open the log for the details." }],
    ["a plain error stands alone", inputs({ jobs: [job("build", "failed", { error: "Build failed: x" })] }),
      { kind: "fix-build", text: "Build failed: x" }],
    ["a failed build of a switched-off target does not count",
      inputs({ product: { targets: [mac, { ...web, enabled: false }] }, jobs: [job("build", "failed", { data: { target: "site", target_id: "site" } }), ...packaged()] }),
      { kind: "publish" }],
    ["a cancelled build is not an ended one", inputs({ jobs: [job("build", "cancelled")] }), { kind: "build" }],
    ["no targets", inputs({ product: { targets: [] } }),
      { kind: "set-command", title: "Set a build command", action: "Add a build command", text: "Nothing to build was found. Enter the command you use." }],
    ["one target on", inputs(), { kind: "build", title: "Build it", action: "Build now", text: "Uses your own build tools." }],
    ["two targets on", inputs({ product: { targets: [mac, web] } }), { action: "Open Build", text: "Choose what to build." }],
    ["packaged, the build's files gone since (its folder moved)",
      inputs({ jobs: [job("package", "succeeded"), job("build", "succeeded", { files_gone: true })] }),
      { kind: "build", title: "Build it again", action: "Build now", text: "The built files are gone." }],
    ["built, never packaged", inputs({ jobs: [job("build", "succeeded")] }),
      { kind: "package", title: "Package it", action: "Package", text: "Make the file people download." }],
    ["a newer build than the package",
      inputs({ jobs: [job("build", "succeeded"), job("notarize", "succeeded"), job("build", "succeeded")] }),
      { kind: "package", title: "Package the new build", text: "A build newer than the last package exists." }],
    ["still loading after packaging", inputs({ jobs: packaged(), readiness: null }),
      { kind: "loading", title: "Checking what is next", action: "", text: "Reading your project." }],
    ["web only skips packaging and goes to destinations",
      inputs({ product: { targets: [web], destinations: [] }, jobs: [job("build", "succeeded")], readiness: [] }),
      { kind: "connect", title: "Choose a destination", action: "Choose", text: "A host, store or registry." }],
    ["a registry package's build is what it publishes",
      inputs({ product: { targets: [{ id: "npm", name: "npm package", platform: "package", enabled: true }], destinations: [] },
        jobs: [job("build", "succeeded")], readiness: [] }),
      { kind: "connect", title: "Choose a destination" }],
    ["a suggestion from readiness",
      inputs({ product: { targets: [web], destinations: [] }, jobs: [job("build", "succeeded")], readiness: [destItem({ suggested: suggestion })] }),
      { kind: "connect", title: "Add Netlify", action: "Add", text: "A site fits Netlify.", suggested: suggestion }],
    ["a ready-made build with a suggestion",
      inputs({ product: { source: { kind: "artifact" }, targets: [], destinations: [] }, readiness: [destItem({ suggested: suggestion })] }),
      { kind: "connect", title: "Add Netlify" }],
    ["an app without destinations", inputs({ product: { destinations: [] }, jobs: packaged() }),
      { kind: "connect", title: "Connect GitHub", action: "Connect", text: "Publish to GitHub Releases." }],
    ["no target on", inputs({ product: { targets: [{ ...web, enabled: false }], destinations: [] }, jobs: packaged() }),
      { kind: "connect", title: "Connect GitHub" }],
    ["destinations blocked", inputs({ jobs: packaged(), readiness: [destItem({ state: "blocked", detail: "No token." })] }),
      { kind: "finish-connect", title: "Set up GitHub Releases", action: "Open Publish", text: "No token." }],
    ["destinations blocked without a detail", inputs({ jobs: packaged(), readiness: [destItem({ state: "blocked" })] }),
      { text: "Missing a setting or token." }],
    ["published after the package", inputs({ jobs: [job("release", "succeeded"), ...packaged()], releases: [published("1.2.0")] }),
      { kind: "shipped", title: "Shipped", action: "See releases", text: "Version 1.2.0 is out." }],
    ["a beta out is out as a beta, beside the stable release still out",
      inputs({ product: { version: "1.3.0-beta.1" }, jobs: [job("release", "succeeded"), ...of("1.3.0-beta.1", packaged())],
        releases: [published("1.3.0-beta.1", { channel: "beta" }), published("1.2.0")] }),
      { kind: "shipped", title: "Shipped", text: "Version 1.2.0 is out. Version 1.3.0-beta.1 is out as a beta." }],
    ["a beta prepared after publishing is a draft, not out",
      inputs({ product: { version: "1.2.1-beta.1" }, jobs: of("1.2.0", shipped()),
        releases: [{ version: "1.2.1-beta.1", state: "draft", publishes: [] }, published("1.2.0")] }),
      { kind: "build", title: "Build 1.2.1-beta.1", action: "Build now", text: "Version 1.2.0 is out. 1.2.1-beta.1 is not built yet." }],
    ["a newer version prepared than built is built next, not published",
      inputs({ product: { version: "1.0.0" }, jobs: of("0.9.0", packaged()), releases: [{ version: "1.0.0", state: "draft" }] }),
      { kind: "build", title: "Build 1.0.0", action: "Build now", text: "The newest build is of 0.9.0. 1.0.0 is not built yet." }],
    ["this version built after an older one was packaged is packaged next",
      inputs({ product: { version: "1.0.0" }, jobs: [...of("1.0.0", [job("build", "succeeded")]), ...of("0.9.0", packaged())] }),
      { kind: "package", title: "Package it" }],
    ["a record without a destination is not out",
      inputs({ jobs: of("1.2.0", shipped()), releases: [{ version: "1.2.0", state: "published", publishes: [] }] }),
      { kind: "publish", title: "Publish 1.2.0" }],
    ["a rolled-back version is not out", inputs({ jobs: of("1.2.0", shipped()), releases: [published("1.2.0", { state: "rolled_back" })] }),
      { kind: "publish" }],
    ["after a rollback the version rolled back is not offered again: the one gone back to is out",
      inputs({ jobs: of("1.2.0", shipped()), releases: [published("1.2.0", { state: "rolled_back" }), published("1.1.0")] }),
      { kind: "shipped", title: "Rolled back to 1.1.0", action: "See releases",
        text: "Version 1.1.0 is out again; 1.2.0 was taken back. Raise the version to release again." }],
    ["after a rollback the stable release gone back to is out, not a beta out since",
      inputs({ jobs: of("1.2.0", shipped()),
        releases: [published("1.3.0-beta.1", { channel: "beta" }), published("1.2.0", { state: "rolled_back" }), published("1.1.0")] }),
      { kind: "shipped", title: "Rolled back to 1.1.0" }],
    ["a beta to a stable destination says the channel it goes out on, and what is out stays said",
      inputs({ product: { version: "1.2.1-beta.1", destinations: [{ label: "npm" }] }, jobs: of("1.2.1-beta.1", packaged()),
        readiness: [destItem({ state: "ready", goes_out: [{ destination: "npm", channel: "beta", note: "1.2.1-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release." }] })],
        releases: [{ version: "1.2.1-beta.1", state: "draft", publishes: [] }, published("1.2.0")] }),
      { kind: "publish", title: "Publish 1.2.1-beta.1 as a beta",
        text: "To npm. 1.2.1-beta.1 is a prerelease version, so it goes out as a beta, not as the latest stable release. Version 1.2.0 is out. You approve first." }],
    ["destinations of two channels name none in the title",
      inputs({ product: { version: "2.0.0-rc.1", destinations: [{ label: "a" }, { label: "b" }] }, jobs: packaged(),
        readiness: [destItem({ state: "ready", goes_out: [{ destination: "a", channel: "beta" }, { destination: "b", channel: "alpha" }] })] }),
      { kind: "publish", title: "Publish 2.0.0-rc.1", text: "To a, b. You approve first." }],
    ["a second beta prepared says the stable release out and the beta beside it",
      inputs({ product: { version: "1.2.1-beta.2" }, jobs: of("1.2.1-beta.1", shipped()),
        releases: [{ version: "1.2.1-beta.2", state: "draft", channel: "beta" }, published("1.2.1-beta.1", { channel: "beta" }), published("1.2.0", { state: "superseded" })] }),
      { kind: "build", text: "Version 1.2.0 is out, 1.2.1-beta.1 as a beta. 1.2.1-beta.2 is not built yet." }],
    ["a fix on an older line out since is not what is out in the current release's place",
      inputs({ product: { version: "1.3.0" }, jobs: of("1.3.0", [job("build", "succeeded")]),
        releases: [published("1.1.5", { current: false }), published("1.2.0", { current: true })] }),
      { kind: "package", text: "Version 1.2.0 is out. Make the file people download." }],
    ["a beta built, not yet packaged, keeps what is out",
      inputs({ product: { version: "1.2.1-beta.1" }, jobs: of("1.2.1-beta.1", [job("build", "succeeded")]), releases: [published("1.2.0")] }),
      { kind: "package", text: "Version 1.2.0 is out. Make the file people download." }],
    ["a failed program is named by the target it built",
      inputs({ jobs: [job("build", "failed", { error: "`sh -c make` failed (exit 2): boom", data: { target_id: "mac" } })] }),
      { kind: "fix-build", text: "The build of Mac app did not finish. Open the log for the details." }],
    ["a version still out beside newer ones", inputs({ jobs: shipped(), releases: [published("1.3.0"), published("1.2.0", { state: "superseded" })] }),
      { kind: "shipped", text: "Version 1.2.0 is out." }],
    ["the records still loading", inputs({ jobs: shipped(), releases: null }), { kind: "loading" }],
    ["a ready-made build whose version is not out goes on to publish",
      inputs({ product: { source: { kind: "artifact" }, targets: [] }, jobs: [job("publish", "succeeded")], releases: [] }),
      { kind: "publish" }],
    ["published without a version", inputs({ product: { version: null }, jobs: [job("publish", "succeeded"), ...packaged()] }),
      { kind: "shipped", text: "The latest build is out." }],
    ["a ready-made build once published",
      inputs({ product: { source: { kind: "artifact" }, targets: [] }, jobs: [job("publish", "succeeded")], releases: [published("1.2.0")] }),
      { kind: "shipped" }],
    ["a package after the last publish",
      inputs({ product: { destinations: [dest, { label: "npm" }] }, jobs: [job("package", "succeeded"), job("publish", "succeeded"), job("build", "succeeded")] }),
      { kind: "publish", title: "Publish 1.2.0", action: "Publish", text: "To GitHub Releases, npm. You approve first." }],
    ["publishing without a version", inputs({ product: { version: null }, jobs: packaged() }), { title: "Publish it" }],
  ])("%s", (_name, given, want) => expect(nextStep(given)).toMatchObject(want));
});

describe("nextStrip", () => {
  const step = (kind: NextStep["kind"], extra: Partial<NextStep> = {}): NextStep =>
    ({ kind, title: "T", action: "Go", text: "Why.", ...extra });
  it.each<[NextStep | null, "build" | "package", ReturnType<typeof nextStrip>]>([
    [step("package"), "build", { text: "T. Why.", action: "Go", to: "package" }],
    [step("package"), "package", null],
    [step("connect", { suggested: suggestion }), "package", { text: "T. Why.", action: "Add", to: "add" }],
    [step("connect"), "build", { text: "T. Why.", action: "Go", to: "publish" }],
    [step("finish-connect"), "package", { text: "T. Why.", action: "Go", to: "publish" }],
    [step("publish"), "build", { text: "T. Why.", action: "Go", to: "publish" }],
    [step("shipped"), "build", null],
    [step("build"), "build", null],
    [null, "build", null],
  ])("%o on %s", (given, tab, want) => expect(nextStrip(given, tab)).toEqual(want));
});
