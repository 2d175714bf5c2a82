// The Activity screen's rules: whose a job is, the filter counts, running a
// failed build or packaging run again, and the clear-finished texts.
import { dataOf, isActive, relativeTime } from "./texts";
import type { Approval, JobRecord, Product } from "./types";

export type Filter = "all" | "running" | "failed";

/** The job's product id: its own, else a text `product_id` in its data. */
export function jobProduct(job: Pick<JobRecord, "product_id" | "data">): string | null {
  if (job.product_id) return job.product_id;
  const id = dataOf(job)?.product_id;
  return typeof id === "string" && id !== "" ? id : null;
}

export function productLabel(job: Pick<JobRecord, "product_id" | "data">, products: Pick<Product, "id" | "name">[]): string {
  const id = jobProduct(job);
  if (!id) return "Portlark";
  return products.find((p) => p.id === id)?.name ?? id;
}

/** Approved requests whose work failed before any job existed. */
export function unstartedRequests(decisions: Approval[] | null): Approval[] {
  return (decisions ?? []).filter((d) => d.state === "failed" && !d.job_id);
}

export function filterCounts(jobs: JobRecord[], unstarted: number): Record<Filter, number> {
  return {
    all: jobs.length,
    running: jobs.filter(isActive).length,
    failed: jobs.filter((j) => j.state === "failed").length + unstarted,
  };
}

export function inFilter(job: JobRecord, filter: Filter): boolean {
  if (filter === "running") return isActive(job);
  if (filter === "failed") return job.state === "failed";
  return true;
}

export { jobTone } from "./texts";

export interface Signing {
  identity?: string | null;
  installer_identity?: string | null;
}

export type RerunPlan =
  | { command: "start_build"; args: { productId: string; targetId: string; env: string | null } }
  | { command: "start_package"; args: { productId: string; request: { format: string; sign_identity: string | null; installer_identity: string | null } } }
  | { open: "build" | "package" };

const signed = ["dmg", "zip", "pkg"];

/** The format named by a packaging title's last word after " as ", lower-cased. */
export function packageFormat(title: string): string | null {
  const at = title.lastIndexOf(" as ");
  if (at < 0) return null;
  const word = title.slice(at + 4).trim().split(/\s+/).pop() ?? "";
  return word === "" ? null : word.toLowerCase();
}

/** Whether the format reads the product's signing settings first. */
export function needsSigning(job: Pick<JobRecord, "kind" | "title">): boolean {
  const format = job.kind === "package" ? packageFormat(job.title) : null;
  return format !== null && signed.includes(format);
}

/** What "Build again" or "Package again" does for a failed job of a known product. */
export function rerunPlan(job: JobRecord, signing: Signing | null): RerunPlan {
  const productId = jobProduct(job) ?? "";
  if (job.kind === "build") {
    const data = dataOf(job);
    const target = data?.target_id;
    if (typeof target !== "string" || target === "") return { open: "build" };
    const env = typeof data?.env === "string" && data.env !== "" ? data.env : null;
    return { command: "start_build", args: { productId, targetId: target, env } };
  }
  const format = packageFormat(job.title);
  if (!format) return { open: "package" };
  const sign = signed.includes(format) ? (signing?.identity ?? null) : null;
  const installer = format === "pkg" ? (signing?.installer_identity ?? null) : null;
  return { command: "start_package", args: { productId, request: { format, sign_identity: sign, installer_identity: installer } } };
}

/** A build or packaging that failed or was stopped (by the person, or by a quit) can run again. */
export function canRerun(job: JobRecord, products: Pick<Product, "id">[]): boolean {
  return (job.state === "failed" || job.state === "cancelled") && (job.kind === "build" || job.kind === "package") &&
    products.some((p) => p.id === job.product_id);
}

/** Another job of the same product and kind is queued or running. */
export function rerunBlocked(job: JobRecord, jobs: JobRecord[]): boolean {
  return jobs.some((j) => j.id !== job.id && j.kind === job.kind && j.product_id === job.product_id && isActive(j));
}

/** The product tab "Open" goes to for a job's kind. */
export function tabForKind(kind: string): "build" | "package" | "publish" | "overview" {
  if (kind === "build") return "build";
  if (kind === "package" || kind === "sign" || kind === "notarize") return "package";
  if (kind === "publish" || kind === "release") return "publish";
  return "overview";
}

export function clearQuestion(n: number): string {
  return `Clear ${n} finished and their logs?`;
}

export function clearedText(n: number): string {
  return n === 1 ? "Cleared 1 finished entry." : `Cleared ${n} finished entries.`;
}

/**
 * The end of a finished job in its details, as its row in the list says it
 * (" · ended now"), so the row's time and "started 1 min ago" do not seem to
 * disagree; nothing while it runs.
 */
export function endedWords(job: Pick<JobRecord, "state" | "finished">, now: number): string {
  if (job.state === "queued" || job.state === "running" || !job.finished) return "";
  return ` · ended ${relativeTime(job.finished, now)}`;
}
