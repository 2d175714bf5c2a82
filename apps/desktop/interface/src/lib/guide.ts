// The first-run guide: which step shows, what the sample tour is doing, and
// every word and button of the panel. Plain functions, no DOM.
import type { AgentRow } from "./agents";
import { listOfNames, thisMachine } from "./texts";
import type { JobRecord, Product } from "./types";
import { siblingApp, type Sibling } from "./ecosystem";
import { machine, revealLabel } from "./machine.svelte";

export interface GuideFile {
  state: string;
  agent?: string | null;
  agents?: string[];
  audit?: string;
  demo?: string;
  package?: string;
  ramplark?: boolean;
  showlark?: boolean;
  newer?: boolean;
}

export type Step = "connect" | "audit" | "demo" | "package";

export const steps: Array<{ step: Step; stored: string; title: string; line: string }> = [
  { step: "connect", stored: "agent", title: "Connect your agent", line: "One press connects your coding agents to Portlark, Ramplark and Showlark." },
  { step: "audit", stored: "audit", title: "Check the sample", line: `A sample site with problems to find. Nothing leaves ${thisMachine()}.` },
  { step: "demo", stored: "demo", title: "Make the demo", line: "The sample’s recording becomes a demo video and images." },
  { step: "package", stored: "package", title: "Package the sample", line: `Builds it on ${thisMachine()}. Nothing is published.` },
];

/**
 * The steps the guide walks here: every step on a Mac; elsewhere a step done
 * in another of the maker's apps only when that app is on this machine (off a
 * Mac they run on another computer, and a step for them cannot be taken here).
 */
export function shownSteps(file: Pick<GuideFile, "ramplark" | "showlark">, mac: boolean = machine().mac): typeof steps {
  return steps.filter((s) => mac || (s.step === "audit" ? !!file.ramplark : s.step === "demo" ? !!file.showlark : true));
}

/** Whether a sibling app's work can be taken in here: on a Mac, or where that app is installed. */
export function siblingHere(app: Sibling, file: Pick<GuideFile, "ramplark" | "showlark"> | null, mac: boolean = machine().mac): boolean {
  return mac || !!file?.[app];
}

/**
 * The apps one press connects the agent to, by name: the maker's three on a
 * Mac; elsewhere Portlark and those of the other two that are on this machine.
 */
export function connectsLine(file: Pick<GuideFile, "ramplark" | "showlark">, mac: boolean = machine().mac): string {
  const names = { ramplark: "Ramplark", showlark: "Showlark" } as const;
  const apps = ["Portlark", ...(["ramplark", "showlark"] as const).filter((a) => siblingHere(a, file, mac)).map((a) => names[a])];
  return `One press connects your coding agents to ${listOfNames(apps)}.`;
}

export function settled(file: GuideFile, step: Step): boolean {
  if (step === "connect") return (file.agents?.length ?? 0) > 0 || file.agent === "skipped";
  return (file[step] ?? "todo") !== "todo";
}

export function done(file: GuideFile, step: Step): boolean {
  if (step === "connect") return (file.agents?.length ?? 0) > 0;
  return file[step] === "done";
}

/** "claude-code" reads "Claude Code". */
export function agentName(id: string): string {
  return id.replace(/(^|[-_])(.)/g, (_m, sep: string, c: string) => (sep ? " " : "") + c.toUpperCase());
}

/** The line naming connected agents: the connected rows, else the guide file's identifiers. */
export function connectedLine(rows: AgentRow[], ids: string[]): string | null {
  const fromRows = rows.filter((r) => r.state === "connected").map((r) => r.name);
  const names = fromRows.length > 0 ? fromRows : ids.map(agentName);
  if (names.length === 0) return null;
  if (names.length > 2) return `✓ ${names.length} agents connected`;
  return `✓ ${names.join(" and ")} connected`;
}

export function isSampleProduct(product: Pick<Product, "root">): boolean {
  return /[/\\]samples[/\\]browser-extension[/\\]?$/.test(product.root ?? "");
}

export type SampleWork =
  | { phase: "idle" }
  | { phase: "running"; word: string }
  | { phase: "failed"; reason: string }
  | { phase: "done"; file: string | null };

type JobLike = JobRecord & { summary?: string | null; artifacts?: Array<{ path: string }> };

function firstLine(job: JobLike): string {
  const text = job.error || job.summary || "The build stopped.";
  return text.split("\n")[0];
}

function newest(jobs: JobLike[], kind: string): JobLike | null {
  return jobs.filter((j) => j.kind === kind).reduce<JobLike | null>((a, j) => (!a || j.created >= a.created ? j : a), null);
}

/** What the panel's package step shows while the sample is built and packaged. */
export function sampleWork(
  product: Pick<Product, "id"> | null,
  jobs: JobRecord[],
  since: string | null,
  sample: { busy: boolean; error: string | null },
): SampleWork {
  if (!since) return { phase: "idle" };
  if (sample.error) return { phase: "failed", reason: sample.error };
  if (sample.busy || !product) return { phase: "running", word: "Building…" };
  const mine = (jobs as JobLike[]).filter((j) => j.product_id === product.id && Date.parse(j.created) >= Date.parse(since));
  const build = newest(mine, "build");
  const pack = newest(mine, "package");
  if (pack && (!build || Date.parse(pack.created) >= Date.parse(build.created))) {
    if (pack.state === "queued" || pack.state === "running") return { phase: "running", word: "Packaging…" };
    if (pack.state === "failed" || pack.state === "cancelled") return { phase: "failed", reason: firstLine(pack) };
    return { phase: "done", file: pack.artifacts?.[0]?.path ?? null };
  }
  if (build && (build.state === "failed" || build.state === "cancelled")) return { phase: "failed", reason: firstLine(build) };
  return { phase: "running", word: build?.state === "succeeded" ? "Packaging…" : "Building…" };
}

export type PanelAction =
  | "connect" | "continue" | "copySetup" | "openRamplark" | "openShowlark" | "package" | "showInFinder" | "done";

export interface PanelButton {
  label: string;
  action: PanelAction;
  /** Its work is under way: shown busy, not pressed again. */
  busy?: boolean;
}

export interface PanelModel {
  kind: "step" | "end";
  count: string;
  title: string;
  line: string;
  segments: Array<"done" | "current" | "todo">;
  connected: string | null;
  failed: { head: string; reason: string } | null;
  report: boolean;
  skip: boolean;
  extra: PanelButton | null;
  primary: PanelButton | null;
  announce: string;
}

// A step done in another of the maker's apps, when that app is not on this
// Mac (off a Mac such a step is left out: the app runs on another computer).
function needsApp(id: Sibling): string {
  return `This step needs ${siblingApp(id)}, which is not on ${thisMachine()}. Skip it to go on.`;
}

/** The first step neither done nor skipped, or null when the guide is through. */
export function currentStep(file: GuideFile): Step | null {
  return shownSteps(file).find((s) => !settled(file, s.step))?.step ?? null;
}

/**
 * The panel. `noAgent` is true when no agent was found to connect, or the
 * sentence saying what is missing when the agents could not be looked for.
 */
export function panelModel(file: GuideFile, noAgent: boolean | string, rows: AgentRow[], work: SampleWork): PanelModel {
  const current = currentStep(file);
  const packaged = work.phase === "done";
  const walked = shownSteps(file);
  const segments = walked.map((s) =>
    s.step === current ? "current" : done(file, s.step) || (s.step === "package" && packaged) ? "done" : "todo",
  ) as PanelModel["segments"];
  const base = { segments, connected: connectedLine(rows, file.agents ?? []), failed: null, report: false, extra: null };
  if (current === null) {
    const title = packaged ? "Packaged" : "Guide done";
    return {
      ...base,
      kind: "end",
      count: "Done",
      title,
      line: packaged ? "The sample is packaged in your Portlark library. Nothing was published." : "Start your own project any time.",
      extra: packaged && work.file ? { label: revealLabel(), action: "showInFinder" } : null,
      primary: { label: "Done", action: "done" },
      skip: false,
      announce: `Guide, done: ${title}`,
    };
  }
  const n = walked.findIndex((s) => s.step === current) + 1;
  const { title, line } = walked[n - 1];
  const model: PanelModel = {
    ...base,
    kind: "step",
    count: `${n} of ${walked.length}`,
    title,
    line,
    skip: true,
    primary: null,
    announce: `Guide, step ${n} of ${walked.length}: ${title}`,
  };
  if (current === "connect") {
    model.connected = null;
    if (noAgent) {
      model.line = typeof noAgent === "string" ? `${noAgent} The sample works without an agent.` : "No agent found. The sample works without one.";
      model.extra = { label: "Copy Setup", action: "copySetup" };
      model.primary = { label: "Continue", action: "continue" };
      model.skip = false;
    } else {
      model.primary = { label: "Connect Agent…", action: "connect" };
      model.line = connectsLine(file);
    }
  } else if (current === "package") {
    if (work.phase === "running") {
      model.line = work.word;
      model.skip = false;
      model.announce += `, ${work.word.replace(/…$/, "")}`;
      model.primary = { label: "Build and Package", action: "package", busy: true };
    } else if (work.phase === "failed") {
      model.failed = { head: "Couldn’t package the sample.", reason: work.reason };
      model.report = true;
      model.primary = { label: "Try Again", action: "package" };
    } else {
      model.primary = { label: "Build and Package", action: "package" };
    }
  } else if (current === "audit") {
    if (file.ramplark) model.primary = { label: "Open Ramplark", action: "openRamplark" };
    else model.line = needsApp("ramplark");
  } else if (current === "demo") {
    if (file.showlark) model.primary = { label: "Open Showlark", action: "openShowlark" };
    else model.line = needsApp("showlark");
  }
  return model;
}
