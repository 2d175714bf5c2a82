// What the Signing section holds for the chosen product, and its operations.
import * as api from "../../lib/commands";
import { failureText } from "../../lib/client";
import type { AppState } from "../../lib/state.svelte";
import {
  hasDeveloperId, notaryFromForm, pickEntitlements, profileFormError, signInOf,
  type Identity, type NotaryView, type SignIn, type SigningSettings,
} from "../../lib/signingSection";

export interface Guide {
  title: string;
  steps: Array<{ text: string; link?: { url: string; label: string } | null }>;
  ad_hoc: string;
}

export class SigningState {
  productId = $state<string | null>(null);
  settings = $state<SigningSettings | null>(null);
  view = $state<NotaryView | null>(null);
  formats = $state<Array<{ id: string }>>([]);
  identities = $state<Identity[] | null>(null);
  check = $state<{ state: string; detail: string } | null>(null);
  guide = $state<Guide | null>(null);
  signIn = $state<SignIn>("accounts");
  profile = $state("portlark");
  appleId = $state("");
  teamId = $state("");
  password = $state("");
  typedPassword = $state(false);
  saving = $state(false);
  making = $state(false);
  testing = $state(false);
  moving = $state(false);
  checking = $state(false);
  checked = $state(false);
  result = $state<{ text: string; good: boolean } | null>(null);
  private guideAsked = false;

  formError = $derived(profileFormError({ profile: this.profile, appleId: this.appleId, teamId: this.teamId, password: this.password }));
  /** The guide card shows while this Mac has no Developer ID it can sign with. */
  needsGuide = $derived(this.identities !== null && !hasDeveloperId(this.identities));

  constructor(private readonly appOf: () => AppState) {}

  private get app(): AppState {
    return this.appOf();
  }

  async choose(productId: string): Promise<void> {
    this.productId = productId;
    this.settings = null;
    await this.loadProduct();
  }

  /** The chosen product's settings, notary view and formats; an answer for another product is dropped. */
  async loadProduct(): Promise<void> {
    const id = this.productId;
    if (id === null) return;
    let answers: [SigningSettings, NotaryView, Array<{ id: string }>];
    try {
      answers = await Promise.all([
        api.getSigning<SigningSettings>({ productId: id }),
        api.notaryView<NotaryView>({ productId: id }),
        api.packageFormats<Array<{ id: string }>>({ productId: id }).catch(() => []),
      ]);
    } catch (e) {
      if (this.productId === id) this.app.error(e);
      return;
    }
    if (this.productId !== id) return;
    const [settings, view, formats] = answers;
    this.settings = settings;
    this.view = view;
    this.formats = formats;
    this.signIn = signInOf(settings.notary);
    this.profile = settings.notary?.kind === "keychain_profile" ? settings.notary.value : "portlark";
    this.teamId = view.team_id ?? "";
    this.result = null;
    await this.runCheck();
  }

  async loadIdentities(): Promise<void> {
    this.identities = await api.codeIdentities<Identity[]>().catch(() => []);
    await this.askGuide();
  }

  private async askGuide(): Promise<void> {
    if (!this.needsGuide || this.guideAsked) return;
    this.guideAsked = true;
    try {
      this.guide = await api.developerIdGuide<Guide>();
    } catch (e) {
      this.app.error(e);
    }
  }

  async runCheck(): Promise<void> {
    try {
      this.check = await api.signingCheck<{ state: string; detail: string }>({ identity: this.settings?.identity ?? null });
    } catch {
      this.check = null;
    }
  }

  async setIdentity(value: string): Promise<void> {
    if (!this.settings) return;
    this.settings = { ...this.settings, identity: value === "" ? null : value };
    await this.runCheck();
  }

  setInstaller(value: string): void {
    if (this.settings) this.settings = { ...this.settings, installer_identity: value === "" ? null : value };
  }

  async chooseEntitlements(): Promise<void> {
    try {
      const path = await pickEntitlements();
      if (path && this.settings) this.settings = { ...this.settings, entitlements: path };
    } catch (e) {
      this.app.error(e);
    }
  }

  removeEntitlements(): void {
    if (this.settings) this.settings = { ...this.settings, entitlements: null };
  }

  async save(): Promise<void> {
    const id = this.productId;
    if (!id || !this.settings || this.saving) return;
    this.saving = true;
    try {
      const notary = notaryFromForm({ signIn: this.signIn, profile: this.profile, stored: this.settings.notary });
      this.settings = await api.setSigning<SigningSettings>({ productId: id, settings: { ...this.settings, notary } });
      this.app.toast("Signing saved.", "ok");
      await this.loadProduct();
    } catch (e) {
      this.app.error(e);
    } finally {
      this.saving = false;
    }
  }

  async makeProfile(): Promise<void> {
    const id = this.productId;
    if (!id || this.formError !== null || this.making) return;
    this.making = true;
    this.result = null;
    try {
      const answer = await api.notaryStoreProfile<string>({
        productId: id, name: this.profile.trim(), appleId: this.appleId.trim(), teamId: this.teamId.trim(), password: this.password,
      });
      this.app.toast(String(answer), "ok");
      await this.loadProduct();
    } catch (e) {
      this.result = { text: failureText(e), good: false };
    } finally {
      this.password = "";
      this.making = false;
    }
  }

  async testProfile(): Promise<void> {
    if (this.testing) return;
    this.testing = true;
    this.result = null;
    try {
      this.result = { text: String(await api.notaryTestProfile<string>({ profile: this.profile.trim() })), good: true };
    } catch (e) {
      this.result = { text: failureText(e), good: false };
    } finally {
      this.testing = false;
    }
  }

  async moveKey(): Promise<void> {
    const id = this.productId;
    if (!id || this.moving) return;
    this.moving = true;
    try {
      this.app.toast(String(await api.moveNotaryKey<string>({ productId: id })), "ok");
      await this.loadProduct();
    } catch (e) {
      this.app.error(e);
    } finally {
      this.moving = false;
    }
  }

  async checkAgain(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    try {
      const id = this.productId;
      const [identities, view] = await Promise.all([
        api.codeIdentities<Identity[]>(),
        id ? api.notaryView<NotaryView>({ productId: id }) : Promise.resolve(this.view),
      ]);
      this.identities = identities;
      if (id === this.productId) this.view = view;
      await this.runCheck();
      this.checked = true;
      await this.askGuide();
    } catch (e) {
      this.app.error(e);
    } finally {
      this.checking = false;
    }
  }
}
