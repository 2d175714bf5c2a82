// The back end's records as the interface reads them (fields it does not read are left out).

export type JobState = "queued" | "running" | "succeeded" | "failed" | "cancelled";

export interface AgentRef {
  client?: string;
  name: string;
  id?: string | null;
}

export interface JobRecord {
  id: string;
  product_id?: string | null;
  kind: string;
  title: string;
  state: JobState;
  created: string;
  started?: string | null;
  finished?: string | null;
  error?: string | null;
  summary?: string | null;
  data?: unknown;
  agent?: AgentRef | null;
  /** A succeeded build whose recorded files are all gone now (its folder moved or cleaned), as the core checked. */
  files_gone?: boolean;
}

export interface LogLine {
  stream: string;
  text: string;
}

export interface CommandSpec {
  program: string;
  args: string[];
  cwd: string;
  env: Record<string, string> | null;
}

export interface PlanStep {
  description?: string;
  command?: CommandSpec | null;
  request?: string | null;
  own?: boolean | Record<string, unknown> | null;
}

export interface Plan {
  title: string;
  steps?: PlanStep[];
  irreversible?: boolean;
  release_notes?: string | null;
  files?: string[];
  notes?: string[];
}

export interface Approval {
  id: string;
  product_id: string;
  action: string;
  plan: Plan;
  requested_by: string;
  state: string;
  created: string;
  decided?: string | null;
  job_id?: string | null;
  agent?: AgentRef | null;
  error?: string | null;
  note?: string | null;
  /** The seal made when the request was filed: a yes is sent with it, so it seals exactly the request shown. */
  filed?: { store: string; key: string; seal: string } | null;
  /** Why the request does not stand as its file says: "refused" ones are filed again, "unchecked" ones wait for the keyring. */
  doubt?: "yes_lost" | "unchecked" | "refused" | null;
  /** The sentence that says why. */
  reason?: string | null;
}

export interface BuildTarget {
  id: string;
  name: string;
  enabled?: boolean;
  stack?: unknown;
}

export interface Product {
  id: string;
  name: string;
  root?: string;
  platform?: string;
  stack?: unknown;
  stacks?: unknown[];
  version?: string | null;
  icon?: string | null;
  source?: { kind: string; url?: string; path?: string };
  targets?: BuildTarget[];
  destinations?: unknown[];
  added_by?: AgentRef | null;
}

/** Two numbers: a window's width and height, or an icon's x and y, in window points. */
export type Pair = [number, number];

export interface DmgBackground {
  kind: "none" | "color" | "image" | "template";
  /** The colour, the picture's path or the template's id; absent for none. */
  value?: string;
}

export interface DmgExtra {
  path: string;
  name: string | null;
  pos: Pair;
}

/** A disk-image layout, every key as the back end writes it. */
export interface DmgLayout {
  volume_name: string;
  window: Pair;
  icon_size: number;
  text_size: number;
  background: DmgBackground;
  app_pos: Pair;
  applications_pos: Pair;
  extras: DmgExtra[];
  format: "ulfo" | "udzo";
  template: string | null;
}
