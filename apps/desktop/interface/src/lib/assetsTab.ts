// The Assets tab's and the Overview's asset panels' rules without a view:
// store text counters, file groups, demo-film projects, the AI credit and
// the audit report's lines.
import { type Part } from "./outside";
import { dialogOpen } from "./commands";
import { onePath } from "./pickers";
import type { Picker } from "./state.svelte";
import { relativeTime } from "./texts";
import { releaseSize } from "./releasesTab";
import { machine } from "./machine.svelte";

export const storeFields = [
  { key: "name", label: "Name", lines: 1, limit: 30 },
  { key: "subtitle", label: "Subtitle", lines: 1, limit: 30 },
  { key: "short", label: "Short description", lines: 2, limit: 80 },
  { key: "keywords", label: "Keywords", lines: 2, limit: 100 },
  { key: "description", label: "Description", lines: 10, limit: 4000 },
] as const;

export type StoreField = (typeof storeFields)[number]["key"];

export const textStores = [
  { id: "mac_app_store", label: "Mac App Store" },
  { id: "app_store", label: "App Store" },
  { id: "google_play", label: "Google Play" },
  { id: "chrome", label: "Chrome Web Store" },
  { id: "firefox", label: "Firefox Add-ons" },
];

export const imageStores = [
  { id: "app-store", label: "App Store" },
  { id: "mac-app-store", label: "Mac App Store" },
  { id: "google-play", label: "Google Play" },
  { id: "chrome-web-store", label: "Chrome Web Store" },
];

// Which stores a product's platform or destination kind points to.
const storesOf: Record<string, string[]> = {
  mac_o_s: ["mac_app_store", "mac-app-store"],
  "mac-app-store": ["mac_app_store", "mac-app-store"],
  i_o_s: ["app_store", "app-store"],
  i_pad_o_s: ["app_store", "app-store"],
  "app-store": ["app_store", "app-store"],
  testflight: ["app_store", "app-store"],
  android: ["google_play", "google-play"],
  "google-play": ["google_play", "google-play"],
  browser_extension: ["chrome", "chrome-web-store", "firefox"],
  "chrome-web-store": ["chrome", "chrome-web-store"],
  firefox: ["firefox"],
};
const appleStores = ["mac_app_store", "app_store", "mac-app-store", "app-store"];

/**
 * The store a list starts on for the product: the one its destinations
 * publish to, else the one its platform goes to; with neither, the first of
 * the list, passing over Apple's stores off a Mac (a Node package on Linux
 * starts nowhere near the Mac App Store).
 */
export function storeFor(
  product: { platform?: string; destinations?: unknown[] },
  stores: Array<{ id: string }>,
  mac: boolean,
): string {
  const ids = stores.map((s) => s.id);
  const kinds = (product.destinations ?? []).map((d) => (d as { kind?: unknown })?.kind).filter((k): k is string => typeof k === "string");
  for (const word of [...kinds, product.platform ?? ""]) {
    const hit = (storesOf[word] ?? []).find((id) => ids.includes(id));
    if (hit) return hit;
  }
  return ids.find((id) => mac || !appleStores.includes(id)) ?? ids[0] ?? "";
}

/** A store text's counter, in whole characters: near within the larger of 3 and a tenth of the limit. */
export function storeCounter(text: string, limit: number): { text: string; tone: "over" | "near" | "ok" } {
  const count = [...text].length;
  const left = limit - count;
  if (left < 0) return { text: `${-left} over`, tone: "over" };
  return { text: `${count} of ${limit}`, tone: left <= Math.max(3, Math.round(limit / 10)) ? "near" : "ok" };
}

const providerNames: Record<string, string> = {
  local: "Built-in model", ollama: "Ollama", anthropic: "Anthropic", openai: "OpenAI", gemini: "Google Gemini",
  openrouter: "OpenRouter", mistral: "Mistral", groq: "Groq", deepseek: "DeepSeek", xai: "xAI",
  custom: "Custom (OpenAI-compatible)", off: "Off",
};

/** Who wrote a text: "Written by ..." (or, for polished notes, "Polished by ..."). */
export function aiCredit(answer: { provider?: string | null; fallback?: boolean; note?: string | null }, verb = "Written"): string {
  const provider = answer.provider ?? "off";
  if (provider === "off" || answer.fallback) {
    return `${verb} by Portlark without AI.${answer.note ? ` ${answer.note}` : ""}`;
  }
  if (provider === "local") return `${verb} by the built-in model.`;
  return `${verb} by ${providerNames[provider] ?? provider}.`;
}

export interface AssetFile {
  path: string;
  name: string;
  kind: string;
  group: string;
  width?: number | null;
  height?: number | null;
  size?: number | null;
}

const shownKinds = (f: AssetFile) => f.kind === "image" || f.kind === "video";
const isIcon = (f: AssetFile) => f.group.startsWith("icons");

/** Every picture and film of the assets, icon files included. */
export function mediaFiles(files: AssetFile[]): AssetFile[] {
  return files.filter(shownKinds);
}

export function iconFiles(files: AssetFile[]): AssetFile[] {
  return mediaFiles(files).filter(isIcon);
}

/** The imported files by group, in the order groups first appear; the icon set apart. */
export function groupFiles(files: AssetFile[]): Array<{ group: string; files: AssetFile[] }> {
  const groups = new Map<string, AssetFile[]>();
  for (const f of mediaFiles(files)) {
    if (isIcon(f)) continue;
    const list = groups.get(f.group) ?? [];
    list.push(f);
    groups.set(f.group, list);
  }
  return [...groups].map(([group, list]) => ({ group, files: list }));
}

/** A group's heading: without "showlark/", each "/" as " · ". */
export function groupHeading(group: string): string {
  return group.replace(/^showlark\//, "").split("/").join(" · ");
}

export function countText(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** A tile's line: the dimensions when both are known, then the size. */
export function tileLine(f: AssetFile): string {
  const size = releaseSize(f.size);
  return f.width && f.height ? `${f.width}×${f.height} · ${size}` : size;
}

/** The dot of a screenshot check's level. */
export function checkTone(level: string): "ok" | "warn" | "bad" {
  if (/^(fail|error|bad|blocked)/i.test(level)) return "bad";
  if (/^warn/i.test(level)) return "warn";
  return "ok";
}

/** The imported pictures a screenshot check takes: those of groups about stills, social images or screens. */
export function stillPaths(files: AssetFile[]): string[] {
  return files.filter((f) => f.kind === "image" && /stills|social|screens/i.test(f.group)).map((f) => f.path);
}

export interface Project {
  dir: string;
  title: string;
  video?: string | null;
  stills?: string[];
  social?: string[];
  created?: string | null;
}

export const projectsLimit = 6;

/** The six newest projects and the note on the others. */
export function projectsShown<T>(projects: T[]): { shown: T[]; note: string | null } {
  const hidden = projects.length - projectsLimit;
  if (hidden <= 0) return { shown: projects, note: null };
  return {
    shown: projects.slice(0, projectsLimit),
    note: hidden === 1 ? "1 older project is not shown." : `${hidden} older projects are not shown.`,
  };
}

export function projectPicture(p: Project): string | null {
  return p.stills?.[0] ?? p.social?.[0] ?? null;
}

/** A project's line in the Assets tab. */
export function projectLine(p: Project, now: number): string {
  const stills = (p.stills ?? []).length;
  const social = (p.social ?? []).length;
  let line = `${p.video ? "Video, " : ""}${countText(stills, "still", "stills")}`;
  if (social > 0) line += `, ${social} social`;
  const when = relativeTime(p.created, now);
  return when ? `${line} · ${when}` : line;
}

/** A project's line in the Overview's panel. */
export function projectSummary(p: Project): string {
  const stills = countText((p.stills ?? []).length, "still", "stills");
  const social = countText((p.social ?? []).length, "social image", "social images");
  return `${p.video ? "Video, " : ""}${stills}, ${social}`;
}

/** What of the projects is in the product's assets. */
export function importLine(files: AssetFile[], projects: number): string {
  const imported = files.filter((f) => f.group.startsWith("showlark")).length;
  if (imported > 0) return countText(imported, "asset imported", "assets imported");
  return projects === 1 ? "1 project found, none imported." : `${projects} projects found, none imported.`;
}

export function importedText(n: number, title: string): string {
  return `Imported ${countText(n, "file", "files")} from ${title}.`;
}

export const noProjects = (): string => `No Showlark projects in ${machine().videos}/Showlark.`;

/** A local file (an absolute path) as the window's asset protocol serves it. */
export function assetUrl(path: string): string {
  const escaped = path.split("/").filter((p) => p !== "").map(encodeURIComponent).join("/");
  return `asset://localhost/${escaped}`;
}

export interface AuditSummary {
  verdict?: string | null;
  site?: string | null;
  generated?: string | null;
  source?: string | null;
  counts?: Partial<Record<"critical" | "high" | "medium" | "low", number>>;
  findings?: Array<{ priority: string; title: string }>;
}

export function verdictLine(ready: boolean | null | undefined): { text: string; bad: boolean } {
  if (ready === true) return { text: "Ready to launch", bad: false };
  if (ready === false) return { text: "Not ready to launch", bad: true };
  return { text: "Readiness unknown", bad: false };
}

export function auditMeta(s: AuditSummary, now: number): Part[] {
  const when = relativeTime(s.generated, now);
  // The verdict and the site are the report's own words.
  const parts: Part[] = [s.verdict ?? "", s.site ?? ""].filter((p) => p !== "").map((p) => ({ outside: p }));
  if (when !== "") parts.push(when);
  return parts.flatMap((p, i) => (i ? [" · ", p] : [p]));
}

/** The first three findings of critical or high priority. */
export function topFindings(s: AuditSummary): Array<{ priority: string; title: string; critical: boolean }> {
  return (s.findings ?? [])
    .filter((f) => /critical|high/i.test(f.priority))
    .slice(0, 3)
    .map((f) => ({ ...f, critical: /critical/i.test(f.priority) }));
}

/** A drop the report panel takes: exactly one file whose name ends in ".json". */
export function takesReportDrop(paths: string[]): boolean {
  return paths.length === 1 && /\.json$/i.test(paths[0]);
}

export function reportFailure(head: string): string {
  return `${head.trimEnd()} The report was not imported. Choose a Ramplark report saved as JSON.`;
}

// The file choosers of the asset panels.
export const pickReport: Picker = async () =>
  onePath(await dialogOpen({ title: "Choose a Ramplark report", filters: [{ name: "Ramplark report", extensions: ["json"] }] }));
export const pickIconSource: Picker = async () =>
  onePath(await dialogOpen({ title: "Square PNG, 1024 px or more", filters: [{ name: "PNG", extensions: ["png"] }] }));

/** The chosen screenshots; nothing chosen is an empty list. */
export async function pickScreenshots(): Promise<string[]> {
  const answer = await dialogOpen({
    multiple: true,
    title: "Choose store screenshots",
    filters: [{ name: "Screenshots", extensions: ["png", "jpg", "jpeg"] }],
  });
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string" && p !== "");
  const one = onePath(answer);
  return one ? [one] : [];
}
