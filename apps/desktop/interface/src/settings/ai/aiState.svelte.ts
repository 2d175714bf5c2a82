// What the AI section holds while it is shown, and its operations. The
// panels read it and change it only through these operations.
import * as api from "../../lib/commands";
import { classify, failureText } from "../../lib/client";
import type { AppState } from "../../lib/state.svelte";
import { thisMachine } from "../../lib/texts";
import {
  appliedSettings, choiceOf, customAddressError, keyProviderOnLoad, keyReady, listReadable, progressOfStatus, serverFor,
  settingsForServer, staysInUse, usableProvider, withModel,
  type AiSettings, type Choice, type LocalServer, type ModelStatus, type Preset, type Progress, type ProviderRow,
} from "../../lib/aiSection";
import { keyring } from "../../lib/machine.svelte";

export type TestSlot = "running" | { ok: boolean; message: string };
export type ModelList = { models: Array<{ id: string; label: string }>; default?: string | null };
export type ListSlot = "loading" | ModelList | { error: string };

const head = (e: unknown) => classify(failureText(e)).head;

export class AiSectionState {
  settings = $state<AiSettings | null>(null);
  presets = $state<Preset[] | null>(null);
  accounts = $state<string[]>([]);
  status = $state<ModelStatus | null>(null);
  servers = $state<LocalServer[] | null>(null);
  statuses = $state<ProviderRow[]>([]);
  readError = $state<string | null>(null);
  choice = $state<Choice>("off");
  keyProvider = $state("anthropic");
  keyText = $state("");
  replacing = $state(false);
  saving = $state(false);
  addressError = $state<string | null>(null);
  tests = $state<Record<string, TestSlot>>({});
  lists = $state<Record<string, ListSlot>>({});
  other = $state<Record<string, boolean>>({});
  startedHere = $state(false);
  live = $state<Progress | null>(null);
  downloadError = $state<string | null>(null);

  server = $derived(this.settings && this.servers ? serverFor(this.settings, this.servers) : null);
  inUse = $derived(this.settings?.provider ?? "off");
  storedChoice = $derived<Choice>(this.settings ? choiceOf(this.settings) : "off");
  downloading = $derived(this.startedHere || this.status?.state === "downloading" || this.status?.state === "verifying");
  progress = $derived(this.live ?? (this.status && this.downloading ? progressOfStatus(this.status) : null));

  // The shared state comes through a function, so the host's current one is always used.
  constructor(private readonly appOf: () => AppState) {}

  private get app(): AppState {
    return this.appOf();
  }

  usable(choice: Choice): string | null {
    return usableProvider(choice, {
      status: this.status, server: this.server, keyProvider: this.keyProvider,
      accounts: this.accounts, presets: this.presets ?? [], statuses: this.statuses,
    });
  }

  keyReady(kind: string): boolean {
    return keyReady(kind, this.accounts, this.presets ?? [], this.statuses);
  }

  staysInUse(choice: Choice): string | null {
    return staysInUse(choice, { provider: this.inUse, choice: this.storedChoice }, this.keyProvider);
  }

  /** Whether the choice's test can run: its provider is usable and already the one in use. */
  testable(choice: Choice): string | null {
    const provider = this.usable(choice);
    return provider !== null && provider !== "off" && provider === this.inUse ? provider : null;
  }

  preset(kind: string): Preset | undefined {
    return this.presets?.find((p) => p.kind === kind);
  }

  // ---- loading ------------------------------------------------------------

  async load(): Promise<void> {
    this.readError = null;
    try {
      const [settings, accounts, presets, model] = await Promise.all([
        api.getAiSettings<AiSettings>(),
        api.secretAccounts<string[]>(),
        api.aiPresets<Preset[]>(),
        api.localModelStatus<{ status: ModelStatus }>(),
      ]);
      this.settings = settings;
      this.accounts = accounts;
      this.presets = presets;
      this.status = model.status;
      this.app.aiProvider = settings.provider;
      this.choice = choiceOf(settings);
      this.keyProvider = keyProviderOnLoad(settings, accounts, presets);
    } catch (e) {
      this.readError = head(e);
      return;
    }
    void this.findServers(false);
    await this.refreshStatuses();
  }

  async refreshStatuses(): Promise<void> {
    this.statuses = await api.aiStatuses<ProviderRow[]>().catch(() => []);
  }

  private async findServers(apply: boolean): Promise<void> {
    this.servers = null;
    this.servers = await api.aiLocalServers<LocalServer[]>().catch(() => []);
    if (apply && this.choice === "server") await this.apply();
  }

  async lookAgain(): Promise<void> {
    await this.findServers(true);
  }

  private async refreshAccounts(): Promise<void> {
    try {
      this.accounts = await api.secretAccounts<string[]>();
    } catch (e) {
      this.app.error(e);
    }
  }

  // ---- saving -------------------------------------------------------------

  /** Shows the record at once and takes what the back end kept; answers whether it was saved. */
  async save(next: AiSettings): Promise<boolean> {
    this.settings = next;
    try {
      const kept = await api.setAiSettings<AiSettings>({ settings: next });
      this.settings = kept;
      this.app.aiProvider = kept.provider;
      return true;
    } catch (e) {
      this.app.error(e);
      return false;
    }
  }

  /** Makes the chosen way the provider when it can be used; otherwise the one in use stays. */
  async apply(): Promise<void> {
    if (!this.settings) return;
    if (this.choice === "server" && this.servers === null) return;
    const next = appliedSettings(this.choice, this.settings, this.usable(this.choice), this.server);
    if (next) await this.save(next);
  }

  async choose(choice: Choice): Promise<void> {
    if (choice === this.choice) return;
    this.choice = choice;
    this.keyText = "";
    this.replacing = false;
    this.addressError = null;
    this.downloadError = null;
    await this.apply();
  }

  private forget(...kinds: string[]): void {
    const tests = { ...this.tests };
    for (const kind of kinds) delete tests[kind];
    this.tests = tests;
  }

  // ---- local servers ------------------------------------------------------

  async chooseServer(server: LocalServer, model?: string): Promise<void> {
    if (!this.settings) return;
    if (model === undefined) this.forget("ollama", "custom");
    else this.forget(server.api === "ollama" ? "ollama" : "custom");
    await this.save(settingsForServer(this.settings, server, model));
    await this.refreshStatuses();
  }

  // ---- hosted providers ---------------------------------------------------

  async setKeyProvider(kind: string): Promise<void> {
    this.keyProvider = kind;
    this.keyText = "";
    this.replacing = false;
    this.addressError = null;
    await this.apply();
  }

  /** Loads the provider's model list when it can be read and is not known yet (or again, after a new key). */
  async loadList(kind: string, refresh = false): Promise<void> {
    if (!this.settings || !listReadable(kind, this.settings, this.accounts, this.presets ?? [])) {
      const lists = { ...this.lists };
      delete lists[kind];
      this.lists = lists;
      return;
    }
    if (!refresh && this.lists[kind] !== undefined) return;
    this.lists = { ...this.lists, [kind]: "loading" };
    let slot: ListSlot;
    try {
      slot = await api.aiModels<ModelList>({ kind, refresh });
    } catch (e) {
      slot = { error: head(e) };
    }
    this.lists = { ...this.lists, [kind]: slot };
  }

  async saveKey(): Promise<void> {
    const preset = this.preset(this.keyProvider);
    const value = this.keyText.trim();
    if (!preset || value === "" || this.saving) return;
    this.saving = true;
    try {
      await api.setSecret({ account: preset.account, value });
    } catch (e) {
      this.app.error(e);
      return;
    } finally {
      this.saving = false;
    }
    this.keyText = "";
    this.replacing = false;
    this.forget(preset.kind);
    // The new key may list other models: the list is read once more, by
    // whichever asks first (the key panel follows the saved accounts).
    const lists = { ...this.lists };
    delete lists[preset.kind];
    this.lists = lists;
    await this.refreshAccounts();
    this.app.toast(`Saved the ${preset.name} key in ${keyring()}.`, "ok");
    await this.loadList(preset.kind);
    await this.refreshStatuses();
    await this.apply();
  }

  async removeKey(): Promise<void> {
    const preset = this.preset(this.keyProvider);
    if (!preset) return;
    try {
      await api.deleteSecret({ account: preset.account });
    } catch (e) {
      this.app.error(e);
      return;
    }
    this.forget(preset.kind);
    await this.refreshAccounts();
    const lists = { ...this.lists };
    delete lists[preset.kind];
    this.lists = lists;
    if (preset.kind === "custom") await this.loadList("custom");
    await this.refreshStatuses();
  }

  async setModel(kind: string, typed: string): Promise<void> {
    if (!this.settings || !this.presets) return;
    await this.save(withModel(this.settings, kind, typed, this.presets));
    await this.refreshStatuses();
  }

  /** Checks the custom address; a valid one is saved trimmed, a wrong one only explains itself. */
  async setAddress(text: string): Promise<void> {
    this.addressError = customAddressError(text);
    if (this.addressError !== null || !this.settings) return;
    if (!(await this.save({ ...this.settings, custom_url: text.trim() }))) return;
    const lists = { ...this.lists };
    delete lists.custom;
    this.lists = lists;
    await this.loadList("custom");
    await this.refreshStatuses();
    await this.apply();
  }

  async test(provider: string): Promise<void> {
    this.tests = { ...this.tests, [provider]: "running" };
    let slot: TestSlot;
    try {
      const r = await api.aiCheck<{ ok: boolean; message: string }>({ provider });
      slot = { ok: r.ok, message: r.message };
    } catch (e) {
      slot = { ok: false, message: head(e) };
    }
    this.tests = { ...this.tests, [provider]: slot };
  }

  // ---- the built-in model -------------------------------------------------

  async download(): Promise<void> {
    this.startedHere = true;
    this.downloadError = null;
    if (this.status) this.live = progressOfStatus(this.status);
    try {
      const answer = await api.localModelDownload<{ status: ModelStatus }>();
      this.status = answer.status;
      this.app.toast([{ outside: answer.status.name }, ` is ready on ${thisMachine()}.`], "ok");
      this.startedHere = false;
      this.live = null;
      await this.afterDownload();
    } catch (e) {
      this.downloadError = head(e);
      this.startedHere = false;
      this.live = null;
      try {
        this.status = (await api.localModelStatus<{ status: ModelStatus }>()).status;
      } catch {
        // the status shown stays as it was
      }
    }
  }

  /** After a download ended: the status, the record and the provider in use are read again. */
  private async afterDownload(): Promise<void> {
    try {
      const [model, settings] = await Promise.all([
        api.localModelStatus<{ status: ModelStatus }>(),
        api.getAiSettings<AiSettings>(),
      ]);
      this.status = model.status;
      this.settings = settings;
      this.app.aiProvider = settings.provider;
    } catch (e) {
      this.app.error(e);
    }
    if (this.choice === "builtin") await this.apply();
    await this.refreshStatuses();
  }

  async cancelDownload(): Promise<void> {
    try {
      await api.localModelCancel();
    } catch (e) {
      this.app.error(e);
    }
  }

  async deleteModel(): Promise<void> {
    try {
      this.status = (await api.localModelDelete<{ status: ModelStatus }>()).status;
    } catch (e) {
      this.app.error(e);
      return;
    }
    this.forget("local");
    await this.refreshStatuses();
  }

  /** A progress event; a download started elsewhere that reaches its end refreshes the section. */
  onProgress(payload: unknown): void {
    const p = (payload as { progress?: Partial<Progress> } | null)?.progress;
    if (!p) return;
    const progress = { done: Number(p.done ?? 0), total: Number(p.total ?? 0), verifying: p.verifying === true };
    this.live = progress;
    if (!this.startedHere && !progress.verifying && progress.total > 0 && progress.done >= progress.total) {
      this.live = null;
      void this.afterDownload();
    }
  }
}
