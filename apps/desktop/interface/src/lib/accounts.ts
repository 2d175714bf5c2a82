// The account rules: names with profiles, when a service counts as connected,
// the lines and badges that say so, and the checks of the Accounts forms.
// The destination editor reuses them. Times are Unix seconds.
import { said, type Part } from "./outside";
import { setSecret, setSecretFromFile } from "./commands";
import { keyOf, serviceById, services, type Key, type Service, type Step } from "./services";
import type { Tone } from "./texts";
import { keyring } from "./machine.svelte";

export { npmTokenLink, tokenLink } from "./services";

export type State = "none" | "partial" | "connected";

export interface AccountState {
  /** "nothing" only for a service that takes no key. */
  state: State | "nothing";
  have: number;
  total: number;
}

export interface ToolLogin {
  service: string;
  tool: string;
  login?: string | null;
  note?: string | null;
}

export interface LoadedFile {
  path: string;
  file_name: string;
  key_id?: string | null;
  client_email?: string | null;
}

export interface CheckResult {
  state: string;
  text: string;
  link?: string | null;
}

const day = 86_400;

function serviceOf(service: Service | string): Service {
  if (typeof service !== "string") return service;
  const found = serviceById(service);
  if (!found) throw new Error(`No service ${service}`);
  return found;
}

// ---- names ------------------------------------------------------------

/** The Keychain name of a key under a profile; the empty profile is the default account. */
export function accountName(base: string, profile: string): string {
  return profile ? `${base}#${profile}` : base;
}

export function splitAccount(name: string): { base: string; profile: string } {
  const at = name.indexOf("#");
  return at < 0 ? { base: name, profile: "" } : { base: name.slice(0, at), profile: name.slice(at + 1) };
}

export function profileLabel(profile: string): string {
  return profile || "Default";
}

/** The problem with a new account's name, in the order the person meets them; null when it is fine. */
export function profileNameError(name: string, existing: string[]): string | null {
  const trimmed = name.trim();
  if (!trimmed) return "Give the account a short name, like work.";
  if (trimmed.toLowerCase() === "default") return "Default is the account without a name. Pick another name.";
  if (!/^[A-Za-z0-9_-]{1,32}$/.test(trimmed)) return "Use letters, digits, - and _ (up to 32).";
  if (existing.includes(trimmed)) return `There is already an account named ${trimmed}.`;
  return null;
}

/** The profiles saved for any of these keys, the default first, the others in alphabetical order. */
export function profilesOf(bases: string[], saved: string[]): string[] {
  const found = new Set<string>();
  for (const name of saved) {
    const { base, profile } = splitAccount(name);
    if (bases.includes(base)) found.add(profile);
  }
  const named = [...found].filter((p) => p !== "").sort((a, b) => a.localeCompare(b));
  return found.has("") ? ["", ...named] : named;
}

/** A destination's account choices: the default first, then the named ones, and its current one when missing. */
export function accountChoices(bases: string[], saved: string[], current: string): string[] {
  const named = profilesOf(bases, saved).filter((p) => p !== "");
  const out = ["", ...named];
  if (!out.includes(current)) out.push(current);
  return out;
}

export function isPlain(base: string): boolean {
  return keyOf(base)?.key.secret === false;
}

/** The one file kind a credential-file key takes, or null. */
export function fileKind(base: string): "p8" | "json" | null {
  if (base === "asc:key_p8") return "p8";
  if (base === "play:service_account_json" || base === "chrome:service_account_json") return "json";
  return null;
}

/** The setup steps of the first service among these keys that has any. */
export function stepsFor(bases: string[]): Step[] {
  for (const base of bases) {
    const steps = keyOf(base)?.service.steps;
    if (steps?.length) return steps;
  }
  return [];
}

/** The Key ID in an App Store Connect key's file name ("AuthKey_{id}.p8"). */
export function keyIdFromFileName(name: string): string | null {
  return /^AuthKey_([A-Za-z0-9]+)\.p8$/.exec(name)?.[1] ?? null;
}

/** Keys Portlark keeps for itself: updater signing keys are never removed here. */
export function removable(account: string): boolean {
  return !account.startsWith("sparkle:") && !account.startsWith("tauri-updater:");
}

// ---- state ------------------------------------------------------------

/** The key that stands in for all the others (Chrome's service account), when a service has one. */
export function alternativeKey(service: Service | string): Key | null {
  const s = serviceOf(service);
  if (s.keys.length < 2) return null;
  return s.keys.find((k) => k.account.endsWith("service_account_json")) ?? null;
}

export function requiredKeys(service: Service | string): Key[] {
  const s = serviceOf(service);
  const alt = alternativeKey(s);
  return s.keys.filter((k) => !k.optional && k !== alt);
}

export function accountState(service: Service | string, profile: string, saved: string[]): AccountState {
  const s = serviceOf(service);
  if (s.keys.length === 0) return { state: "nothing", have: 0, total: 0 };
  const has = (k: Key) => saved.includes(accountName(k.account, profile));
  const required = requiredKeys(s);
  const total = required.length;
  const alt = alternativeKey(s);
  if (alt && has(alt)) return { state: "connected", have: total, total };
  const have = required.filter(has).length;
  return { state: have === total ? "connected" : have > 0 ? "partial" : "none", have, total };
}

export function loginOf(service: Service | string, logins: ToolLogin[]): ToolLogin | null {
  const id = serviceOf(service).id;
  return logins.find((l) => l.service === id) ?? null;
}

/** A service row's state: connected by any profile or by a tool's sign-in. */
export function serviceState(service: Service | string, saved: string[], logins: ToolLogin[] = []): State | "nothing" {
  const s = serviceOf(service);
  if (s.keys.length === 0) return "nothing";
  const states = profilesOf(
    s.keys.map((k) => k.account),
    saved,
  ).map((p) => accountState(s, p, saved).state);
  if (states.includes("connected") || loginOf(s, logins)) return "connected";
  return states.includes("partial") ? "partial" : "none";
}

/** "{n} of {m} connected", counting only services that take keys; before any, where the keys are kept. */
export function connectedHeader(saved: string[], logins: ToolLogin[] = []): string {
  const withKeys = services.filter((s) => s.keys.length > 0);
  const n = withKeys.filter((s) => serviceState(s, saved, logins) === "connected").length;
  return n > 0 ? `${n} of ${withKeys.length} connected` : `Kept in ${keyring()}`;
}

/** An account's badge without a check: connected, carried by a tool's sign-in, or keys still to add. */
export function stateBadge(state: AccountState, login: ToolLogin | null = null): { text: string; tone: Tone } | null {
  if (state.state === "connected") return { text: "Connected", tone: "ok" };
  if (state.state === "none" && login) {
    return { text: login.login ? `${login.tool}: ${login.login}` : `${login.tool} signed in`, tone: "ok" };
  }
  if (state.state === "partial") return { text: `${state.have} of ${state.total} keys`, tone: "warn" };
  return null;
}

/** A key check's badge: waiting, or the answer with its tone. */
export function checkBadge(result: CheckResult | "checking"): { text: string; tone: Tone } {
  if (result === "checking") return { text: "Checking...", tone: "neutral" };
  const tone = result.state === "rejected" ? "bad" : result.state === "unreachable" ? "warn" : "ok";
  return { text: result.text, tone };
}

// ---- dates ------------------------------------------------------------

function days(n: number): string {
  return n === 1 ? "1 day" : `${n} days`;
}

function daysSince(savedAt: number, now: number): number {
  return Math.max(0, Math.floor((now - savedAt) / day));
}

/** Whether a key with an expiry has probably run out; keys without one never do. */
export function expired(key: Key, savedAt: number, now: number): boolean {
  return key.expiresDays !== undefined && key.expiresDays - daysSince(savedAt, now) <= 0;
}

/** A connected profile's line about its first expiring key, or null. */
export function expiryLine(service: Service | string, profile: string, dates: Record<string, number>, now: number): string | null {
  for (const k of serviceOf(service).keys) {
    const at = dates[accountName(k.account, profile)];
    if (k.expiresDays === undefined || at === undefined) continue;
    const left = k.expiresDays - daysSince(at, now);
    return left > 0 ? `Expires in about ${days(left)}` : "Has probably expired";
  }
  return null;
}

/** "Saved today" or "Saved {n days} ago", with the expiry for keys that have one. */
export function savedLine(key: Key, savedAt: number, now: number): string {
  const since = daysSince(savedAt, now);
  let line = since === 0 ? "Saved today" : `Saved ${days(since)} ago`;
  if (key.expiresDays !== undefined) {
    const left = key.expiresDays - since;
    line += left > 0 ? `, expires in about ${days(left)}` : ", it has probably expired";
  }
  return line;
}

/** The line under a service or account name. */
export function useLine(
  service: Service | string,
  state: State | "nothing",
  profile: string,
  logins: ToolLogin[],
  dates: Record<string, number>,
  now: number,
): string | null {
  const s = serviceOf(service);
  if (s.noKey) return s.noKey;
  if (state === "none" || state === "partial") return profile === "" ? (loginOf(s, logins)?.note ?? null) : null;
  if (state === "connected") return expiryLine(s, profile, dates, now);
  return null;
}

// ---- forms ------------------------------------------------------------

// The keys a form must end with: all of a one-key service, else the required ones.
function keysToCheck(s: Service): Key[] {
  return s.keys.length === 1 ? s.keys : requiredKeys(s);
}

/** What an empty form says: a file's words when one of its keys takes several lines. */
export function emptyFormMessage(service: Service | string): string {
  return missingMessage(keysToCheck(serviceOf(service)), serviceOf(service));
}

function missingMessage(missing: Key[], s: Service): string {
  if (missing.length === keysToCheck(s).length) {
    return missing.some((k) => k.multiline)
      ? "Add the key to keep: paste it, or choose or drop its file."
      : "Paste the key to keep.";
  }
  return `Still needed: ${missing.map((k) => k.label).join(", ")}.`;
}

/** The form's problem before anything is written: keys neither saved for the profile nor given. */
export function formMissing(service: Service | string, profile: string, saved: string[], given: string[]): string | null {
  const s = serviceOf(service);
  const isSaved = (k: Key) => saved.includes(accountName(k.account, profile));
  const alt = alternativeKey(s);
  if (alt && (given.includes(alt.account) || isSaved(alt))) return null;
  const missing = keysToCheck(s).filter((k) => !isSaved(k) && !given.includes(k.account));
  return missing.length ? missingMessage(missing, s) : null;
}

export interface Entry {
  text: string;
  file: LoadedFile | null;
}

/**
 * The keys a save writes: loaded files, and texts that are new and not the
 * plain value read back. Multi-line keys go first, each group in table order:
 * the store refuses a malformed key file, and then nothing else is written.
 */
export function keysToWrite(service: Service | string, entries: Record<string, Entry>, plain: Record<string, string>): Key[] {
  const written = serviceOf(service).keys.filter((k) => {
    const e = entries[k.account];
    if (!e) return false;
    if (e.file) return true;
    const text = e.text.trim();
    return text !== "" && text !== plain[k.account];
  });
  return [...written.filter((k) => k.multiline), ...written.filter((k) => !k.multiline)];
}

/** Writes one key under a profile, from its loaded file or its trimmed text. */
export async function writeKey(account: string, entry: Entry): Promise<void> {
  if (entry.file) await setSecretFromFile({ account, path: entry.file.path });
  else await setSecret({ account, value: entry.text.trim() });
}

/** The note under a credential file that names a service account. */
export function credentialNote(base: string, email: string): Part[] {
  return base.startsWith("chrome:")
    ? said`Add ${email} in the Chrome Web Store Developer Dashboard, Account, so it can publish.`
    : said`Invite ${email} in Play Console, Users and permissions, so it can publish.`;
}

// ---- other keys -------------------------------------------------------

const tableKeys = new Set(services.flatMap((s) => s.keys.map((k) => k.account)));

/** Saved accounts the table does not know, nor AI settings, nor named profiles; in code order. */
export function otherKeys(saved: string[]): string[] {
  return saved
    .filter((a) => !tableKeys.has(a) && !a.startsWith("ai:") && !a.includes("#"))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const exampleRegistryHost = "registry.example.com";

/** The problem with a hand-added key's name and token, or null. */
export function otherKeyError(name: string, token: string): string | null {
  if (!/^[A-Za-z0-9._@/-]+(:[A-Za-z0-9._@/-]+)+$/.test(name.trim())) {
    return `Use a name like docker:${exampleRegistryHost}.`;
  }
  if (token.trim() === "") return "Paste the token or password to keep.";
  return null;
}

// ---- fields -----------------------------------------------------------

/** A single-line key field's placeholder: none for plain values. */
export function keyPlaceholder(key: Key, saved: boolean): string {
  if (!key.secret) return "";
  return saved ? "Saved. Paste to replace it." : "Paste it here";
}

/** The words of a credential-file field for its one file kind. */
export function fileField(kind: "p8" | "json", saved: boolean) {
  return {
    placeholder: saved ? "Saved. Choose the file or paste to replace it." : `Paste the contents, or choose the .${kind} file`,
    pickTitle: kind === "p8" ? "Choose the .p8 key file" : "Choose the service account .json file",
    filter: { name: kind === "p8" ? "App Store Connect key" : "Service account key", extensions: [kind] },
    dropLabel: kind === "p8" ? "Drop the .p8 key file" : "Drop the service account .json file",
  };
}

/** What a Google sign-in's failure says: the person's own cancel reads the same however it came. */
export function signInFailure(text: string, cancelled: boolean): { text: string; cancelled: boolean } {
  return cancelled || text.includes("was cancelled") ? { text: "Sign in cancelled.", cancelled: true } : { text, cancelled: false };
}
