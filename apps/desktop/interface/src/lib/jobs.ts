// Merging job records from reloads and events, and the shown log's lines.
import type { JobRecord, LogLine } from "./types";

export const logCap = 50000;

/** queued 0, running 1, every finished state 2. */
export function rank(state: string): number {
  if (state === "queued") return 0;
  if (state === "running") return 1;
  return 2;
}

/** A reloaded list merged into the known one (both newest first). */
export function mergeJobs(known: JobRecord[], fresh: JobRecord[]): JobRecord[] {
  const byId = new Map(known.map((j) => [j.id, j]));
  const freshIds = new Set(fresh.map((j) => j.id));
  const merged = fresh.map((j) => {
    const k = byId.get(j.id);
    return k && rank(k.state) > rank(j.state) ? k : j;
  });
  const startedSince = known.filter((j) => !freshIds.has(j.id) && rank(j.state) < 2);
  return [...startedSince, ...merged];
}

/** A "state" event: the record replaces the known one or goes first, unless it would step back. */
export function applyStateEvent(jobs: JobRecord[], job: JobRecord): JobRecord[] {
  const at = jobs.findIndex((j) => j.id === job.id);
  if (at < 0) return [job, ...jobs];
  if (rank(jobs[at].state) > rank(job.state)) return jobs;
  const next = jobs.slice();
  next[at] = job;
  return next;
}

/** Lines appended, the oldest dropped so that at most 50,000 remain. */
export function appendLog(lines: LogLine[], more: LogLine[]): LogLine[] {
  const all = lines.concat(more);
  return all.length > logCap ? all.slice(all.length - logCap) : all;
}

const same = (a: LogLine, b: LogLine) => a.stream === b.stream && a.text === b.text;

/**
 * The loaded log followed by the lines that arrived while it loaded; the
 * longest start of the buffer that the loaded log already ends with counts once.
 */
export function joinLoadedLog(loaded: LogLine[], buffered: LogLine[]): LogLine[] {
  for (let n = Math.min(loaded.length, buffered.length); n > 0; n--) {
    let match = true;
    for (let i = 0; i < n && match; i++) match = same(loaded[loaded.length - n + i], buffered[i]);
    if (match) return appendLog(loaded, buffered.slice(n));
  }
  return appendLog(loaded, buffered);
}
