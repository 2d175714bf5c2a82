// The add-product dialog's words: which way a path is added, what a detected
// folder is and makes, where it is likely published, the setup task handed to
// an agent, and whether GitHub can be reached. Plain functions, no DOM.
import { normaliseRepo as normalised } from "./rules";
import { machine } from "./machine.svelte";
import { listOfNames, platformLabel, stackLabel } from "./texts";

export interface DetectedTarget {
  enabled?: boolean;
  stack?: unknown;
  platform?: string | null;
}

export interface Detection {
  name?: string;
  stacks?: unknown[];
  targets?: DetectedTarget[];
  version?: string | null;
  found_in?: string[];
  notes?: string[];
}

const buildSuffixes = [
  ".app", ".xcarchive", ".dmg", ".pkg", ".zip", ".tar.gz", ".tgz", ".ipa", ".apk", ".aab", ".exe", ".msi", ".msix",
  ".msixbundle", ".appimage", ".deb", ".rpm", ".crx", ".xpi", ".crate", ".whl",
];

/** The suffix decides, not whether the path is a folder: an .app bundle is a finished build. */
export function wayForPath(path: string): "artifact" | "folder" {
  const p = path.replace(/[/\\]+$/, "").toLowerCase();
  return buildSuffixes.some((s) => p.endsWith(s)) ? "artifact" : "folder";
}

const platformOrder = [
  "mac_o_s", "windows", "linux", "i_o_s", "i_pad_o_s", "android", "web", "api", "browser_extension", "cli", "package",
];

const stackPlatforms: Record<string, string[]> = {
  xcode: ["mac_o_s"], tauri: ["mac_o_s"], electron: ["mac_o_s"], swift_package: ["mac_o_s"], android: ["android"],
  flutter: ["android", "i_o_s"], react_native: ["android", "i_o_s"], expo: ["android", "i_o_s"],
  web_extension: ["browser_extension"],
};

function ordered(platforms: Iterable<string>): string[] {
  const set = new Set(platforms);
  const known = platformOrder.filter((p) => set.has(p));
  return [...known, ...[...set].filter((p) => !platformOrder.includes(p))];
}

export function detectionPlatforms(d: Detection): string[] {
  const on = (d.targets ?? []).filter((t) => t.enabled !== false && t.platform).map((t) => t.platform as string);
  if (on.length > 0) return ordered(on);
  return ordered((d.stacks ?? []).flatMap((s) => (typeof s === "string" ? stackPlatforms[s] ?? [] : [])));
}

const stackWords: Record<string, string> = {
  web_extension: "", static_site: "static", swift_package: "Swift", node_package: "Node", python_package: "Python",
  rust_crate: "Rust", go_module: "Go", cloudflare_worker: "Cloudflare",
};

const platformNouns: Record<string, string> = {
  mac_o_s: "app", windows: "app", linux: "app", i_o_s: "app", i_pad_o_s: "app", android: "app", web: "website",
  api: "server", browser_extension: "browser extension", cli: "command line tool", package: "package",
};

function article(phrase: string): string {
  return `${/^[aeiou]/i.test(phrase) ? "an" : "a"} ${phrase}`;
}

function isGuessedBuild(stack: unknown): boolean {
  return !!stack && typeof stack === "object" && (stack as { other?: unknown }).other === "Custom build";
}

/** "Found": what kind of project the detection is, e.g. "an Electron app (version 1.2.0)". */
export function kindOfProject(d: Detection): string {
  const version = d.version ? ` (version ${d.version})` : "";
  const first = (d.targets ?? []).find((t) => t.enabled !== false);
  const stack = first?.stack ?? d.stacks?.[0];
  const platform = detectionPlatforms(d)[0];
  if (stack == null && !platform) return `a project${version}`;
  // A build guessed from a script (a package.json without a name, say) is no kind of its own.
  if (isGuessedBuild(stack)) return `a project with its own build command${version}`;
  const word = stack == null ? "" : typeof stack === "string" && stack in stackWords ? stackWords[stack] : stackLabel(stack);
  const noun = platform ? platformNouns[platform] ?? platformLabel(platform) : "project";
  return article([word, noun].filter(Boolean).join(" ")) + version;
}

const outputTexts: Record<string, string> = {
  mac_o_s: "a signed DMG for Mac", windows: "a Windows installer", linux: "Linux packages (AppImage, deb, rpm)",
  i_o_s: "an iOS app for the App Store", i_pad_o_s: "an iPad app for the App Store",
  android: "an Android app (APK and AAB)", web: "a website build", api: "a server build",
  browser_extension: "browser extension packages for Chrome and Firefox", cli: "a command line tool",
  package: "a package for its registry",
};

/** "Makes": what the platforms produce; empty when nothing. */
export function outputs(platforms: string[]): string {
  const shown = platforms.filter((p) => !(p === "i_pad_o_s" && platforms.includes("i_o_s")));
  return listOfNames(shown.map((p) => outputTexts[p]).filter(Boolean));
}

const destinations: Array<[string, string[], string?]> = [
  ["GitHub Releases", ["mac_o_s", "windows", "linux", "cli", "android"]],
  ["Homebrew tap", ["mac_o_s", "cli"]],
  ["Mac App Store", ["mac_o_s"]],
  ["TestFlight", ["i_o_s", "i_pad_o_s", "mac_o_s"]],
  ["App Store (iOS)", ["i_o_s", "i_pad_o_s"]],
  ["Google Play", ["android"]],
  ["Microsoft Store", ["windows"]],
  ["Vercel", ["web", "api"]],
  ["Netlify", ["web"]],
  ["Cloudflare Pages and Workers", ["web", "api"]],
  ["npm", ["package", "cli"], "node_package"],
  ["crates.io", ["package", "cli"], "rust_crate"],
  ["PyPI", ["package", "cli"], "python_package"],
  ["Docker registry", ["linux", "api", "web"], "docker"],
  ["Firefox Add-ons", ["browser_extension"]],
  ["Chrome Web Store", ["browser_extension"]],
  ["Microsoft Edge Add-ons", ["browser_extension"]],
  ["Your server (rsync or scp)", ["web", "api", "linux", "mac_o_s", "windows"]],
];

/** "Publish to": at most three names, the rest counted; empty when none fits. */
export function likelyDestinations(platforms: string[], stacks: unknown[]): string {
  const names = destinations
    .filter(([, on, stack]) => on.some((p) => platforms.includes(p)) && (!stack || stacks.includes(stack)))
    .map(([name]) => name);
  if (names.length === 0) return "";
  const joint = names.slice(0, 4).some((n) => n.includes(" and ")) ? ", and " : " and ";
  if (names.length === 1) return names[0];
  if (names.length <= 3) return `${names.slice(0, -1).join(", ")}${joint}${names[names.length - 1]}`;
  return `${names.slice(0, 3).join(", ")}${joint}${names.length - 3} more`;
}

function quoted(value: string): string {
  return /\s/.test(value) ? `"${value}"` : value;
}

/** The seven-line task that asks a coding agent to set the product up through the MCP server. */
export function setupTask(product: { id: string; name: string; root?: string }, home: string): string {
  const root = product.root ?? "";
  const base = home.replace(/\/+$/, "");
  const folder = base && (root === base || root.startsWith(`${base}/`)) ? `~${root.slice(base.length)}` : root;
  return [
    `Set up ${quoted(product.name)} (${quoted(folder)}) for release with Portlark (MCP server portlark, product id ${quoted(product.id)}).`,
    "1. get_product, then readiness: see what is already set up and what is missing.",
    "2. Add only what is missing: add_build_target when nothing builds, list_destinations then add_destination for the best fits, set_version when the version is missing.",
    "3. save_project_setup, so the setup stays in the project.",
    "4. readiness again.",
    "End with a short report: what you set up, which accounts I must connect in the Portlark app (Accounts), and what you could not do.",
    "Never ask for, read or write keys or tokens. Do not publish: request_publish only files a request that I approve.",
  ].join("\n");
}

export interface ToolStatus {
  name: string;
  path?: string | null;
  install_hint?: string | null;
}

export interface ToolLogin {
  service: string;
  login?: string | null;
}

/**
 * Whether a GitHub repository can be added: a block stops adding, a note only
 * informs. On a Mac the install hint is a command; off a Mac no
 * distribution's command is named: the system's own way of installing serves.
 */
export function githubReadiness(tools: ToolStatus[] | null, logins: ToolLogin[], mac: boolean = machine().mac): { block?: string; note?: string } {
  if (!tools) return {};
  const tool = (name: string) => tools.find((t) => t.name === name);
  const has = (name: string) => !!tool(name)?.path;
  const signIn = logins.find((l) => l.service === "github");
  if (has("gh") && signIn) return { note: `gh${signIn.login ? `: ${signIn.login}` : " signed in"}. Private repos work.` };
  if (!has("git") && !has("gh")) {
    if (!mac) return { block: "Neither git nor gh is installed. Install git with your system's software installer, then add it." };
    return { block: `Neither git nor gh is installed. Run ${tool("git")?.install_hint || "xcode-select --install"} in Terminal.` };
  }
  if (has("gh")) return { note: "Public repos only. For private ones, run gh auth login." };
  if (!mac) return { note: "Public repos only. For private ones, install GitHub's gh with your system's software installer and sign in with gh auth login." };
  return { note: `Public repos only. For private ones, run ${tool("gh")?.install_hint || "brew install gh"}, then gh auth login.` };
}

export interface AddButtonState {
  way: string;
  address?: string;
  path?: string | null;
  name?: string | null;
  several?: boolean;
}

export function lastPart(path: string): string {
  const parts = path.replace(/[/\\]+$/, "").split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
}

/** The one add button's label for the way, address or path chosen so far. */
export function addButtonLabel(s: AddButtonState): string {
  if (s.way === "github") {
    const url = normalised(s.address ?? "");
    return url ? `Add ${lastPart(url)}` : "Add repository";
  }
  if (!s.path) return "Add";
  if (s.several) return "Add as one product";
  return `Add ${s.name || lastPart(s.path).replace(/\.(app|dmg|zip|pkg)$/i, "")}`;
}

/** The note under a folder whose projects live in sub-folders. */
export function subFolderNote(foundIn: string[]): string | null {
  if (foundIn.length === 0) return null;
  if (foundIn.length === 1) return `The project is in ${foundIn[0]}.`;
  const shown = foundIn.length > 4 ? [...foundIn.slice(0, 3), `${foundIn.length - 3} more`] : foundIn;
  return `Separate projects: ${listOfNames(shown)}. Add each on its own.`;
}

/** The home folder a path lies in, or "" when it lies in none. */
export function homeOf(path: string): string {
  return /^\/(?:Users|home)\/[^/]+/.exec(path)?.[0] ?? "";
}
