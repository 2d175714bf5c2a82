// The window's one shared state: where the person is, the lists several
// screens show, dialogs, toasts, the watched log and the crash findings.
// Screens read it and change it only through its operations; every event
// of the back end ends in one of them.
import { untrack } from "svelte";
import { setMachine, type HostFacts } from "./machine.svelte";
import * as api from "./commands";
import { classify, failureText, inDesktop, NotInBuild, subscribe, type Handlers } from "./client";
import { appendLog, applyStateEvent, LogJoin, mergeJobs, rank } from "./jobs";
import { loadNotices, loadVersion } from "./lazy";
import { draftFor } from "./report";
import { clearedText } from "./activity";
import type { ReportContext, ReportDraft } from "./rules";
import { homeOf, setupTask, wayForPath } from "./addProduct";
import {
  answerWrongPlace, connectable, disconnectedToast, mcpConfigText, putList, restartsAfter,
  type AgentList, type AgentRow, type ConnectAnswer, type Outcome, type Pending,
} from "./agents";
import { isSampleProduct, shownSteps, type GuideFile } from "./guide";
import { cancelledCheck, folderGone, jobFailureLine, jobFailureRest, recentDecisions, savedSetupText, thisMachine } from "./texts";
import { cleanName, isolating, said, type Part } from "./outside";
import { Toasts, browserTimers, type Timers, type ToastAction, type ToastKind, type Toast } from "./toasts";
import type { Approval, JobRecord, LogLine, Product } from "./types";
import type { ReleaseRecord } from "./version";


// The core's sentence for a build command that waits for its first yes.
const needsBuildYes = "needs your yes before its build command runs";
export type Route =
  | { name: "library" }
  | { name: "activity"; jobId?: string }
  | { name: "approvals" }
  | { name: "accounts" }
  | { name: "settings"; section?: string }
  | { name: "product"; id: string; tab: "overview" | "build" | "package" | "publish" | "releases" | "assets" };

export interface AppSettings {
  theme: string;
  welcomed: number;
  [key: string]: unknown;
}

export interface Crash {
  crashed: boolean;
  safe: boolean;
  can_update?: boolean;
  excerpt?: string[];
}

export interface DropHandler {
  label: string;
  take(paths: string[]): boolean;
}

export type Picker = () => Promise<string | null>;

export const debounceMs = 300;
export const setupWaitMs = 120_000;

export interface ShipWait {
  version: string | null;
  /** The build request the run waits for, as the refusal named it. */
  request: string | null;
  job: string | null;
}

export interface ShipStop {
  productId: string;
  text: string;
  at: string;
}

/** The line a Ship run stopped by a no to its build leaves. */
export const shipStopText = (version: string | null, why = "the build was said no to") => `Shipping ${version ?? "the product"} stopped: ${why}`;

// The request a refusal for a build command's first yes names: the last one
// the sentence names, since the target's name before it comes from the project.
const waitingRequest = (text: string): string | null =>
  [...text.matchAll(/request (ap-[0-9a-f]{10}) waits/g)].at(-1)?.[1] ?? null;

export type ImportInput =
  | { kind: "folder" | "artifact"; path: string }
  | { kind: "github"; url: string; branch: string | null };

export class AppState {
  route = $state<Route>({ name: "library" });
  ready = $state(false);
  fatal = $state<string | null>(null);
  products = $state<Product[]>([]);
  jobs = $state<JobRecord[]>([]);
  approvals = $state<Approval[]>([]);
  decisions = $state<Approval[] | null>(null);
  settings = $state<AppSettings>({ theme: "system", welcomed: 0 });
  tools = $state<unknown[] | null>(null);
  toasts = $state<Toast[]>([]);
  paletteOpen = $state(false);
  /** Moves of the palette's selection asked from outside it (by is +1 or -1; seq counts them). */
  paletteMove = $state({ by: 0, seq: 0 });
  shortcutsOpen = $state(false);
  howOpen = $state(false);
  noticesOpen = $state(false);
  notices = $state<string | null>(null);
  version = $state<string | null>(null);
  removing = $state<string | null>(null);
  launching = $state<{ productId: string; agent: string; prompt: string | null } | null>(null);
  setupTick = $state(0);
  add = $state<{ way: string; path: string | null } | null>(null);
  missing = $state<Record<string, string>>({});
  /** Each product's release records, newest first; a product not read yet has none. */
  releases = $state<Record<string, ReleaseRecord[]>>({});
  /** The requests filed again from this window: each once. */
  askedAgain = $state<string[]>([]);
  /** Ship runs that wait for their build command's yes, by product: the version, the request and the build the yes started. */
  shipWaits = $state<Record<string, ShipWait>>({});
  /** Ship runs a no to their build stopped, newest first: said in the product's Recent work. */
  shipStops = $state<ShipStop[]>([]);
  addCommandFor = $state<string | null>(null);
  setVersionFor = $state<string | null>(null);
  accounts = $state<unknown[]>([]);
  toolLogins = $state<unknown[]>([]);
  approvalHistory = $state<Approval[]>([]);
  aiProvider = $state<string | null>(null);
  agents = $state<AgentRow[] | null>(null);
  connecting = $state<string | null>(null);
  /** Why the agents could not be read (the connector missing), while that lasts. */
  agentsProblem = $state<string | null>(null);
  connectResults = $state<Outcome[]>([]);
  agentsWrongPlace = $state<string | null>(null);
  restartPending = $state<Pending>({});
  sample = $state<{ busy: boolean; error: string | null }>({ busy: false, error: null });
  sampleSince = $state<string | null>(null);
  sampleJob = $state<string | null>(null);
  private sampleToast: number | null = null;
  sampleBuild = $state<string | null>(null);
  packing = $state(false);
  commandAfter = $state<string[]>([]);
  aiPending = $state<{ path: string; agent: AgentRow | null } | null>(null);
  aiAfter = new Map<string, { agent: AgentRow | null; timer: unknown }>();
  addingToast = new Map<string, number>();
  // Imports this window started, with nothing else to open afterwards, and
  // the screen they were started on: the new product opens in its place,
  // unless the person went elsewhere meanwhile.
  private openAfter = new Map<string, string>();
  guide = $state<{ file: GuideFile | null; noAgent: boolean | string; focusPrimary: number; session: boolean }>({
    file: null, noAgent: false, focusPrimary: 0, session: false,
  });
  guideVisible = $derived(this.guide.file?.state === "active");
  connectAgents = $state<string[] | null>(null);
  /** The clipboard; tests put their own in its place. */
  copy: (text: string) => Promise<void> = (text) => navigator.clipboard.writeText(text);
  picking = $state(false);
  lastProductId = $state<string | null>(null);
  promptFolder = $state<string | null>(null);
  report = $state<ReportContext | null>(null);
  reportKept = $state<ReportDraft | null>(null);
  reportSeq = $state(0);
  crash = $state<Crash | null>(null);
  crashBar = $state(false);
  safeStart = $state(false);
  logJob = $state<JobRecord | null>(null);
  logLines = $state.raw<LogLine[]>([]);
  logVersion = $state(0);
  logBuffer: LogLine[] | null = null;
  // Where the fetched log meets the live lines, until they have met.
  private logJoin: LogJoin | null = null;
  /** The requests being decided now; decisions of different requests run side by side. */
  deciding = $state<string[]>([]);
  // The drop targets screens hold, newest last; kept raw, so a screen finds
  // its own handler again by identity when it lets go.
  private drops = $state.raw<DropHandler[]>([]);
  dropHandler = $derived(this.drops.at(-1) ?? null);
  dragging = $state(false);

  running = $derived(this.jobs.filter((j) => j.state === "queued" || j.state === "running"));

  private refreshTimers = new Map<string, unknown>();
  private toastModel: Toasts;
  private guideOpened = false;

  /** The page's clock and timers (a fake one in tests). */
  constructor(readonly timer: Timers = browserTimers) {
    this.toastModel = new Toasts(timer, (list) => (this.toasts = list.slice()));
  }

  // ---- start-up ---------------------------------------------------------

  async init(): Promise<void> {
    try {
      this.settings = this.settingsStored = await api.getSettings<AppSettings>();
    } catch (e) {
      // A build without the settings command keeps the defaults; a settings
      // file that cannot be read stops here.
      if (e instanceof NotInBuild) return this.initLists();
      this.fatal = failureText(e);
      this.ready = true;
      return;
    }
    await this.initLists();
  }

  private async initLists(): Promise<void> {
    await Promise.all([this.refreshProducts(), this.refreshJobs(), this.refreshApprovals(), this.refreshGuide(), this.readMachine()]);
    try {
      const crash = await api.crashStatus<Crash>();
      this.crash = crash;
      this.safeStart = crash.safe;
      this.crashBar = crash.crashed && !crash.safe;
    } catch {
      // The crash guard's findings are a courtesy; start without them.
    }
    this.ready = true;
    if (!this.guideOpened) {
      this.guideOpened = true;
      this.openGuide();
    }
  }

  /** This machine's places and programs, as the core names them; the guess from the browser stays without them. */
  async readMachine(): Promise<void> {
    if (!inDesktop()) return;
    try {
      setMachine(await api.hostFacts<HostFacts>());
    } catch {
      // A build without the command keeps the browser's word.
    }
  }

  /**
   * The application's version, from its own script loaded on demand; only
   * inside the desktop, where the command that answers it exists.
   */
  async readVersion(): Promise<void> {
    if (!inDesktop()) return;
    try {
      this.version = await loadVersion();
    } catch {
      // The version is shown when it can be read.
    }
  }

  /** The notices dialog: its two texts are loaded the first time it opens. */
  async openNotices(): Promise<void> {
    this.noticesOpen = true;
    if (this.notices !== null) return;
    try {
      this.notices = await loadNotices();
    } catch (e) {
      this.error(e);
    }
  }

  /** The guide panel opens the first time the state is ready. */
  openGuide(): void {
    void this.guideRefresh();
  }

  async guideRefresh(): Promise<void> {
    await this.guideTake(() => api.guideOpen<GuideFile>({ welcomed: Number(this.settings.welcomed) > 0 }), {});
  }

  // A reopened session keeps its own copy while a newer app's file answers;
  // only who is connected and which sibling apps exist come from that file.
  private async guideTake(call: () => Promise<GuideFile>, change: Partial<GuideFile>): Promise<void> {
    try {
      const answer = await call();
      const held = this.guide.file;
      if (this.guide.session && answer.newer && held) {
        this.guide.file = { ...held, ...change, agents: answer.agents, ramplark: answer.ramplark, showlark: answer.showlark };
      } else {
        this.guide.file = answer;
      }
      if (!answer.newer) this.guide.session = false;
    } catch (e) {
      this.guide.file = null;
      console.error(e);
    }
  }

  async guideSet(step: string, value: string): Promise<void> {
    const change = { [step]: value } as Partial<GuideFile>;
    if (this.guide.session && this.guide.file) this.guide.file = { ...this.guide.file, ...change };
    await this.guideTake(() => api.guideUpdate<GuideFile>({ step, value, state: null }), change);
  }

  async guideSkip(): Promise<void> {
    const file = this.guide.file;
    if (!file) return;
    const step = shownSteps(file).find((s) => {
      if (s.step === "connect") return !((file.agents?.length ?? 0) > 0 || file.agent === "skipped");
      return (file[s.step] ?? "todo") === "todo";
    });
    if (step) await this.guideSet(step.stored, "skipped");
  }

  async guideEnd(state: "done" | "skipped"): Promise<void> {
    if (this.guide.session && this.guide.file) this.guide.file = { ...this.guide.file, state };
    await this.guideTake(() => api.guideUpdate<GuideFile>({ step: null, value: null, state }), { state });
  }

  /** "Show Guide" from the menu or the palette: every step to do again. */
  async reopenGuide(): Promise<void> {
    this.guide.noAgent = false;
    this.sampleSince = null;
    this.guide.session = true;
    this.guide.file = null;
    await this.guideTake(() => api.guideReopen<GuideFile>(), {});
    this.guide.focusPrimary += 1;
  }

  /** The agent rows as they are now; a failed read keeps the earlier ones. */
  async loadAgents(): Promise<AgentRow[]> {
    await this.refreshAgents();
    return this.agents ?? [];
  }

  /** "Connect Agent…": the connect dialog for every agent Portlark can connect, else the no-agent line. */
  async guideConnect(): Promise<void> {
    const rows = connectable(await this.loadAgents());
    if (rows.length > 0) this.connectAgents = rows.map((r) => r.id);
    else this.guide.noAgent = this.agentsProblem ?? true;
  }

  async copySetup(): Promise<void> {
    try {
      const snippet = await api.mcpSnippet<{ command: string }>();
      await this.copy(mcpConfigText(snippet.command));
      this.toast("Setup copied. Paste it into your agent.", "ok");
    } catch (e) {
      this.error(e);
    }
  }

  async openSibling(app: "ramplark" | "showlark"): Promise<void> {
    try {
      await api.openSibling({ app });
    } catch (e) {
      this.error(e);
    }
  }

  /** The event table; the root view subscribes once and drops it when it goes. */
  handlers(menu: (id: string) => void = () => {}): Handlers {
    return {
      "job-event": (p) => this.onJobEvent(p),
      menu: (p) => menu(p?.id),
      "approvals-changed": () => void this.approvalsChanged(),
      "library-changed": () => this.refreshProductsSoon(),
      "jobs-changed": () => this.refreshJobsSoon(),
      "notify-open": (p) => void this.notifyOpen(p),
      drag: (p) => this.onDrag(p),
      "local-model": (p) => this.localModelEvent(p),
    };
  }

  subscribe(menu?: (id: string) => void): () => void {
    if (!inDesktop()) return () => {};
    return subscribe(this.handlers(menu));
  }

  // ---- reloads ----------------------------------------------------------

  async refreshProducts(): Promise<void> {
    try {
      this.products = await api.listProducts<Product[]>();
    } catch (e) {
      this.error(e);
    }
    await this.refreshMissing();
    await this.showRecoveryNotes();
    await this.refreshReleases();
  }

  /**
   * The release records of one product, or of every product: what went out
   * is read from them, never guessed from jobs. Unreadable records say
   * nothing went out.
   */
  async refreshReleases(productId?: string): Promise<void> {
    const ids = productId ? [productId] : this.products.map((p) => p.id);
    await Promise.all(ids.map(async (id) => {
      let list: ReleaseRecord[];
      try {
        const answer = await api.listReleases<ReleaseRecord[]>({ productId: id });
        list = Array.isArray(answer) ? answer : [];
      } catch {
        list = [];
      }
      this.takeReleases(id, list);
    }));
  }

  takeReleases(productId: string, list: ReleaseRecord[]): void {
    this.releases = { ...this.releases, [productId]: list };
  }

  async refreshMissing(): Promise<void> {
    try {
      const rows = await api.missingProductFolders<Array<{ product_id: string; message: string }>>();
      this.missing = Object.fromEntries(rows.map((r) => [r.product_id, r.message]));
    } catch (e) {
      if (!(e instanceof NotInBuild)) this.error(e);
    }
  }

  async showRecoveryNotes(): Promise<void> {
    try {
      const notes = await api.recoveryNotes<string[]>();
      if (notes.length > 0) this.toast("Portlark repaired a damaged file.", "info", undefined, notes.join("\n"));
    } catch {
      // Recovery notes are shown when they can be read.
    }
  }

  async locateFolder(product: Product, pick: Picker, kind: "folder" | "file"): Promise<void> {
    try {
      const path = await pick();
      if (!path) return;
      const answer = await api.locateProductFolder<{ notes?: string[] }>({ productId: product.id, path });
      // The jobs too: whether a build's files are still there is read with them.
      await Promise.all([this.refreshProducts(), this.refreshJobs()]);
      const notes = answer?.notes ?? [];
      this.toast(kind === "file" ? "Found the file again." : "Found the folder again.", "ok", undefined,
        notes.length ? notes.join("\n") : undefined);
    } catch (e) {
      this.error(e);
    }
  }

  async refreshJobs(): Promise<void> {
    try {
      const fresh = await api.listJobs<JobRecord[]>({ productId: null, limit: 300 });
      this.jobs = mergeJobs(this.jobs, fresh);
    } catch (e) {
      this.error(e);
    }
  }

  later(key: string, work: () => void): void {
    const pending = this.refreshTimers.get(key);
    if (pending !== undefined) this.timer.clear(pending);
    this.refreshTimers.set(
      key,
      this.timer.set(() => {
        this.refreshTimers.delete(key);
        work();
      }, debounceMs),
    );
  }

  refreshProductsSoon(): void {
    this.later("products", () => void this.refreshProducts());
  }

  refreshJobsSoon(): void {
    this.later("jobs", () => void this.refreshJobs());
  }

  async refreshApprovals(): Promise<void> {
    try {
      this.approvals = await api.listApprovals<Approval[]>({ onlyPending: true });
    } catch {
      // Reloaded again at the next change.
    }
  }

  /**
   * Raised at every change of the requests, decided ones included, made here
   * or elsewhere (the terminal, an agent): views that read requests of their
   * own read them again on it.
   */
  approvalsSeq = $state(0);

  /** A change of the requests in the store: the lists shown are read again. */
  async approvalsChanged(): Promise<void> {
    this.approvalsSeq += 1;
    // While a screen shows the decisions, or a Ship run waits for a build's
    // yes, every request is read; else the waiting ones.
    const waits = Object.values(this.shipWaits).some((w) => w.request && !w.job);
    if (this.decisions !== null || waits) await this.refreshDecisions();
    else await this.refreshApprovals();
  }

  async refreshDecisions(): Promise<void> {
    try {
      const all = await api.listApprovals<Approval[]>({ onlyPending: false });
      this.approvals = all.filter((a) => a.state === "pending");
      this.decisions = recentDecisions(all);
      this.shipDecidedElsewhere(all);
    } catch (e) {
      this.error(e);
      if (this.decisions === null) this.decisions = [];
    }
  }

  async refreshGuide(): Promise<void> {
    const quiet = <T>(p: Promise<T>) => p.then((v) => ({ v }), () => null);
    const [accounts, history, ai] = await Promise.all([
      quiet(api.secretAccounts<unknown[]>()),
      quiet(api.listApprovals<Approval[]>({ onlyPending: false })),
      quiet(api.getAiSettings<{ provider?: string | null }>()),
    ]);
    if (accounts) this.accounts = accounts.v;
    if (history) this.approvalHistory = history.v;
    if (ai) this.aiProvider = ai.v?.provider ?? null;
    api.toolLogins<unknown[]>().then((v) => (this.toolLogins = v), () => {});
  }

  async loadTools(force = false): Promise<void> {
    if (this.tools !== null && !force) return;
    try {
      this.tools = await api.toolStatuses<unknown[]>();
    } catch (e) {
      this.error(e);
    }
  }

  // ---- navigation and the log -------------------------------------------

  go(route: Route): void {
    this.route = route;
    this.safeStart = false;
    if (route.name === "product") this.lastProductId = route.id;
    if (route.name === "activity" && route.jobId) {
      const job = this.jobs.find((j) => j.id === route.jobId);
      if (job) void this.openLog(job);
    }
  }

  async openLog(job: JobRecord): Promise<void> {
    this.logJob = job;
    this.logLines = [];
    this.logBuffer = [];
    this.logJoin = null;
    this.logVersion += 1;
    const current = () => this.logJob?.id === job.id;
    await api.setLogJob({ jobId: job.id }).catch(() => {});
    if (!current()) return;
    let loaded: LogLine[];
    try {
      loaded = await api.jobLog<LogLine[]>({ id: job.id, max: 5000 });
    } catch (e) {
      if (current()) {
        this.logLines = this.logBuffer ?? [];
        this.logBuffer = null;
        this.logVersion += 1;
      }
      this.error(e);
      return;
    }
    if (!current()) return;
    const join = new LogJoin(loaded);
    this.logJoin = join;
    this.logLines = appendLog(loaded, (this.logBuffer ?? []).flatMap((l) => join.take(l)));
    this.logBuffer = null;
    this.logVersion += 1;
    this.later("log-join", () => this.flushLogJoin());
  }

  /** Held live lines shown as they stand: no more came for a while, or the job ended. */
  private flushLogJoin(): void {
    const held = this.logJoin?.flush() ?? [];
    this.logJoin = null;
    if (held.length === 0) return;
    this.logLines = appendLog(this.logLines, held);
    this.logVersion += 1;
  }

  closeLog(): void {
    this.logJob = null;
    this.logLines = [];
    this.logBuffer = null;
    this.logJoin = null;
    this.logVersion += 1;
    api.setLogJob({ jobId: null }).catch(() => {});
  }

  onJobEvent(p: { type: string; job?: JobRecord; job_id?: string; line?: LogLine }): void {
    if (p.type === "state" && p.job) {
      const job = p.job;
      const known = this.jobs.find((j) => j.id === job.id);
      if (known && rank(known.state) > rank(job.state)) return;
      this.jobs = applyStateEvent(this.jobs, job);
      if (rank(job.state) === 2 && this.logJob?.id === job.id && !this.logBuffer) this.flushLogJoin();
      if (job.kind === "import") this.importEnded(job);
      if (job.kind === "build" && rank(job.state) === 2) this.shipBuildEnded(job);
      this.sampleEnded(job);
      if ((job.kind === "publish" || job.kind === "release") && job.state === "succeeded") void this.refreshGuide();
      // A publish, a rollback or a Ship run changes what went out.
      if (rank(job.state) === 2 && job.product_id && ["publish", "release", "other"].includes(job.kind)) {
        const id = job.product_id;
        this.later(`releases:${id}`, () => void this.refreshReleases(id));
      }
      if (this.decisions !== null && rank(job.state) === 2) this.later("decisions", () => void this.refreshDecisions());
      if (job.state === "failed") {
        // A line cut short keeps its whole sentence in the details: nothing is lost, the action it names included.
        // "{title} failed: {cause}": the job's title and the cause it gave, each apart.
        const line = jobFailureLine(job);
        const parts = isolating(line, [job.title, line.slice(`${job.title} failed: `.length)]);
        this.toast(parts, "bad", { label: "Show log", run: () => this.go({ name: "activity", jobId: job.id }) }, jobFailureRest(job));
        if (folderGone(job.error ?? "")) void this.refreshMissing();
      }
      return;
    }
    if (p.type === "line" && p.line && this.logJob && p.job_id === this.logJob.id) {
      if (this.logBuffer) {
        this.logBuffer.push(p.line);
      } else if (this.logJoin) {
        const shown = this.logJoin.take(p.line);
        this.later("log-join", () => this.flushLogJoin());
        if (shown.length === 0) return;
        this.logLines = appendLog(this.logLines, shown);
        this.logVersion += 1;
      } else {
        this.logLines = appendLog(this.logLines, [p.line]);
        this.logVersion += 1;
      }
    }
  }

  private async notifyOpen(p: { kind: string; id: string }): Promise<void> {
    if (p.kind === "job") {
      await this.refreshJobs();
      this.go({ name: "activity", jobId: p.id });
    } else {
      this.go({ name: "approvals" });
    }
  }

  // ---- adding products ---------------------------------------------------

  /** With options, the setup task opens (or is copied) once that folder is added. */
  openAdd(way = "any", path: string | null = null, options?: { agent: AgentRow | null }): void {
    this.add = { way, path };
    this.aiPending = options && path && way === "folder" ? { path, agent: options.agent } : null;
  }

  async openFolder(pick: Picker, options?: { agent: AgentRow | null }): Promise<void> {
    await this.pickThen(pick, (path) => this.openAdd("folder", path, options));
  }

  async openBuild(pick: Picker): Promise<void> {
    await this.pickThen(pick, (path) => this.openAdd("artifact", path));
  }

  // One picker at a time; nothing chosen ends it quietly.
  private async pickThen(pick: Picker, then: (path: string) => void): Promise<void> {
    if (this.picking) return;
    this.picking = true;
    try {
      const path = await pick();
      if (path) then(path);
    } catch (e) {
      this.error(e);
    } finally {
      this.picking = false;
    }
  }

  async trySample(): Promise<void> {
    if (this.sample.busy) return;
    this.sample = { busy: true, error: null };
    try {
      const job = await api.addSample<JobRecord>();
      this.sampleJob = job.id;
      const known = this.jobs.find((j) => j.id === job.id);
      this.onJobEvent({ type: "state", job: known && rank(known.state) === 2 ? known : job });
      // Only while the sample is being added: it goes when the sample opens or fails.
      if (this.sampleJob === job.id) this.sampleToast = this.toast("Adding the sample. It opens when it is ready.");
    } catch (e) {
      this.sample = { busy: false, error: classify(failureText(e)).head };
      this.error(e);
    }
  }

  /** Writes this machine's setup of the product into its project setup file. */
  async saveSetup(product: Product): Promise<void> {
    try {
      const answer = await api.saveProjectSetup<{ written: boolean; left_out?: string[] }>({ productId: product.id });
      const shown = savedSetupText(answer);
      this.toast(shown.text, "ok", undefined, shown.detail);
      this.setupTick += 1;
    } catch (e) {
      this.error(e);
    }
  }

  /** One path opens the dialog on the way its suffix gives; several are added one by one. */
  async dropPaths(paths: string[]): Promise<void> {
    if (paths.length === 1) {
      this.openAdd(wayForPath(paths[0]), paths[0]);
      return;
    }
    // Several at once stay on the screen they were dropped on: the Library shows their cards.
    for (const path of paths) await this.startImport({ kind: wayForPath(path), path }, false, false);
  }

  async importFolder(path: string): Promise<boolean> {
    return this.startImport({ kind: "folder", path });
  }

  async startImport(input: ImportInput, withCommand = false, opens = true): Promise<boolean> {
    let job: JobRecord;
    try {
      job = await api.importProduct<JobRecord>({ input });
    } catch (e) {
      this.error(e);
      return false;
    }
    if (withCommand) this.commandAfter = [...this.commandAfter, job.id];
    const pending = this.aiPending;
    if (opens && !withCommand && !(pending && input.kind === "folder" && input.path === pending.path)) {
      this.openAfter.set(job.id, JSON.stringify(this.route));
    }
    if (pending && input.kind === "folder" && input.path === pending.path) {
      this.aiPending = null;
      const timer = this.timer.set(() => {
        if (!this.aiAfter.delete(job.id)) return;
        this.toast("Adding took too long, so the setup task did not open. Use Set up with AI on the product when it is added.", "bad");
      }, setupWaitMs);
      this.aiAfter.set(job.id, { agent: pending.agent, timer });
    }
    this.onJobEvent({ type: "state", job });
    const now = this.jobs.find((j) => j.id === job.id) ?? job;
    if (now.state === "queued" || now.state === "running") {
      const id = this.toast("Adding product.", "info", { label: "Watch", run: () => this.go({ name: "activity", jobId: job.id }) });
      this.addingToast.set(job.id, id);
    }
    return true;
  }

  // An import's end: open what was asked for afterwards, then forget its bookkeeping.
  private importEnded(job: JobRecord): void {
    if (job.state === "queued" || job.state === "running") return;
    const productId = (job.data as { product_id?: unknown } | null)?.product_id;
    const after = this.aiAfter.get(job.id);
    if (after) this.timer.clear(after.timer);
    this.aiAfter.delete(job.id);
    const withCommand = this.commandAfter.includes(job.id);
    this.commandAfter = this.commandAfter.filter((id) => id !== job.id);
    const toast = this.addingToast.get(job.id);
    if (toast !== undefined) this.dismiss(toast);
    this.addingToast.delete(job.id);
    const shownAtStart = this.openAfter.get(job.id);
    this.openAfter.delete(job.id);
    if (job.state !== "succeeded") return;
    void this.refreshProducts().then(() => {
      if (typeof productId !== "string") return;
      if (shownAtStart !== undefined && shownAtStart === JSON.stringify(this.route)) {
        this.go({ name: "product", id: productId, tab: "overview" });
      }
      if (withCommand) {
        this.addCommandFor = productId;
        this.go({ name: "product", id: productId, tab: "build" });
      }
      if (after) void this.openSetupTask(productId, after.agent);
    });
  }

  /** Hands the new product's setup task to the agent, or copies it. */
  async openSetupTask(productId: string, agent: AgentRow | null): Promise<void> {
    await this.refreshProducts();
    const product = this.products.find((p) => p.id === productId);
    if (!product) {
      this.toast("Added, but the setup task did not open. Use Set up with AI on its Overview.", "bad");
      return;
    }
    this.go({ name: "product", id: product.id, tab: "overview" });
    const text = setupTask(product, homeOf(product.root ?? ""));
    if (agent) {
      this.askLaunch(product.id, agent.id, text);
      return;
    }
    try {
      await this.copy(text);
      this.toast("Setup task copied. Paste it into your agent.", "ok");
    } catch {
      this.toast("Added. Use Copy task on its Overview.", "info");
    }
  }

  // ---- actions several product views share -------------------------------

  /** With exactly one switched-on target its build starts; the build tab opens either way. */
  async startProductBuild(product: Product): Promise<void> {
    const on = (product.targets ?? []).filter((t) => t.enabled !== false);
    if (on.length === 1) {
      try {
        const job = await api.startBuild<JobRecord>({ productId: product.id, targetId: on[0].id, env: null });
        this.onJobEvent({ type: "state", job });
      } catch (e) {
        this.error(e);
        return;
      }
    }
    this.go({ name: "product", id: product.id, tab: "build" });
  }

  /**
   * Starts the product's Ship run. One whose build command needs a first yes
   * files that request and waits: once the build the yes starts has
   * succeeded, the Ship run goes on by itself. Answers whether it started.
   */
  async startShip(product: Pick<Product, "id" | "name" | "version">): Promise<boolean> {
    const what = `${product.name} ${product.version ?? ""}`.trim();
    try {
      const job = await api.runScenario<JobRecord>({ productId: product.id, version: product.version ?? null, channel: null });
      this.onJobEvent({ type: "state", job });
      this.toast(said`Shipping ${what}. Irreversible steps wait for you.`, "info", {
        label: "Watch",
        run: () => this.go({ name: "activity", jobId: job.id }),
      });
      return true;
    } catch (e) {
      if (failureText(e).includes(needsBuildYes)) {
        const request = waitingRequest(failureText(e));
        this.shipWaits = { ...this.shipWaits, [product.id]: { version: product.version ?? null, request, job: null } };
        this.toast(said`Shipping ${what} waits for the build command's yes, then goes on by itself.`, "info");
      }
      this.error(e);
      return false;
    }
  }

  // A yes for the build a waiting Ship run needs names the build it starts;
  // its end lets the run go on, or drops the wait.
  private shipYes(request: Approval, answered: Approval | null, approve: boolean): void {
    const wait = this.shipWaits[request.product_id];
    if (!wait || request.action !== "build" || (wait.request && wait.request !== request.id)) return;
    const rest = { ...this.shipWaits };
    if (!approve || !answered?.job_id) delete rest[request.product_id];
    else rest[request.product_id] = { ...wait, job: answered.job_id };
    this.shipWaits = rest;
    if (!approve) this.shipStopped(request.product_id, wait);
  }

  // A no to the build a waiting Ship run needs stops the run, and says so
  // where the product's work is listed.
  private shipStopped(productId: string, wait: ShipWait, why?: string): void {
    const stop = { productId, text: shipStopText(wait.version, why), at: new Date(this.timer.now()).toISOString() };
    this.shipStops = [stop, ...this.shipStops];
  }

  // The build request a Ship run waits for, decided elsewhere (the terminal):
  // a no, or a yes whose build could not start, stops the run and says so;
  // a yes lets it go on after the build it started.
  private shipDecidedElsewhere(all: Approval[]): void {
    for (const [productId, wait] of Object.entries(this.shipWaits)) {
      if (!wait.request || wait.job) continue;
      const request = all.find((a) => a.id === wait.request);
      if (!request || request.state === "pending") continue;
      const rest = { ...this.shipWaits };
      if (request.state === "rejected" || request.state === "failed") {
        delete rest[productId];
        this.shipWaits = rest;
        // A failed request with a job ran its build, which failed; without one it never started.
        const why = request.state === "rejected" ? undefined : request.job_id ? "the build failed" : "the build did not start";
        this.shipStopped(productId, wait, why);
      } else if (request.job_id) {
        rest[productId] = { ...wait, job: request.job_id };
        this.shipWaits = rest;
      }
    }
  }

  private shipBuildEnded(job: JobRecord): void {
    const id = job.product_id;
    const wait = id ? this.shipWaits[id] : undefined;
    if (!id || !wait || wait.job !== job.id) return;
    const rest = { ...this.shipWaits };
    delete rest[id];
    this.shipWaits = rest;
    const product = this.products.find((p) => p.id === id);
    if (job.state === "succeeded" && product) void this.startShip({ ...product, version: wait.version ?? product.version });
    // The run goes on only after its build: one that failed or was stopped ends it, said as a no is.
    else if (job.state !== "succeeded") this.shipStopped(id, wait, job.state === "cancelled" ? "the build was stopped" : "the build failed");
  }

  /** Saves a suggested destination; answers whether it is ready to use (nothing left to set). */
  async addSuggestion(productId: string, suggestion: { label: string; config: unknown; needs?: unknown[] }): Promise<boolean> {
    // The label is made from the project's own names: saved without its controls and direction marks.
    const label = cleanName(suggestion.label);
    const config = suggestion.config as { label?: unknown } | null;
    const named = config && typeof config === "object" && typeof config.label === "string" ? { ...config, label: cleanName(config.label) } : config;
    try {
      const answer = await api.saveDestination<{ product: Product }>({ productId, index: null, config: named });
      this.products = this.products.map((p) => (p.id === answer.product.id ? answer.product : p));
      this.toast(said`Added ${label}.`, "ok");
      return (suggestion.needs ?? []).length === 0;
    } catch (e) {
      this.error(e);
      return false;
    }
  }

  // ---- the sample tour ---------------------------------------------------

  private sampleEnded(job: JobRecord): void {
    if (job.state === "queued" || job.state === "running") return;
    const x = job as JobRecord & { summary?: string | null };
    if (job.id === this.sampleJob) {
      this.sampleJob = null;
      if (this.sampleToast !== null) this.dismiss(this.sampleToast);
      this.sampleToast = null;
      const ok = job.state === "succeeded";
      this.sample = { busy: false, error: ok ? null : x.error || x.summary || "The sample could not be added." };
      const productId = (job.data as { product_id?: unknown } | null)?.product_id;
      if (ok && typeof productId === "string") {
        this.go({ name: "product", id: productId, tab: "overview" });
        void this.startSample(productId);
      }
    }
    if (job.id === this.sampleBuild) {
      this.sampleBuild = null;
      if (job.state === "succeeded" && job.product_id) void this.packageSample(job.product_id);
    }
  }

  /** Builds the added sample when it has exactly one switched-on target. */
  async startSample(productId: string): Promise<void> {
    await this.refreshProducts();
    const product = this.products.find((p) => p.id === productId);
    const on = (product?.targets ?? []).filter((t) => t.enabled !== false);
    if (!product || on.length !== 1) return;
    await api.allowSampleBuild({ productId }).catch(() => {});
    await this.buildSample(productId, on[0].id);
  }

  private sampleFailed(e: unknown): void {
    this.sample = { busy: false, error: classify(failureText(e)).head };
    this.error(e);
  }

  async buildSample(productId: string, targetId: string): Promise<void> {
    try {
      const job = await api.startBuild<JobRecord>({ productId, targetId, env: null });
      this.sampleBuild = job.id;
      this.onJobEvent({ type: "state", job });
    } catch (e) {
      this.sampleFailed(e);
    }
  }

  async packageSample(productId: string): Promise<void> {
    try {
      const formats = await api.packageFormats<Array<{ id: string; host_ok?: boolean }>>({ productId });
      const format = formats.find((f) => f.id === "crx-zip" && f.host_ok) ?? formats.find((f) => f.host_ok);
      if (!format) {
        this.sample = { busy: false, error: `${thisMachine(true)} cannot build a package for the sample.` };
        return;
      }
      const job = await api.startPackage<JobRecord>({ productId, request: { format: format.id } });
      this.onJobEvent({ type: "state", job });
    } catch (e) {
      this.sampleFailed(e);
    }
  }

  /** "Build and Package" in the guide; a second press while starting does nothing. */
  async packageTheSample(): Promise<void> {
    if (this.packing) return;
    this.packing = true;
    try {
      this.sampleSince = new Date(this.timer.now()).toISOString();
      this.sample = { ...this.sample, error: null };
      const product = this.products.find(isSampleProduct);
      const target = (product?.targets ?? []).find((t) => t.enabled !== false);
      if (product && target) await this.buildSample(product.id, target.id);
      else await this.trySample();
    } finally {
      this.packing = false;
    }
  }

  /**
   * Makes `handler` the window's drop target until the answered function
   * lets it go; the target held before it comes back then, whatever order
   * screens go in.
   */
  holdDrop(handler: DropHandler): () => void {
    // Read untracked: a screen's effect that holds a target must not rerun on the list it changes.
    this.drops = [...untrack(() => this.drops), handler];
    return () => {
      this.drops = untrack(() => this.drops).filter((h) => h !== handler);
    };
  }

  private onDrag(p: { phase: string; paths?: string[] }): void {
    if (p.phase === "enter" || p.phase === "over") this.dragging = true;
    else if (p.phase === "leave") this.dragging = false;
    else if (p.phase === "drop") {
      this.dragging = false;
      const paths = p.paths ?? [];
      if (!this.dropHandler?.take(paths)) void this.dropPaths(paths);
    }
  }

  // ---- jobs, approvals, removal -----------------------------------------

  async cancel(job: JobRecord): Promise<void> {
    try {
      const stopped = await api.cancelJob<boolean>({ id: job.id });
      if (stopped === false) this.toast("Job already ended.");
    } catch (e) {
      this.error(e);
    }
  }

  isDeciding(id: string): boolean {
    return this.deciding.includes(id);
  }

  async decide(request: Approval, approve: boolean): Promise<void> {
    // One decision per request at a time; the buttons of that request wait for it.
    if (this.isDeciding(request.id)) return;
    this.deciding = [...this.deciding, request.id];
    try {
      // The yes names the request as shown here: one changed since is refused.
      const answered = await api.decideApproval<Approval>({ id: request.id, approve, shown: request.filed?.seal ?? null });
      this.approvals = this.approvals.filter((a) => a.id !== request.id);
      this.approvalsSeq += 1;
      if (this.decisions !== null) {
        this.decisions = recentDecisions([answered, ...this.decisions.filter((d) => d.id !== answered.id)]);
      }
      void this.refreshGuide();
      const title = answered?.plan?.title ?? request.plan.title;
      this.toast(approve ? said`Approved: ${title}` : said`Rejected: ${title}`, approve ? "ok" : "info");
      this.shipYes(request, answered, approve);
      // A yes on Approvals with nothing else waiting leads to the product, where the work it started shows.
      if (approve && this.route.name === "approvals" && this.approvals.length === 0) this.toProductOf(request);
    } catch (e) {
      // The person closed the password question: their own choice, said calmly.
      if (cancelledCheck(failureText(e))) this.toast(failureText(e), "info");
      else this.error(e);
      await this.refreshApprovals();
    } finally {
      this.deciding = this.deciding.filter((id) => id !== request.id);
    }
  }

  // The product tab where a request's work shows.
  private toProductOf(request: Approval): void {
    if (!this.products.some((p) => p.id === request.product_id)) return;
    const tabs: Record<string, "build" | "package" | "publish" | "releases"> = {
      build: "build", notarize: "package", publish: "publish", rollback: "releases",
    };
    this.go({ name: "product", id: request.product_id, tab: tabs[request.action] ?? "overview" });
  }

  /**
   * Files a request again (a failed one, one said no to, or one that no
   * longer stands as it was filed); answers whether it worked. Each is asked
   * for once: a second press meanwhile, or after, files and says nothing more.
   */
  async fileAgain(request: Approval): Promise<boolean> {
    if (this.askedAgain.includes(request.id)) return false;
    this.askedAgain = [...this.askedAgain, request.id];
    try {
      const fresh = await api.requestAgain<Approval>({ id: request.id });
      this.toast(said`Asked again: ${fresh?.plan?.title ?? request.plan.title}. It waits for your yes.`, "ok");
      await Promise.all([this.refreshApprovals(), this.refreshDecisions()]);
      return true;
    } catch (e) {
      this.askedAgain = this.askedAgain.filter((id) => id !== request.id);
      this.error(e);
      return false;
    }
  }

  /** Drops every finished job and its log; answers whether it worked. */
  async clearFinished(): Promise<boolean> {
    const finished = this.jobs.filter((j) => rank(j.state) === 2).length;
    try {
      await api.removePortlarkData({ part: "history" });
    } catch (e) {
      this.error(e);
      return false;
    }
    this.jobs = this.jobs.filter((j) => rank(j.state) < 2);
    if (this.logJob && !this.jobs.some((j) => j.id === this.logJob?.id)) this.closeLog();
    this.toast(clearedText(finished), "ok");
    return true;
  }

  /** A job a command started: fed in as its first state event, its log shown. */
  started(job: JobRecord): void {
    this.onJobEvent({ type: "state", job });
    void this.openLog(this.jobs.find((j) => j.id === job.id) ?? job);
  }

  askRemove(productId: string): void {
    if (this.products.some((p) => p.id === productId)) this.removing = productId;
  }

  cancelRemove(): void {
    this.removing = null;
  }

  async confirmRemove(): Promise<void> {
    const id = this.removing;
    this.removing = null;
    if (id && (await this.remove(id))) this.route = { name: "library" };
  }

  async remove(productId: string): Promise<boolean> {
    const name = this.products.find((p) => p.id === productId)?.name;
    try {
      await api.removeProduct({ id: productId });
    } catch (e) {
      this.error(e);
      return false;
    }
    this.products = this.products.filter((p) => p.id !== productId);
    this.jobs = this.jobs.filter((j) => j.product_id !== productId);
    this.approvals = this.approvals.filter((a) => a.product_id !== productId);
    if (this.decisions) this.decisions = this.decisions.filter((a) => a.product_id !== productId);
    if (this.route.name === "product" && this.route.id === productId) this.route = { name: "library" };
    this.toast(name ? said`Removed ${name}. Files on disk stay.` : "Removed product. Files on disk stay.", "ok");
    return true;
  }

  /** The launch request the agent-launch dialog opens for, for a known product. */
  askLaunch(productId: string, agent: string, prompt: string | null): void {
    if (this.products.some((p) => p.id === productId)) this.launching = { productId, agent, prompt };
  }

  cancelLaunch(): void {
    this.launching = null;
  }

  // ---- the problem report -----------------------------------------------

  openReport(context: ReportContext): void {
    this.reportKept = draftFor(this.reportKept, context);
    this.reportSeq += 1;
    this.report = context;
  }

  finishReport(): void {
    this.reportKept = null;
    this.crashBar = false;
    this.report = null;
  }

  closeReport(): void {
    this.report = null;
  }

  discardReport(): void {
    this.reportKept = null;
    this.report = null;
  }

  // ---- settings ---------------------------------------------------------

  // Saves go one after another, each with every choice made so far, so the
  // core never gets an older set after a newer one; an answer is shown only
  // while no newer choice waits, so a late answer never takes back what the
  // person chose meanwhile (a radio clicked while the last save was out).
  private settingsSaves: Promise<void> = Promise.resolve();
  private settingsChoices = 0;
  private settingsStored: AppSettings | null = null;

  saveSettings(changes: Partial<AppSettings>): Promise<void> {
    const shown = this.settings;
    this.settings = { ...shown, ...changes };
    const choice = ++this.settingsChoices;
    const save = async () => {
      try {
        const saved = await api.setSettings<AppSettings>({ settings: this.settings });
        this.settingsStored = saved;
        if (choice === this.settingsChoices) this.settings = saved;
      } catch (e) {
        // A newer choice's save carries this one too and decides.
        if (choice === this.settingsChoices) this.settings = this.settingsStored ?? shown;
        this.error(e);
      }
    };
    this.settingsSaves = this.settingsSaves.then(save);
    return this.settingsSaves;
  }

  async pickPromptFolder(pick: Picker): Promise<void> {
    try {
      const folder = await pick();
      if (folder) this.promptFolder = folder;
    } catch (e) {
      this.error(e);
    }
  }

  // ---- toasts and the error display -------------------------------------

  toast(text: string | Part[], kind: ToastKind = "info", action?: ToastAction, detail?: string): number {
    return this.toastModel.show(text, kind, action, detail);
  }

  holdToast(id: number): void {
    this.toastModel.hold(id);
  }

  releaseToast(id: number): void {
    this.toastModel.release(id);
  }

  dismiss(id: number): void {
    this.toastModel.dismiss(id);
  }

  runToastAction(id: number): void {
    this.toastModel.runAction(id);
  }

  error(failure: unknown): void {
    if (failure instanceof NotInBuild) {
      this.toast(`Not in this build yet: ${failure.command}.`, "info");
      return;
    }
    const text = failureText(failure);
    // The product screens then offer Locate in place of what could not run.
    if (folderGone(text)) void this.refreshMissing();
    if (text.includes(needsBuildYes)) {
      void this.refreshApprovals();
      this.go({ name: "approvals" });
      return;
    }
    const { head, detail } = classify(text);
    this.toast(head, "bad", undefined, detail);
  }

  // ---- coding agents ----------------------------------------------------

  /** Reads the agent rows (a fresh look with `detect`); answers whether a list came. */
  async refreshAgents(detect = false): Promise<boolean> {
    let answer: AgentList | AgentRow[];
    try {
      answer = detect ? await api.agentDetect<AgentList>() : await api.agentStatuses<AgentList>();
      this.agentsProblem = null;
    } catch (e) {
      // The rows are read again at the next chance; the guide says why there are none.
      this.agentsProblem = e instanceof NotInBuild ? null : failureText(e);
      return false;
    }
    const taken = putList(answer, this.restartPending);
    this.agents = taken.agents;
    this.agentsWrongPlace = taken.wrongPlace;
    this.restartPending = taken.pending;
    return true;
  }

  /** Connects one agent, or every one (`null`); answers the new outcomes, or null when nothing ran. */
  async connectAgent(agent: string | null, replace = false): Promise<Outcome[] | null> {
    if (this.connecting !== null) return null;
    this.connecting = agent ?? "all";
    try {
      const answer = await api.agentConnect<ConnectAnswer>({ agent, replace });
      const wrong = answerWrongPlace(answer);
      if (wrong) {
        this.agentsWrongPlace = wrong;
        return [];
      }
      const outcomes = answer.results ?? [];
      this.restartPending = restartsAfter(outcomes, this.agents ?? [], this.restartPending, this.timer.now());
      const ids = new Set(outcomes.map((o) => o.id));
      this.connectResults = [...this.connectResults.filter((o) => !ids.has(o.id)), ...outcomes];
      await this.refreshAgents();
      return outcomes;
    } catch (e) {
      this.error(e);
      return null;
    } finally {
      this.connecting = null;
    }
  }

  /** Disconnects one agent; answers its outcome, or null when nothing ran or it failed to run. */
  async disconnectAgent(agent: string): Promise<Outcome | null> {
    if (this.connecting !== null) return null;
    this.connecting = agent;
    try {
      const answer = await api.agentDisconnect<ConnectAnswer>({ agent });
      const outcome = (answer.results ?? []).find((o) => o.id === agent) ?? null;
      await this.refreshAgents();
      this.connectResults = this.connectResults.filter((o) => o.id !== agent);
      const name = outcome?.name || this.agents?.find((r) => r.id === agent)?.name || agent;
      if (outcome?.result === "removed") this.toast(isolating(disconnectedToast(name), [name]), "ok");
      else if (outcome?.result === "failed") this.error(outcome.message || "Could not disconnect.");
      return outcome;
    } catch (e) {
      this.error(e);
      return null;
    } finally {
      this.connecting = null;
    }
  }

  /** The person restarted the agent: its pending restart is forgotten. */
  agentRestarted(agent: string): void {
    const { [agent]: _gone, ...rest } = this.restartPending;
    this.restartPending = rest;
    if (this.agents) this.agents = this.agents.map((r) => (r.id === agent ? { ...r, restart_pending: false } : r));
  }

  /** The connect dialog closed: the rows are read again, and the guide with them. */
  async connectClosed(): Promise<void> {
    await this.refreshAgents();
    if (this.guide.file) await this.guideRefresh();
  }

  /**
   * Opens an agent on a product. A desktop app gets no prompt: a task that is
   * not blank goes to the clipboard for its chat. Answers whether it opened.
   */
  async openAgent(agent: Pick<AgentRow, "id" | "launch">, productId: string, prompt: string | null, options: unknown | null): Promise<boolean> {
    const app = agent.launch === "app";
    const copied = app && !!prompt?.trim();
    try {
      if (copied) await this.copy(prompt!);
      const answer = await api.agentOpen<{ message?: string }>({
        agent: agent.id, productId, prompt: copied || !prompt?.trim() ? null : prompt, options: app ? null : options,
      });
      const message = answer?.message ?? "";
      this.toast(copied ? `${message} The task is copied, paste it in its chat.`.trim() : message, "ok");
      return true;
    } catch (e) {
      this.error(e);
      return false;
    }
  }

  // ---- the AI section's model download ----------------------------------

  private localModelListeners = new Set<(payload: unknown) => void>();

  /** Hands every "local-model" event to the listener until the answered function drops it. */
  onLocalModel(listener: (payload: unknown) => void): () => void {
    this.localModelListeners.add(listener);
    return () => void this.localModelListeners.delete(listener);
  }

  localModelEvent(payload: unknown): void {
    for (const listener of this.localModelListeners) listener(payload);
  }

  // ---- the Package tab ------------------------------------------------------

  /** A request the window just filed: first among the pending ones, replacing an older copy. */
  putRequest(request: Approval): void {
    this.approvals = [request, ...this.approvals.filter((a) => a.id !== request.id)];
  }

  /** A job a button started: into the state, and the toast "{title}." that offers to watch it. */
  startedWithToast(job: JobRecord): void {
    this.onJobEvent({ type: "state", job });
    this.toast(said`${job.title}.`, "info", { label: "Watch", run: () => this.go({ name: "activity", jobId: job.id }) });
  }
}
