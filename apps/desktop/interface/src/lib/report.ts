// The problem report's context: which place it was opened for, its prefill,
// and whether a kept draft belongs to that place.
import type { JobRecord } from "./types";
import type { ReportContext, ReportDraft } from "./rules";

export function prefillFor(kind: string): string {
  if (kind === "publish" || kind === "upload" || kind === "notarize") return "The publish failed.";
  if (kind === "package") return "The packaging failed.";
  return "The build failed.";
}

export const crashContext: ReportContext = { source: "crash", prefill: "Portlark quit unexpectedly." };

export function placeOf(c: ReportContext): string {
  return JSON.stringify([c.source, c.jobId ?? null, c.productId ?? null]);
}

export function freshDraft(c: ReportContext): ReportDraft {
  const prefill = c.prefill ?? "";
  return { message: prefill, prefilled: prefill !== "", email: "", include: { app: true, log: true }, place: placeOf(c) };
}

/** The kept draft when it was made for the same place, else a fresh one. */
export function draftFor(kept: ReportDraft | null, c: ReportContext): ReportDraft {
  return kept && kept.place === placeOf(c) ? kept : freshDraft(c);
}

function fromJob(job: JobRecord): ReportContext {
  return { source: "job", jobId: job.id, productId: job.product_id ?? null, prefill: prefillFor(job.kind) };
}

/** The context of "Report a Problem…" from where the person is. */
export function reportContextFor(
  route: { name: string; id?: string; jobId?: string },
  jobs: JobRecord[],
  logJob: JobRecord | null,
): ReportContext {
  // The log's job as it is now: it may have failed since its log was opened.
  const shown = logJob ? (jobs.find((j) => j.id === logJob.id) ?? logJob) : null;
  if (route.name === "activity" && shown?.state === "failed") return fromJob(shown);
  if (route.name === "product" && route.id) {
    // Jobs are newest first.
    const failed = jobs.find((j) => j.product_id === route.id && j.state === "failed");
    return failed ? fromJob(failed) : { source: "menu", productId: route.id };
  }
  return { source: "menu" };
}
