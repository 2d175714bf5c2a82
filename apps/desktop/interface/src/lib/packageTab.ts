// The Package tab's rules without a view: the starting identity, the make
// button and the line beside it, the packaging request, the newest package,
// and the words of the GitHub Actions panel.
import { checkNotaryProfile, checkLayout } from "./rules";
import { dataOf, isActive, newestJob, platformLabel, thisMachine } from "./texts";
import { buildMakesPackage } from "./version";
import type { DmgLayout, JobRecord, Product } from "./types";

/** What the tab says when Portlark makes no package format for the product. */
export function noFormatsText(product: Pick<Product, "targets">): string {
  return buildMakesPackage(product)
    ? "The build makes this package: its npm pack writes the .tgz file that the registry takes, so there is nothing more to package here."
    : "No package formats for this product.";
}

export interface PackageFormat {
  id: string;
  label: string;
  platform: string;
  host_ok: boolean;
  requires?: string[];
  note?: string | null;
  command?: { program: string; args: string[] } | null;
}

/**
 * A check's detail as shown beside its title: after a title that says what
 * is missing, the detail's own "Missing: " goes ("16, 32, 48").
 */
export function checkDetail(c: Pick<Check, "title" | "detail">): string | null {
  const detail = c.detail ?? "";
  if (detail === "") return null;
  return detail.startsWith("Missing: ") && c.title.endsWith("missing") ? detail.slice("Missing: ".length) : detail;
}

export interface SigningIdentity {
  sha1: string;
  name: string;
  kind?: string;
}

export interface Check {
  id: string;
  level: "pass" | "warn" | "fail";
  title: string;
  detail?: string | null;
  fix?: string | null;
}

export interface CiFile {
  path: string;
  os?: string | null;
  arch?: string | null;
}

export interface CiStatus {
  workflow_exists: boolean;
  version?: string | null;
  files?: CiFile[];
  missing?: Array<{ leg: string; label: string }>;
  notes?: string[];
  run_url?: string | null;
}

export type NotarySignIn = "accounts_key" | "keychain_profile";

/** The formats whose files this page signs and may have notarized. */
export const signedFormats = ["dmg", "zip", "pkg"];

export const adHoc = "-";

/** The identity chosen at the start: a listed identity's sha1, "-" for ad hoc, "" for no signing. */
export function initialIdentity(settings: { identity?: string | null } | null, identities: SigningIdentity[]): string {
  const wanted = (settings?.identity ?? "").trim();
  if (wanted === "") return "";
  if (wanted === adHoc) return adHoc;
  const lower = wanted.toLowerCase();
  const found = identities.find((i) => i.sha1.toLowerCase() === lower) ?? identities.find((i) => i.name === wanted);
  return found ? found.sha1 : "";
}

/** Why the notarization sign-in refuses the form, or null. */
export const notarizeProblem = checkNotaryProfile;

/** Whether the chosen format and identity allow notarizing. */
export function canNotarize(format: string | null, identity: string, identities: SigningIdentity[]): boolean {
  if (!format || !signedFormats.includes(format)) return false;
  return identities.some((i) => i.sha1 === identity && i.kind === "developer_id_application");
}

const formatWords: Record<string, string> = { "crx-zip": "Chrome ZIP" };

export function makeButtonLabel(format: Pick<PackageFormat, "id"> | null, notarize: boolean): string {
  if (notarize) return "Ask to notarize";
  if (!format) return "Make";
  return `Make ${formatWords[format.id] ?? format.id.toUpperCase()}`;
}

export function makeBlocked(s: {
  format: string | null;
  busy: boolean;
  notarizeProblem: string | null;
  layoutProblem: string | null;
  packaging: boolean;
}): boolean {
  return !s.format || s.busy || s.notarizeProblem !== null || s.layoutProblem !== null || s.packaging;
}

/** The line beside the make button; `error` marks the layout's problem. */
export function packageLine(s: {
  layoutProblem: string | null;
  anyMakeable: boolean;
  packaging: boolean;
}): { text: string; error: boolean } | null {
  if (s.layoutProblem) return { text: s.layoutProblem, error: true };
  if (!s.anyMakeable) {
    return { text: `No package format can be made on ${thisMachine()}. The ones above say what each needs.`, error: false };
  }
  if (s.packaging) return { text: "A package is being made. Wait for it, or stop it in Activity.", error: false };
  return null;
}

/** The first problem of the disk-image layout, when the format is a disk image. */
export function layoutProblem(format: string | null, layout: DmgLayout | null): string | null {
  if (format !== "dmg" || !layout) return null;
  return checkLayout(layout)[0] ?? null;
}

/** The packaging or notarizing job of the product that is queued or running. */
export function packagingJob(jobs: JobRecord[], productId: string): JobRecord | null {
  return newestJob(jobs, productId, ["package", "notarize"], isActive);
}

export function packageRequest(
  form: { format: string; identity: string; notarize: boolean; signIn: NotarySignIn; profile: string; layout: DmgLayout | null },
  signing: { installer_identity?: string | null } | null,
) {
  const signed = signedFormats.includes(form.format);
  return {
    format: form.format,
    sign_identity: signed && form.identity !== "" ? form.identity : null,
    installer_identity: form.format === "pkg" ? (signing?.installer_identity ?? null) : null,
    notarize: !form.notarize
      ? null
      : form.signIn === "keychain_profile"
        ? { kind: "keychain_profile", value: form.profile.trim() }
        : { kind: "accounts_key" },
    dmg: form.format === "dmg" && form.layout ? form.layout : null,
  };
}

export function formatLine(f: PackageFormat): string {
  const platform = platformLabel(f.platform);
  return f.host_ok ? platform : `${platform} · needs ${(f.requires ?? []).join(", ")}`;
}

export function notarizeToast(alreadyWaiting: boolean): string {
  return alreadyWaiting ? "This request is already waiting for your approval above." : "Notarizing waits for your approval above.";
}

export interface Artifact {
  path: string;
  size?: number;
  sha256?: string;
}

/** The files a packaging job left. */
export function artifactsOf(job: JobRecord | null): Artifact[] {
  const list = (job as { artifacts?: unknown } | null)?.artifacts;
  return Array.isArray(list) ? (list as Artifact[]) : [];
}

export function checksOf(job: JobRecord | null): Check[] {
  const checks = job ? dataOf(job)?.checks : null;
  return Array.isArray(checks) ? (checks as Check[]) : [];
}

export function textOf(job: JobRecord | null, key: string): string | null {
  const v = job ? dataOf(job)?.[key] : null;
  return typeof v === "string" && v !== "" ? v : null;
}

export function shortSum(sha256: string | undefined): string {
  return sha256 ? `${sha256.slice(0, 16)}...` : "";
}

export function fileName(path: string): string {
  return path.replace(/\/+$/, "").split("/").pop() ?? path;
}

/** The fix of the first failing check that has one. */
export function nextFix(checks: Check[]): string | null {
  return checks.find((c) => c.level === "fail" && c.fix)?.fix ?? null;
}

export const checkWords: Record<string, { label: string; tone: "ok" | "warn" | "bad" }> = {
  pass: { label: "Pass", tone: "ok" },
  warn: { label: "Warn", tone: "warn" },
  fail: { label: "Fail", tone: "bad" },
};

// ---- GitHub Actions ---------------------------------------------------------

/** Whether the panel shows, from the preview's failure (null when it succeeded). */
export function ciApplies(error: string | null): boolean {
  return error === null || !error.startsWith("Portlark can set up CI for");
}

export function isCiCollection(job: JobRecord): boolean {
  return textOf(job, "step") === "ci-files";
}

export function ciStatusLine(s: { previewError: string | null; workflowExists: boolean; collecting: boolean }): string | null {
  if (s.previewError) return s.previewError;
  if (s.workflowExists && s.collecting) return "Getting the files.";
  if (!s.workflowExists) return "Write the file, push it, then wait for GitHub.";
  return null;
}

export function ciSummary(status: CiStatus | null): string {
  if (!status) return "Checking...";
  if (!status.workflow_exists) return "No build file yet.";
  const n = status.files?.length ?? 0;
  if (n === 0) return "Build file written. No files taken yet.";
  const version = status.version ? ` for ${status.version}` : "";
  return `${n} ${n === 1 ? "file" : "files"}${version} from GitHub.`;
}

const systems: Record<string, string> = { windows: "Windows", linux: "Linux", mac_o_s: "macOS" };
const arches: Record<string, string> = { x64: "x64", arm64: "Arm", universal: "universal", x86: "x86" };

export function systemWords(os: string | null | undefined, arch: string | null | undefined): string {
  const system = os ? (systems[os] ?? os) : "Unknown system";
  return arch ? `${system} (${arches[arch] ?? arch})` : system;
}

/** The icon job's line: "Icons: {state}" with its summary and error. */
export function iconLine(job: Pick<JobRecord, "state" | "summary" | "error">, stateWord: string): string {
  let line = `Icons: ${stateWord.toLowerCase()}`;
  if (job.summary) line += `, ${job.summary}`;
  if (job.error) line += `: ${job.error}`;
  return line;
}

export function isIconJob(job: JobRecord): boolean {
  return job.kind === "other" && job.title.startsWith("Make icons");
}
