// The product's next step: the one thing the window suggests doing now for a
// product, and the small strip the Build and Package tabs show under their
// content to point onward. Plain functions, no DOM.
import { classify } from "./client";
import { asChannel, shortTitle } from "./texts";
import type { Approval, JobRecord, Product } from "./types";
import { isOut, versionState, webOnly, type ReleaseRecord } from "./version";

export type NextKind =
  | "approve" | "locate" | "running" | "fix-build" | "set-command" | "build" | "package"
  | "loading" | "connect" | "finish-connect" | "shipped" | "publish";

export interface Suggestion {
  label: string;
  why?: string;
  config: unknown;
  needs?: unknown[];
}

/** Where a destination sends the product's version, by the library's channel rule. */
export interface GoesOut {
  destination: string;
  channel: string;
  /** The rule's note when it is not the destination's own channel. */
  note?: string;
}

/** One readiness item of the back end's report. */
export interface ReadinessItem {
  id: string;
  title: string;
  state: "ready" | "attention" | "blocked" | "skipped";
  detail?: string | null;
  action?: string | null;
  suggested?: Suggestion | null;
  /** On the destinations line: the channel each destination publishes the version on. */
  goes_out?: GoesOut[];
}

export interface NextStep {
  kind: NextKind;
  title: string;
  action: string;
  text: string;
  approvalId?: string;
  jobId?: string;
  suggested?: Suggestion;
}

/** The product as this rule reads it: the frame passes the library's record. */
type StepProduct = Pick<Product, "id" | "name" | "version" | "source" | "destinations"> & {
  targets?: Array<{ id: string; name: string; enabled?: boolean; platform?: string }>;
};

export type { ReleaseRecord } from "./version";
export { isOut } from "./version";

export interface StepInputs {
  product: StepProduct;
  jobs: JobRecord[];
  approvals: Approval[];
  /** The readiness items; none while they load. */
  readiness: ReadinessItem[] | null;
  /** The missing-folder message, or none. */
  missing: string | null | undefined;
  /** The product's release records; none while they load. */
  releases: ReleaseRecord[] | null;
}

export const runningTitles: Record<string, string> = {
  build: "Building now", package: "Packaging now", sign: "Signing now", notarize: "Notarizing now",
  publish: "Publishing now", release: "Shipping now", import: "Reading the project",
};

// Platforms that ship as files, so GitHub Releases fits them.
const releasePlatforms = ["mac_o_s", "windows", "linux", "cli", "android"];

const ended = (j: JobRecord) => j.state === "succeeded" || j.state === "failed";
const active = (j: JobRecord) => j.state === "queued" || j.state === "running";

/**
 * What a failed build says in the step: the classified head, pointing at the
 * log when there is more. A program that did not finish is named by the
 * target it built, not by its command.
 */
export function buildFailureText(job: Pick<JobRecord, "error" | "data">, product?: Pick<StepProduct, "targets">): string {
  if (!job.error) return "The last build failed.";
  const { head, detail } = classify(job.error);
  if (!detail) return head;
  const data = (job.data ?? {}) as { target_id?: unknown; target?: unknown };
  const id = typeof data.target_id === "string" ? data.target_id : typeof data.target === "string" ? data.target : null;
  const target = (product?.targets ?? []).find((t) => t.id === id)?.name;
  const said = target && / did not finish\. See the details below\.$/.test(head) ? `The build of ${target} did not finish.` : head;
  return `${said.replace(/ See the details below\.$/, "")} Open the log for the details.`;
}

/**
 * What is out, by the release records, other than this version: the newest
 * stable release, and a newer prerelease beside it on its own channel
 * ("Version 1.0.0 is out, 1.0.1-beta.1 as a beta. "); empty when nothing else is.
 */
export function outLine(releases: ReleaseRecord[] | null, version: string | null): string {
  const others = (releases ?? []).filter((r) => r.version !== version && isOut(r));
  // The current release as the library judges it, else the newest stable one: a fix on an older line is not it.
  const current = others.findIndex((r) => r.current === true && (r.channel ?? "stable") === "stable");
  const stableAt = current >= 0 ? current : others.findIndex((r) => (r.channel ?? "stable") === "stable");
  const pre = others.find((r, i) => (r.channel ?? "stable") !== "stable" && (stableAt < 0 || i < stableAt));
  const stable = stableAt >= 0 ? others[stableAt] : null;
  if (stable && pre) return `Version ${stable.version} is out, ${pre.version} ${asChannel(pre.channel ?? "beta")}. `;
  if (stable) return `Version ${stable.version} is out. `;
  return pre ? `Version ${pre.version} is out ${asChannel(pre.channel ?? "beta")}. ` : "";
}

/** " as a beta" or " as an alpha" when every destination sends the version on that channel, else nothing. */
export function channelWords(goesOut: GoesOut[] | undefined): string {
  const channels = [...new Set((goesOut ?? []).map((g) => g.channel))];
  if (channels.length !== 1 || channels[0] === "stable") return "";
  return ` ${asChannel(channels[0])}`;
}

function labelOf(destination: unknown): string {
  const label = (destination as { label?: unknown } | null)?.label;
  return typeof label === "string" ? label : "";
}

export function nextStep({ product, jobs, approvals, readiness, missing, releases }: StepInputs): NextStep {
  const artifact = product.source?.kind === "artifact";
  // The one model of the product's version: its build, package and release.
  const state = versionState(product, jobs, releases);
  const mine = state.jobs;
  const targets = product.targets ?? [];
  const on = targets.filter((t) => t.enabled !== false);
  const destinations = product.destinations ?? [];
  const version = state.version;

  // With the folder gone nothing can run, a waiting request neither: the
  // one thing offered is to find it, before anyone is asked for a yes.
  if (missing) {
    return {
      kind: "locate", title: "Folder not found", action: artifact ? "Locate file" : "Locate folder",
      text: "Choose where it is now. History and settings are kept.",
    };
  }
  const request = approvals.find((a) => a.product_id === product.id && a.state === "pending");
  if (request) {
    const title = shortTitle(request.plan.title, product.name.trim());
    return {
      kind: "approve", title: "Approve request", action: "Review plan", approvalId: request.id,
      text: `${title}.${request.plan.irreversible ? " Cannot be undone." : ""}`,
    };
  }
  const running = mine.find((j) => active(j) && j.kind in runningTitles);
  if (running) return { kind: "running", title: runningTitles[running.kind], action: "Watch", text: running.title, jobId: running.id };

  const lastBuild = state.lastBuild;
  if (!artifact && lastBuild?.state === "failed") {
    return { kind: "fix-build", title: "Fix the build", action: "Open log", text: buildFailureText(lastBuild, product), jobId: lastBuild.id };
  }
  // Rolled back: the records say this version was taken back and the one
  // before is out again; it is not offered again, the next is a new version.
  if (state.rolledBack && state.lastOut) {
    return {
      kind: "shipped", title: `Rolled back to ${state.lastOut.version}`, action: "See releases",
      text: `Version ${state.lastOut.version} is out again; ${version} was taken back. Raise the version to release again.`,
    };
  }
  if (!artifact && !lastBuild && targets.length === 0) {
    return {
      kind: "set-command", title: "Set a build command", action: "Add a build command",
      text: "Nothing to build was found. Enter the command you use.",
    };
  }
  const one = on.length === 1;
  if (!artifact && !lastBuild) {
    return {
      kind: "build", title: "Build it", action: one ? "Build now" : "Open Build",
      text: one ? "Uses your own build tools." : "Choose what to build.",
    };
  }
  // The build's files went away since (a folder moved or cleaned): nothing
  // of it can be packaged or published, as the readiness report says.
  if (!artifact && state.gone) {
    return {
      kind: "build", title: "Build it again", action: one ? "Build now" : "Open Build",
      text: "The built files are gone.",
    };
  }
  // A version prepared since the newest build is built next: what was built,
  // packaged and published before is another version's.
  if (!artifact && !state.built && version) {
    const out = outLine(releases, version);
    const was = state.lastBuildVersion;
    const before = out || (was ? `The newest build is of ${was}. ` : "");
    return {
      kind: "build", title: `Build ${version}`, action: one ? "Build now" : "Open Build",
      text: `${before}${version} is not built yet.`,
    };
  }

  // Where the newest succeeded package of this version sits in the list
  // (newest first). The build stands for it when every target switched on
  // is a site or a registry package (npm, PyPI, crates: the build makes what
  // is published), as the core's packaging rule says; a ready-made build is packaged.
  // What is out stays said while a newer version is only prepared or built.
  const out = outLine(releases, version);
  const site = webOnly(product);
  const buildAt = state.built ? mine.indexOf(state.built) : -1;
  const packageAt = artifact ? mine.length : site ? buildAt : state.packaged ? mine.indexOf(state.packaged) : -1;
  if (packageAt < 0) return { kind: "package", title: "Package it", action: "Package", text: `${out}Make the file people download.` };
  if (!artifact && !site && buildAt >= 0 && buildAt < packageAt) {
    return { kind: "package", title: "Package the new build", action: "Package", text: `${out}A build newer than the last package exists.` };
  }
  if (readiness === null) return { kind: "loading", title: "Checking what is next", action: "", text: "Reading your project." };

  const place = readiness.find((i) => i.id === "destinations");
  if (destinations.length === 0) {
    if (place?.suggested) {
      const s = place.suggested;
      return { kind: "connect", title: `Add ${s.label}`, action: "Add", text: s.why ?? "", suggested: s };
    }
    if (on.length === 0 || on.some((t) => releasePlatforms.includes(t.platform ?? ""))) {
      return { kind: "connect", title: "Connect GitHub", action: "Connect", text: "Publish to GitHub Releases." };
    }
    return { kind: "connect", title: "Choose a destination", action: "Choose", text: "A host, store or registry." };
  }
  if (place?.state === "blocked") {
    return {
      kind: "finish-connect", title: `Set up ${labelOf(destinations[0])}`, action: "Open Publish",
      text: place.detail || "Missing a setting or token.",
    };
  }
  // "Shipped" only for what the release records say went out: this version's
  // release, published and not taken back. A draft prepared since is not.
  if (version) {
    if (!state.releasesKnown) return { kind: "loading", title: "Checking what is next", action: "", text: "Reading your project." };
    if (state.published) {
      // A prerelease is out on its own channel, never in the stable release's place.
      const channel = state.published.channel ?? "stable";
      const text = channel === "stable" ? `Version ${version} is out.` : `${out}Version ${version} is out ${asChannel(channel)}.`;
      return { kind: "shipped", title: "Shipped", action: "See releases", text };
    }
  } else {
    const shippedAt = mine.findIndex((j) => (j.kind === "publish" || j.kind === "release") && j.state === "succeeded");
    if (shippedAt >= 0 && shippedAt < packageAt) return { kind: "shipped", title: "Shipped", action: "See releases", text: "The latest build is out." };
  }
  // The channel it goes out on, where the person decides: a prerelease on a
  // stable destination goes out as a beta, and the channel rule says so.
  const goesOut = version ? place?.goes_out : undefined;
  const notes = [...new Set((goesOut ?? []).map((g) => g.note).filter((n): n is string => !!n))];
  return {
    kind: "publish", title: version ? `Publish ${version}${channelWords(goesOut)}` : "Publish it", action: "Publish",
    text: `To ${destinations.map(labelOf).join(", ")}. ${notes.map((n) => `${n} `).join("")}${out}You approve first.`,
  };
}

export interface Strip {
  text: string;
  action: string;
  /** The tab the button leads to, or "add" to add the suggested destination. */
  to: "package" | "publish" | "add";
}

/** The Next strip under the Build or Package tab, or none for this step. */
export function nextStrip(step: NextStep | null, tab: "build" | "package"): Strip | null {
  if (!step) return null;
  const text = `${step.title}. ${step.text}`;
  if (step.kind === "package" && tab === "build") return { text, action: step.action, to: "package" };
  if (step.kind === "connect" && step.suggested) return { text, action: "Add", to: "add" };
  if (step.kind === "connect" || step.kind === "finish-connect" || step.kind === "publish") {
    return { text, action: step.action, to: "publish" };
  }
  return null;
}
