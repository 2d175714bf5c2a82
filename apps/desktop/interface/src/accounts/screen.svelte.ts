// What the Accounts screen holds while it is shown: the saved account names,
// their dates, the tools' sign-ins, the one open form, the removal being
// confirmed and the key checks. Secrets pass through a form on their way to
// the Keychain and are dropped as soon as they are written.
import {
  accountName,
  accountState,
  formMissing,
  keysToWrite,
  otherKeyError,
  profileNameError,
  profilesOf,
  splitAccount,
  tokenLink,
  writeKey,
  type CheckResult,
  type Entry,
  type LoadedFile,
  type ToolLogin,
} from "../lib/accounts";
import { failureText } from "../lib/client";
import * as api from "../lib/commands";
import { serviceById, type Service } from "../lib/services";
import type { AppState } from "../lib/state.svelte";
import { keyring } from "../lib/machine.svelte";

/** The profile of a form for an account not yet named. */
export const newProfile = "+";
export const npmUserKey = "portlark.npmUser";

export interface Form {
  service: string;
  profile: string;
  entries: Record<string, Entry>;
  plain: Record<string, string>;
  notes: Record<string, string>;
  name: string;
  error: string | null;
  busy: boolean;
}

export interface OtherForm {
  name: string;
  token: string;
  error: string | null;
  busy: boolean;
}

function emptyEntries(service: Service): Record<string, Entry> {
  return Object.fromEntries(service.keys.map((k) => [k.account, { text: "", file: null }]));
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export class AccountsScreen {
  saved = $state<string[]>([]);
  /** False until the first reading answers. */
  read = $state(false);
  dates = $state<Record<string, number>>({});
  /** The keys a service refused (a check or a publish), with its sentence: kept until a check passes or a new key is saved. */
  refusals = $state<Record<string, string>>({});
  logins = $state<ToolLogin[]>([]);
  form = $state<Form | null>(null);
  other = $state<OtherForm | null>(null);
  /** "{service}#{profile}", or "other:{name}" for another key. */
  confirming = $state<string | null>(null);
  checks = $state<Record<string, CheckResult | "checking">>({});
  npmWebsite = $state<string | null>(null);
  rememberedNpmUser = $state("");
  readonly now: number;

  constructor(
    private readonly app: AppState,
    now = Math.floor(Date.now() / 1000),
  ) {
    this.now = now;
    this.rememberedNpmUser = storage()?.getItem(npmUserKey) ?? "";
  }

  async open(): Promise<void> {
    api.toolLogins<ToolLogin[]>().then(
      (rows) => (this.logins = Array.isArray(rows) ? rows : []),
      () => {},
    );
    api.npmWebsite<string | null>().then(
      (site) => (this.npmWebsite = typeof site === "string" && site ? site : null),
      () => {},
    );
    await this.readAccounts();
  }

  async readAccounts(): Promise<void> {
    try {
      const names = await api.secretAccounts<string[]>();
      this.saved = Array.isArray(names) ? names : [];
      this.app.accounts = this.saved;
    } catch (e) {
      this.app.error(e);
    }
    try {
      this.dates = (await api.secretDates<Record<string, number>>()) ?? {};
    } catch {
      this.dates = {};
    }
    try {
      this.refusals = (await api.secretRefusals<Record<string, string>>()) ?? {};
    } catch {
      this.refusals = {};
    }
    this.read = true;
  }

  // ---- rules over the screen's data -----------------------------------

  profiles(service: Service): string[] {
    return profilesOf(
      service.keys.map((k) => k.account),
      this.saved,
    );
  }

  isSaved(base: string, profile: string): boolean {
    return this.saved.includes(accountName(base, profile));
  }

  login(service: Service): ToolLogin | null {
    return this.logins.find((l) => l.service === service.id) ?? null;
  }

  /** The npm user: the npm tool's login, else the remembered name. */
  npmUser(): string {
    const npm = this.logins.find((l) => l.service === "npm");
    return npm?.login || this.rememberedNpmUser;
  }

  setNpmUser(name: string): void {
    const trimmed = name.trim();
    this.rememberedNpmUser = trimmed;
    storage()?.setItem(npmUserKey, trimmed);
  }

  tokenLink(service: Service): string | null {
    return tokenLink(service, { npmWebsite: this.npmWebsite, npmUser: this.npmUser() });
  }

  // ---- the form -------------------------------------------------------

  isOpen(service: Service, profile: string): boolean {
    return this.form?.service === service.id && this.form.profile === profile;
  }

  /** Opens a form for the account, or closes it when it is the one open. */
  toggleForm(service: Service, profile: string): void {
    if (this.isOpen(service, profile)) return void (this.form = null);
    this.form = {
      service: service.id, profile, entries: emptyEntries(service), plain: {}, notes: {}, name: "", error: null, busy: false,
    };
    if (profile !== newProfile) void this.readPlain(service, profile);
  }

  closeForm(): void {
    this.form = null;
  }

  private async readPlain(service: Service, profile: string): Promise<void> {
    const form = this.form;
    const bases = service.keys.filter((k) => !k.secret && this.isSaved(k.account, profile)).map((k) => k.account);
    if (!form || bases.length === 0) return;
    let values: Record<string, string>;
    try {
      values = (await api.plainValues<Record<string, string>>({ accounts: bases.map((b) => accountName(b, profile)) })) ?? {};
    } catch {
      return;
    }
    if (this.form !== form) return;
    for (const base of bases) {
      const value = values[accountName(base, profile)];
      if (typeof value !== "string") continue;
      form.plain[base] = value;
      if (form.entries[base].text === "") form.entries[base].text = value;
    }
  }

  changed(): void {
    if (this.form) this.form.error = null;
  }

  /** A new account's name must pass before a file is taken for it. */
  guard(): boolean {
    const form = this.form;
    if (!form || form.profile !== newProfile) return true;
    const service = serviceById(form.service)!;
    form.error = profileNameError(form.name, this.profiles(service));
    return form.error === null;
  }

  /** App Store Connect keys name their Key ID; it fills an empty field when none is saved. */
  fileLoaded(base: string, file: LoadedFile): void {
    const form = this.form;
    if (!form || base !== "asc:key_p8" || !file.key_id) return;
    const profile = form.profile === newProfile ? form.name.trim() : form.profile;
    const id = form.entries["asc:key_id"];
    if (!id || id.text.trim() !== "" || this.isSaved("asc:key_id", profile)) return;
    id.text = file.key_id;
    form.notes["asc:key_id"] = `Key ID ${file.key_id} was taken from the file name.`;
  }

  async save(): Promise<void> {
    const form = this.form;
    if (!form || form.busy) return;
    const service = serviceById(form.service)!;
    let profile = form.profile;
    if (profile === newProfile) {
      form.error = profileNameError(form.name, this.profiles(service));
      if (form.error) return;
      profile = form.name.trim();
    }
    const given = service.keys
      .filter((k) => form.entries[k.account].file || form.entries[k.account].text.trim() !== "")
      .map((k) => k.account);
    form.error = formMissing(service, profile, this.saved, given);
    if (form.error) return;
    const writes = keysToWrite(service, form.entries, form.plain);
    if (writes.length === 0) return void (this.form = null);
    form.busy = true;
    try {
      for (const k of writes) await writeKey(accountName(k.account, profile), form.entries[k.account]);
    } catch (e) {
      form.error = failureText(e);
      form.busy = false;
      return;
    }
    delete this.checks[`${service.id}#${profile}`];
    if (this.form === form) this.form = null;
    await this.readAccounts();
    if (accountState(service, profile, this.saved).state === "connected") await this.check(service, profile);
  }

  /** After a Google sign-in: the accounts again, and a check when it connected the profile. */
  async signedIn(service: Service, profile: string): Promise<void> {
    delete this.checks[`${service.id}#${profile}`];
    await this.readAccounts();
    if (accountState(service, profile, this.saved).state === "connected") await this.check(service, profile);
  }

  async check(service: Service, profile: string): Promise<void> {
    const at = `${service.id}#${profile}`;
    this.checks[at] = "checking";
    let answer: CheckResult;
    try {
      answer = await api.checkKey<CheckResult>({ account: accountName(service.keys[0].account, profile) });
    } catch {
      answer = { state: "saved", text: "Saved" };
    }
    if (this.checks[at] === "checking") this.checks[at] = answer;
  }

  /** The check of this visit, else the refusal the key is still marked with from an earlier one. */
  checkOf(service: Service, profile: string): CheckResult | "checking" | null {
    const checked = this.checks[`${service.id}#${profile}`];
    if (checked) return checked;
    const refused = this.refusals[accountName(service.keys[0]?.account ?? "", profile)];
    return refused ? { state: "rejected", text: refused } : null;
  }

  // ---- removing -------------------------------------------------------

  async remove(service: Service, profile: string): Promise<void> {
    const names = this.saved.filter((name) => {
      const parts = splitAccount(name);
      return parts.profile === profile && service.keys.some((k) => k.account === parts.base);
    });
    try {
      for (const account of names) await api.deleteSecret({ account });
    } catch (e) {
      this.app.error(e);
      this.confirming = null;
      await this.readAccounts();
      return;
    }
    delete this.checks[`${service.id}#${profile}`];
    this.confirming = null;
    if (this.form?.service === service.id) this.form = null;
    this.app.toast(profile ? [`Removed ${service.name} (`, { outside: profile }, `) from ${keyring()}.`] : `Removed ${service.name} from ${keyring()}.`, "ok");
    await this.readAccounts();
  }

  async removeOther(account: string): Promise<void> {
    try {
      await api.deleteSecret({ account });
      this.app.toast([`Removed `, { outside: account }, ` from ${keyring()}.`], "ok");
    } catch (e) {
      this.app.error(e);
    }
    this.confirming = null;
    await this.readAccounts();
  }

  // ---- other keys -----------------------------------------------------

  toggleOther(): void {
    this.other = this.other ? null : { name: "", token: "", error: null, busy: false };
  }

  async saveOther(): Promise<void> {
    const form = this.other;
    if (!form || form.busy) return;
    form.error = otherKeyError(form.name, form.token);
    if (form.error) return;
    const account = form.name.trim();
    form.busy = true;
    try {
      await api.setSecret({ account, value: form.token.trim() });
    } catch (e) {
      form.error = failureText(e);
      form.busy = false;
      return;
    }
    this.app.toast([`Saved `, { outside: account }, ` in ${keyring()}.`], "ok");
    if (this.other === form) this.other = null;
    await this.readAccounts();
  }
}

