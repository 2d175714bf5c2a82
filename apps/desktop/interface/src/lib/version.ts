// One state for a product's version: the version the product is at now, the
// build that made it (its target, and the version the newest build was of),
// the package that holds it and the release that published it. The
// Overview's next step, its release line, the Library's cards and the
// sidebar's dot all read this one model, so no screen mixes one version's
// build with another's release. Plain functions, no DOM.
import { dataOf, jobCounts } from "./texts";
import type { JobRecord, Product } from "./types";

/** A release record as the window reads it (list_releases, newest first). */
export interface ReleaseRecord {
  version: string;
  state: string;
  /** The channel it went out on; stable when the record does not say. */
  channel?: string;
  /** The destinations that published it. */
  publishes?: string[];
  /** Whether the library judges it the current release (the highest stable one out). */
  current?: boolean;
}

// Out: published to at least one destination and not taken back since. A
// draft is not, whatever jobs ran meanwhile.
const takenBack = ["draft", "rolled_back", "withdrawn"];
const rolledBackStates = ["rolled_back", "partly_rolled_back"];
export function isOut(release: ReleaseRecord): boolean {
  return (release.publishes ?? []).length > 0 && !takenBack.includes(release.state);
}

export type StepState = "done" | "failed" | "running" | "todo";
export interface ProgressStep {
  label: string;
  state: StepState;
  time: string | null;
}
export interface Progress {
  steps: ProgressStep[];
  text: string;
  time: string | null;
  failed: boolean;
}

/** The product as the model reads it. */
export type VersionProduct = Pick<Product, "id"> &
  Partial<Pick<Product, "version" | "source">> & {
    targets?: Array<{ id: string; name: string; enabled?: boolean; platform?: string; build?: Array<{ program?: string; args?: string[] }> }>;
  };

export interface VersionState {
  /** The version the product is at; none without one. */
  version: string | null;
  /** The newest build that ended (succeeded or failed), of any version. */
  lastBuild: JobRecord | null;
  /** The version that build was of: none when it had none, undefined when its record does not say. */
  lastBuildVersion: string | null | undefined;
  /** The newest succeeded build of this version whose files are still there, and the name of the target that made it. */
  built: JobRecord | null;
  /** The newest succeeded build of this version when its files are gone since: it has to be built again. */
  gone: JobRecord | null;
  builtBy: string | null;
  /** The newest succeeded package of this version (the build, where the build makes what is published). */
  packaged: JobRecord | null;
  /** Whether the build stands for the package: sites and registry packages, or a build that packs. */
  buildIsPackage: boolean;
  /** The release of this version that went out; none when none did or the records are not read yet. */
  published: ReleaseRecord | null;
  /** The newest release that went out, of any version. */
  lastOut: ReleaseRecord | null;
  /** This version's release was rolled back and another one is out again in its place (lastOut). */
  rolledBack: ReleaseRecord | null;
  /** The release records were read (none while they load). */
  releasesKnown: boolean;
  /** The jobs that count for the product, newest first. */
  jobs: JobRecord[];
  progress: Progress;
}

const noVersion = Symbol("unrecorded");

/** The version a job says it was for: none when it was made without one, undefined for a record from before jobs kept it. */
export function jobVersion(job: Pick<JobRecord, "data">): string | null | undefined {
  const data = dataOf(job);
  if (!data || !Object.hasOwn(data, "version")) return undefined;
  const v = data.version;
  return typeof v === "string" && v.trim() !== "" ? v : null;
}

function forVersion(job: JobRecord, version: string | null): boolean {
  // Without a version there is nothing to tell builds apart by; a record that
  // does not say is taken as the current version's, as before records kept it.
  if (version === null) return true;
  const was = jobVersion(job) ?? noVersion;
  return was === noVersion || was === version;
}

function targetIdOf(job: JobRecord): string | null {
  const data = dataOf(job);
  const id = data?.target_id ?? data?.target;
  return typeof id === "string" ? id : null;
}

/**
 * Whether the product's own build makes its package: a switched-on target
 * whose commands run `npm pack`, whose .tgz is what the registry takes, so
 * no packaging run follows.
 */
export function buildMakesPackage(product: Pick<VersionProduct, "targets">): boolean {
  return (product.targets ?? []).some((t) => t.enabled !== false && (t.build ?? []).some((c) => c.program === "npm" && c.args?.[0] === "pack"));
}

/** Every switched-on target is a site, or every one a registry package (npm, PyPI, crates): the build makes what is published. */
export function webOnly(product: Pick<VersionProduct, "targets">): boolean {
  const on = (product.targets ?? []).filter((t) => t.enabled !== false);
  return on.length > 0 && (on.every((t) => t.platform === "web") || on.every((t) => t.platform === "package"));
}

// A run whose files are gone since (its folder moved or cleaned) made nothing
// a later step can take: it is to do again, as the readiness report says.
const stateOf = (job: JobRecord | null | undefined): StepState =>
  !job || job.files_gone ? "todo" : job.state === "succeeded" ? "done" : job.state === "failed" ? "failed" : "running";
const timeOf = (job: JobRecord | null | undefined) => (!job || job.files_gone ? null : (job.finished ?? job.created));
const ended = (j: JobRecord) => j.state === "succeeded" || j.state === "failed";

const words: Record<string, { failed: string; running: string }> = {
  Built: { failed: "Build failed", running: "Building" },
  Packaged: { failed: "Packaging failed", running: "Packaging" },
  Published: { failed: "Publishing failed", running: "Publishing" },
};

export function versionState(product: VersionProduct, jobs: JobRecord[], releases: ReleaseRecord[] | null = null): VersionState {
  const version = product.version?.trim() ? product.version : null;
  const mine = jobs.filter((j) => j.product_id === product.id && jobCounts(j, product as Pick<Product, "targets">));
  const of = (kinds: string[]) => mine.filter((j) => kinds.includes(j.kind) && j.state !== "cancelled" && forVersion(j, version));
  const nameOf = (job: JobRecord | null) => {
    const id = job ? targetIdOf(job) : null;
    return (product.targets ?? []).find((t) => t.id === id)?.name ?? id;
  };

  const lastBuild = mine.find((j) => j.kind === "build" && ended(j)) ?? null;
  const builds = of(["build"]);
  const newestBuilt = builds.find((j) => j.state === "succeeded") ?? null;
  const gone = newestBuilt?.files_gone ? newestBuilt : null;
  const built = gone ? null : newestBuilt;
  const buildIsPackage = buildMakesPackage(product) || webOnly(product);
  const packages = buildIsPackage ? builds : of(["package", "sign", "notarize"]);
  const newestPackaged = packages.find((j) => j.state === "succeeded") ?? null;
  const packaged = newestPackaged?.files_gone ? null : newestPackaged;
  const published = releases?.find((r) => r.version === version && isOut(r)) ?? null;
  // A beta that went out does not take the stable release's place.
  const lastOut = releases?.find((r) => isOut(r) && (r.channel ?? "stable") === "stable") ?? releases?.find(isOut) ?? null;
  // Rolled back: the records say this version was taken back and another is out in its place.
  const rolledBack =
    (lastOut && lastOut.version !== version && releases?.find((r) => r.version === version && rolledBackStates.includes(r.state))) || null;

  // Built: the newest build of this version decides, except that a failure of
  // another target than the one that made the version is that target's own.
  const newestBuild = builds[0] ?? null;
  const otherFailed = !!newestBuild && newestBuild.state === "failed" && !!built && targetIdOf(newestBuild) !== targetIdOf(built);
  const buildStep: ProgressStep = otherFailed
    ? { label: "Built", state: "done", time: timeOf(built) }
    : { label: "Built", state: stateOf(newestBuild), time: timeOf(newestBuild) };
  const newestPackage = buildIsPackage ? null : (packages[0] ?? null);
  // Where the build makes the package, a failed build failed to build: nothing
  // tried to package, so that dot is still to do, never red.
  const packageStep: ProgressStep = buildIsPackage
    ? { ...buildStep, label: "Packaged", state: buildStep.state === "failed" ? "todo" : buildStep.state }
    : { label: "Packaged", state: stateOf(newestPackage), time: timeOf(newestPackage) };
  // Published: what the release records say went out; a publish of this
  // version running or failed says so while nothing did.
  const newestPublish = of(["publish", "release"])[0] ?? null;
  let publishStep: ProgressStep;
  if (rolledBack && newestPublish?.state !== "running" && newestPublish?.state !== "queued") {
    // Went out, then taken back: what is out is the release it went back to.
    publishStep = { label: "Published", state: "done", time: null };
  } else if (published && newestPublish?.state !== "running" && newestPublish?.state !== "queued") {
    publishStep = { label: "Published", state: "done", time: timeOf(newestPublish) };
  } else if (releases === null || !newestPublish || newestPublish.state !== "succeeded") {
    publishStep = { label: "Published", state: stateOf(newestPublish), time: timeOf(newestPublish) };
  } else {
    // A publish that went through while the records say nothing went out (a
    // step left by hand, a release taken back since).
    publishStep = { label: "Published", state: "todo", time: null };
  }

  const steps: ProgressStep[] = [{ label: "Added", state: "done", time: null }, buildStep, packageStep, publishStep];
  const failedAt = steps.findIndex((s) => s.state === "failed");
  const runningAt = steps.findIndex((s) => s.state === "running");
  const lastDone = steps.reduce((at, s, i) => (s.state === "done" ? i : at), 0);
  let text: string;
  let time: string | null;
  if (failedAt >= 0) {
    text = words[steps[failedAt].label].failed;
    time = steps[failedAt].time;
  } else if (otherFailed) {
    text = `Build of ${nameOf(newestBuild)} failed`;
    time = timeOf(newestBuild);
  } else if (runningAt >= 0) {
    text = words[steps[runningAt].label].running;
    time = steps[runningAt].time;
  } else if (gone && buildStep.state === "todo") {
    text = "The built files are gone";
    time = null;
  } else if (rolledBack && lastOut) {
    text = `Rolled back to ${lastOut.version}`;
    time = null;
  } else {
    text = lastDone === 0 ? "Not built yet" : steps[lastDone].label;
    time = steps[lastDone].time;
  }

  return {
    version, lastBuild, lastBuildVersion: lastBuild ? jobVersion(lastBuild) : undefined,
    built, gone, builtBy: nameOf(built), packaged, buildIsPackage, published,
    lastOut, rolledBack, releasesKnown: releases !== null, jobs: mine,
    progress: { steps, text, time, failed: failedAt >= 0 || otherFailed },
  };
}

/** The release line's steps and the words under it, for the product's current version. */
export function progress(product: VersionProduct, jobs: JobRecord[], releases: ReleaseRecord[] | null = null): Progress {
  return versionState(product, jobs, releases).progress;
}
