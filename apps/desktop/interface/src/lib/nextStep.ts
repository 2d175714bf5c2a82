// The product's next step: the one thing the window suggests doing now for a
// product, and the small strip the Build and Package tabs show under their
// content to point onward. Plain functions, no DOM.
import { classify } from "./client";
import { jobCounts, shortTitle } from "./texts";
import type { Approval, JobRecord, Product } from "./types";

export type NextKind =
  | "approve" | "locate" | "running" | "fix-build" | "set-command" | "build" | "package"
  | "loading" | "connect" | "finish-connect" | "shipped" | "publish";

export interface Suggestion {
  label: string;
  why?: string;
  config: unknown;
  needs?: unknown[];
}

/** One readiness item of the back end's report. */
export interface ReadinessItem {
  id: string;
  title: string;
  state: "ready" | "attention" | "blocked" | "skipped";
  detail?: string | null;
  action?: string | null;
  suggested?: Suggestion | null;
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

/** A release record as the step reads it (list_releases, newest first). */
export interface ReleaseRecord {
  version: string;
  state: string;
  /** The publish jobs that published it, one a destination. */
  publishes?: string[];
}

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

// Out: published to at least one destination and not taken back since. A
// draft is not, whatever jobs ran meanwhile.
const takenBack = ["draft", "rolled_back", "withdrawn"];
export function isOut(release: ReleaseRecord): boolean {
  return (release.publishes ?? []).length > 0 && !takenBack.includes(release.state);
}

export const runningTitles: Record<string, string> = {
  build: "Building now", package: "Packaging now", sign: "Signing now", notarize: "Notarizing now",
  publish: "Publishing now", release: "Shipping now", import: "Reading the project",
};

// Platforms that ship as files, so GitHub Releases fits them.
const releasePlatforms = ["mac_o_s", "windows", "linux", "cli", "android"];

const ended = (j: JobRecord) => j.state === "succeeded" || j.state === "failed";
const active = (j: JobRecord) => j.state === "queued" || j.state === "running";

/** What a failed build says in the step: the classified head, pointing at the log when there is more. */
export function buildFailureText(job: Pick<JobRecord, "error">): string {
  if (!job.error) return "The last build failed.";
  const { head, detail } = classify(job.error);
  if (!detail) return head;
  return `${head.replace(/ See the details below\.$/, "")} Open the log for the details.`;
}

function labelOf(destination: unknown): string {
  const label = (destination as { label?: unknown } | null)?.label;
  return typeof label === "string" ? label : "";
}

export function nextStep({ product, jobs, approvals, readiness, missing, releases }: StepInputs): NextStep {
  const artifact = product.source?.kind === "artifact";
  const mine = jobs.filter((j) => j.product_id === product.id && jobCounts(j, product));
  const targets = product.targets ?? [];
  const on = targets.filter((t) => t.enabled !== false);
  const destinations = product.destinations ?? [];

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

  const lastBuild = mine.find((j) => j.kind === "build" && ended(j)) ?? null;
  if (!artifact && lastBuild?.state === "failed") {
    return { kind: "fix-build", title: "Fix the build", action: "Open log", text: buildFailureText(lastBuild), jobId: lastBuild.id };
  }
  if (!artifact && !lastBuild && targets.length === 0) {
    return {
      kind: "set-command", title: "Set a build command", action: "Add a build command",
      text: "Nothing to build was found. Enter the command you use.",
    };
  }
  if (!artifact && !lastBuild) {
    const one = on.length === 1;
    return {
      kind: "build", title: "Build it", action: one ? "Build now" : "Open Build",
      text: one ? "Uses your own build tools." : "Choose what to build.",
    };
  }

  // Where the newest succeeded package sits in the list (newest first). The
  // build stands for it when every target switched on is a site or a registry
  // package (npm, PyPI, crates: the build makes what is published), as the
  // core's packaging rule says; a ready-made build is packaged.
  const webOnly = on.length > 0 && (on.every((t) => t.platform === "web") || on.every((t) => t.platform === "package"));
  const succeededAt = (kinds: string[]) => mine.findIndex((j) => kinds.includes(j.kind) && j.state === "succeeded");
  const buildAt = succeededAt(["build"]);
  const packageAt = artifact ? mine.length : webOnly ? buildAt : succeededAt(["package", "notarize"]);
  const packaged = packageAt >= 0;
  if (!packaged) return { kind: "package", title: "Package it", action: "Package", text: "Make the file people download." };
  if (!artifact && !webOnly && buildAt >= 0 && buildAt < packageAt) {
    return { kind: "package", title: "Package the new build", action: "Package", text: "A build newer than the last package exists." };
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
  // "Shipped" only for what the release records say went out: a publish job
  // after the package is not enough when the version is a draft prepared since.
  const shippedAt = succeededAt(["publish", "release"]);
  if (shippedAt >= 0 && shippedAt < packageAt) {
    if (!product.version) return { kind: "shipped", title: "Shipped", action: "See releases", text: "The latest build is out." };
    if (releases === null) return { kind: "loading", title: "Checking what is next", action: "", text: "Reading your project." };
    if (releases.some((r) => r.version === product.version && isOut(r))) {
      return { kind: "shipped", title: "Shipped", action: "See releases", text: `Version ${product.version} is out.` };
    }
    // The package went out as an older version: this one is built next.
    const out = releases.find(isOut);
    const before = out ? `Version ${out.version} is out. ` : "";
    if (!artifact) {
      const one = on.length === 1;
      return {
        kind: "build", title: `Build ${product.version}`, action: one ? "Build now" : "Open Build",
        text: `${before}${product.version} is not built yet.`,
      };
    }
  }
  return {
    kind: "publish", title: product.version ? `Publish ${product.version}` : "Publish it", action: "Publish",
    text: `To ${destinations.map(labelOf).join(", ")}. You approve first.`,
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
