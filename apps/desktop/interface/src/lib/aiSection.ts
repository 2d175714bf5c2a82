// The rules of Settings' AI section: which of the four ways a stored record
// means, which server and model a choice works with, which provider a choice
// could use right now and what the section says meanwhile.

export type Choice = "builtin" | "server" | "key" | "off";

export interface AiSettings {
  provider: string;
  models?: Record<string, string>;
  ollama_url?: string;
  ollama_model?: string | null;
  custom_url?: string;
  [field: string]: unknown;
}

export interface Preset {
  kind: string;
  name: string;
  account: string;
  key_url?: string | null;
  signup_url?: string | null;
  key_hint?: string | null;
  key_optional?: boolean;
  default_model: string;
}

export interface LocalServer {
  name: string;
  api: string;
  url: string;
  models: string[];
}

export interface ModelStatus {
  state: string;
  name: string;
  size: number;
  done: number;
  percent: number;
  helper: boolean;
  detail?: string | null;
}

export interface Progress {
  done: number;
  total: number;
  verifying: boolean;
}

export interface ProviderRow {
  kind: string;
  available: boolean;
}

const loopback = new Set(["127.0.0.1", "localhost", "::1", "0.0.0.0"]);

/** The host of an http(s) address, lower-cased; null without one of those schemes. */
export function hostOf(url: string): string | null {
  const m = /^https?:\/\/(.*)$/i.exec(url.trim());
  if (!m) return null;
  const rest = m[1];
  if (rest.startsWith("[")) {
    const end = rest.indexOf("]");
    return end < 0 ? null : rest.slice(1, end).toLowerCase();
  }
  return rest.split(/[/:]/)[0].toLowerCase();
}

export function isLoopback(host: string | null): boolean {
  return host !== null && loopback.has(host);
}

export function choiceOf(settings: Pick<AiSettings, "provider" | "custom_url">): Choice {
  switch (settings.provider) {
    case "local":
      return "builtin";
    case "ollama":
      return "server";
    case "off":
      return "off";
    case "custom":
      return isLoopback(hostOf(settings.custom_url ?? "")) ? "server" : "key";
    default:
      return "key";
  }
}

/** The provider the key panel shows first. */
export function keyProviderOnLoad(settings: AiSettings, accounts: string[], presets: Preset[]): string {
  if (choiceOf(settings) === "key") return settings.provider;
  const saved = presets.find((p) => p.kind !== "custom" && accounts.includes(p.account));
  return saved?.kind ?? presets[0]?.kind ?? "anthropic";
}

function comparable(url: string): string {
  return url.trim().replace(/\/+$/, "").toLowerCase().replace("://localhost", "://127.0.0.1");
}

export function sameAddress(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}

/** A custom address as an OpenAI-compatible base: no endpoint path, and "/v1" after a bare host. */
export function baseForm(url: string): string {
  const trimmed = url.trim().replace(/\/+$/, "").replace(/\/*\/chat\/completions$/i, "");
  return /^[a-z][a-z0-9+.-]*:\/\/[^/]*$/i.test(trimmed) ? `${trimmed}/v1` : trimmed;
}

export function matchingServer(settings: AiSettings, servers: LocalServer[]): LocalServer | null {
  if (settings.provider === "ollama") {
    return servers.find((s) => s.api === "ollama" && sameAddress(s.url, settings.ollama_url ?? "")) ?? null;
  }
  if (settings.provider === "custom" && (settings.custom_url ?? "") !== "") {
    const base = baseForm(settings.custom_url ?? "");
    return servers.find((s) => s.api === "openai" && sameAddress(s.url, base)) ?? null;
  }
  return null;
}

/** The server the Local server choice works with. */
export function serverFor(settings: AiSettings, servers: LocalServer[]): LocalServer | null {
  return matchingServer(settings, servers) ?? servers[0] ?? null;
}

export function modelShown(server: LocalServer, settings: AiSettings): string {
  if (server.api === "ollama") return settings.ollama_model || server.models[0] || "";
  return settings.models?.custom ?? "";
}

/** The settings that make the server (and the model, when one is chosen) the provider. */
export function settingsForServer(settings: AiSettings, server: LocalServer, chosen?: string | null): AiSettings {
  const remembered = server.api === "ollama" ? settings.ollama_model : settings.models?.custom;
  const model = chosen || (remembered && server.models.includes(remembered) ? remembered : null) || server.models[0] || null;
  if (server.api === "ollama") return { ...settings, provider: "ollama", ollama_url: server.url, ollama_model: model };
  const models = { ...(settings.models ?? {}) };
  if (model) models.custom = model;
  else delete models.custom;
  return { ...settings, provider: "custom", custom_url: server.url, models };
}

/** What a hosted provider's model entry becomes; null removes it, so the preset's default is followed. */
export function modelEntry(provider: string, typed: string, presets: Preset[]): string | null {
  const name = typed.trim();
  const preset = presets.find((p) => p.kind === provider);
  return name === "" || name === preset?.default_model ? null : name;
}

export function withModel(settings: AiSettings, provider: string, typed: string, presets: Preset[]): AiSettings {
  const models = { ...(settings.models ?? {}) };
  const entry = modelEntry(provider, typed, presets);
  if (entry === null) delete models[provider];
  else models[provider] = entry;
  return { ...settings, models };
}

/** The model a hosted provider uses: its entry, else its preset's default. */
export function currentModel(settings: AiSettings, provider: string, presets: Preset[]): string {
  return settings.models?.[provider] ?? presets.find((p) => p.kind === provider)?.default_model ?? "";
}

export function keySaved(kind: string, accounts: string[], presets: Preset[]): boolean {
  const preset = presets.find((p) => p.kind === kind);
  return preset !== undefined && accounts.includes(preset.account);
}

export function keyReady(kind: string, accounts: string[], presets: Preset[], statuses: ProviderRow[]): boolean {
  if (kind === "custom") return statuses.some((s) => s.kind === "custom" && s.available);
  return keySaved(kind, accounts, presets);
}

/** Whether a provider's model list can be asked for. */
export function listReadable(kind: string, settings: AiSettings, accounts: string[], presets: Preset[]): boolean {
  if (kind === "custom") return (settings.custom_url ?? "") !== "";
  return keySaved(kind, accounts, presets);
}

export interface UsableState {
  status: ModelStatus | null;
  server: LocalServer | null;
  keyProvider: string;
  accounts: string[];
  presets: Preset[];
  statuses: ProviderRow[];
}

/** The provider a choice would use now, or null while it is not usable yet. */
export function usableProvider(choice: Choice, state: UsableState): string | null {
  switch (choice) {
    case "builtin":
      return state.status?.state === "ready" && state.status.helper ? "local" : null;
    case "server":
      if (!state.server || state.server.models.length === 0) return null;
      return state.server.api === "ollama" ? "ollama" : "custom";
    case "key":
      return keyReady(state.keyProvider, state.accounts, state.presets, state.statuses) ? state.keyProvider : null;
    case "off":
      return "off";
  }
}

/**
 * The record to save when a choice is applied, or null when nothing changes:
 * a choice without a usable provider leaves the provider in use as it is.
 */
export function appliedSettings(
  choice: Choice,
  settings: AiSettings,
  usable: string | null,
  server: LocalServer | null,
): AiSettings | null {
  if (usable === null) return null;
  if (choice === "server") {
    if (!server) return null;
    const next = settingsForServer(settings, server);
    return JSON.stringify(next) === JSON.stringify(settings) ? null : next;
  }
  return usable === settings.provider ? null : { ...settings, provider: usable };
}

const providerNames: Record<string, string> = {
  local: "Built-in model",
  ollama: "Ollama",
  anthropic: "Anthropic",
  openai: "OpenAI",
  gemini: "Google Gemini",
  openrouter: "OpenRouter",
  mistral: "Mistral",
  groq: "Groq",
  deepseek: "DeepSeek",
  xai: "xAI",
  custom: "Custom (OpenAI-compatible)",
  off: "Off",
};

export function providerName(word: string): string {
  return providerNames[word] ?? word;
}

/**
 * What leaving the section says of an API-key provider chosen without a key
 * saved for it: the choice was not kept, and what stays in use; null when the
 * choice was kept or there was none.
 */
export function notKeptLine(choice: Choice, keyProvider: string, ready: boolean, inUse: string): string | null {
  if (choice !== "key" || ready || keyProvider === inUse) return null;
  const stays = inUse === "off" ? "AI stays off." : `${providerName(inUse)} stays in use.`;
  return `${providerName(keyProvider)} was not kept: no key is saved for it. ${stays}`;
}

/** Which provider keeps working while this choice is not usable yet; null when there is nothing to say. */
export function staysInUse(choice: Choice, current: { provider: string; choice: Choice }, keyProvider: string): string | null {
  if (current.provider === "off" || current.choice === choice) return null;
  const reason =
    choice === "builtin" ? "until the download ends"
    : choice === "server" ? "until a server with a model is found"
    : choice === "key" && keyProvider === "custom" ? "until the address and model are set"
    : choice === "key" ? "until a key is saved"
    : null;
  return reason === null ? null : `${providerName(current.provider)} stays in use ${reason}.`;
}

export function downloadPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((done * 100) / total));
}

export function gigabytes(bytes: number): string {
  return (bytes / 1e9).toFixed(1);
}

export function progressText(p: Progress): string {
  if (p.verifying) return "Checking the download...";
  return `${downloadPercent(p.done, p.total)}%, ${gigabytes(p.done)} of ${gigabytes(p.total)} GB`;
}

export function progressOfStatus(status: ModelStatus): Progress {
  return { done: status.done, total: status.size, verifying: status.state === "verifying" };
}

export function downloadLabel(status: ModelStatus): string {
  return status.done > 0 ? `Continue download, ${status.percent}%` : `Download ${gigabytes(status.size)} GB`;
}

export const addressMessage = "Start with http:// or https://, like http://127.0.0.1:1234/v1.";

export function customAddressError(text: string): string | null {
  const t = text.trim();
  if (t === "") return null;
  return /^https?:\/\/\S+$/i.test(t) ? null : addressMessage;
}

/** The status at the end of the Built-in model row; live is the running download's percent. */
export function builtinStatus(status: ModelStatus | null, live: number | null): { text: string; ready: boolean } {
  if (!status) return { text: "", ready: false };
  switch (status.state) {
    case "ready":
      return { text: "Ready", ready: true };
    case "verifying":
      return { text: "Checking the download", ready: false };
    case "downloading":
      return { text: `Downloading, ${live ?? status.percent}%`, ready: false };
    default:
      return { text: status.done > 0 ? `Stopped at ${status.percent}%` : "Not downloaded", ready: false };
  }
}

export function serverStatus(servers: LocalServer[] | null): { text: string; ready: boolean } {
  if (servers === null) return { text: "Looking...", ready: false };
  if (servers.length === 0) return { text: "None running", ready: false };
  return { text: [...new Set(servers.map((s) => s.name))].join(", "), ready: true };
}

export function keyStatus(keyProvider: string, ready: boolean, presets: Preset[]): { text: string; ready: boolean } {
  if (ready) return { text: presets.find((p) => p.kind === keyProvider)?.name ?? providerName(keyProvider), ready: true };
  return { text: keyProvider === "custom" ? "Not set up" : "No key", ready: false };
}

/** "{name}, {address}" with the scheme and a trailing "/v1" left out. */
export function serverLabel(server: LocalServer): string {
  return `${server.name}, ${server.url.replace(/^https?:\/\//i, "").replace(/\/v1\/?$/, "")}`;
}

export function presetLabel(preset: Preset): string {
  return preset.kind === "custom" ? "Custom OpenAI-compatible address" : preset.name;
}

export const otherModel = "\u0000other";

export interface ModelOption {
  value: string;
  label: string;
  disabled?: boolean;
}

/** The key panel's model select: the listed models, "Other...", and which one is selected. */
export function modelOptions(
  list: { models: Array<{ id: string; label: string }>; default?: string | null },
  current: string,
  other: boolean,
): { options: ModelOption[]; selected: string } {
  const options: ModelOption[] = list.models.map((m) => ({
    value: m.id,
    label: m.id === list.default ? `${m.label} (default)` : m.label,
  }));
  options.push({ value: otherModel, label: "Other..." });
  if (current === "") options.unshift({ value: "", label: "Choose a model", disabled: true });
  const listed = list.models.some((m) => m.id === current);
  const selected = other || (!listed && current !== "") ? otherModel : current;
  return { options, selected };
}
