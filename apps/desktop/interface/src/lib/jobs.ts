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

// How far back a live line is compared with the loaded log.
const joinWindow = 2000;

/**
 * Where the fetched log meets the live one. A live line may repeat the last
 * lines of the fetched log: it was written before the log was read and
 * arrived after (its event travels on its own way). The live lines are held
 * while they could still be such a repeat, that is while they match a run of
 * the fetched log's last lines that goes on; once that cannot go on, the
 * longest start of them that the fetched log ends with counts once, and the
 * rest shows. After that every live line shows as it comes.
 */
export class LogJoin {
  private readonly tail: LogLine[];
  private held: LogLine[] = [];
  private done: boolean;

  constructor(loaded: LogLine[]) {
    this.tail = loaded.slice(-joinWindow);
    this.done = this.tail.length === 0;
  }

  /** The lines to show for one more live line (none while it is held). */
  take(line: LogLine): LogLine[] {
    if (this.done) return [line];
    this.held.push(line);
    const n = this.held.length;
    for (let p = 0; p + n < this.tail.length; p++) {
      if (this.matchesAt(p, n)) return [];
    }
    return this.settle();
  }

  /** The held lines, as they stand, when no more come for a while or the job ended. */
  flush(): LogLine[] {
    return this.done ? [] : this.settle();
  }

  private matchesAt(p: number, n: number): boolean {
    for (let i = 0; i < n; i++) if (!same(this.tail[p + i], this.held[i])) return false;
    return true;
  }

  private settle(): LogLine[] {
    let k = Math.min(this.held.length, this.tail.length);
    while (k > 0 && !this.matchesAt(this.tail.length - k, k)) k--;
    const shown = this.held.slice(k);
    this.held = [];
    this.done = true;
    return shown;
  }
}

/** The loaded log followed by the lines that arrived while it loaded, the repeats counted once. */
export function joinLoadedLog(loaded: LogLine[], buffered: LogLine[]): LogLine[] {
  const join = new LogJoin(loaded);
  return appendLog(loaded, [...buffered.flatMap((l) => join.take(l)), ...join.flush()]);
}
