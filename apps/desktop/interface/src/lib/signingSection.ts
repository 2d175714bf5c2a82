// The rules of Settings' Signing section: the identity lists, when the
// installer field shows, the notarization sign-in saved and the keychain
// profile form's checks.
import { said, type Part } from "./outside";
import { dialogOpen } from "./commands";
import { onePath } from "./pickers";
import type { Product } from "./types";

export interface Identity {
  name: string;
  sha1: string;
  kind: string;
  problem?: string | null;
}

export type Notary =
  | { kind: "accounts_key" }
  | { kind: "keychain_profile"; value: string }
  | { kind: "api_key"; value: { key_path: string; key_id: string } };

export interface SigningSettings {
  identity: string | null;
  installer_identity: string | null;
  entitlements: string | null;
  notary: Notary | null;
  [field: string]: unknown;
}

export interface NotaryView {
  team_id?: string | null;
  team_id_from?: string | null;
  accounts_key_ready?: boolean;
  accounts_missing?: string[];
  uses?: string | null;
}

export interface IdentityOption {
  value: string;
  label: string;
  disabled?: boolean;
}

export interface IdentityGroup {
  group: string | null;
  options: IdentityOption[];
}

const prefixes = [
  "Developer ID Application: ", "Developer ID Installer: ", "Mac Installer Distribution: ",
  "3rd Party Mac Developer Application: ", "3rd Party Mac Developer Installer: ", "Mac Developer: ",
  "Apple Development: ", "Apple Distribution: ",
];

/** The holder's part of a certificate name. */
export function identityLabel(name: string): string {
  const prefix = prefixes.find((p) => name.startsWith(p));
  return prefix ? name.slice(prefix.length) : name;
}

function isKnown(stored: string, identities: Identity[]): boolean {
  return identities.some((i) => i.name === stored || i.sha1.toLowerCase() === stored.toLowerCase());
}

function lost(stored: string | null, identities: Identity[]): IdentityGroup[] {
  if (!stored || stored === "-" || isKnown(stored, identities)) return [];
  return [{ group: null, options: [{ value: stored, label: `${identityLabel(stored)} (not found)` }] }];
}

function grouped(identities: Identity[], groups: Array<[string, string]>): IdentityGroup[] {
  const out: IdentityGroup[] = [];
  for (const [kind, group] of groups) {
    const options = identities.filter((i) => i.kind === kind && !i.problem).map((i) => ({ value: i.name, label: identityLabel(i.name) }));
    if (options.length > 0) out.push({ group, options });
  }
  const kinds = groups.map(([kind]) => kind);
  const broken = identities
    .filter((i) => kinds.includes(i.kind) && i.problem)
    .map((i) => ({ value: i.name, label: `${identityLabel(i.name)} (${i.problem})`, disabled: true }));
  if (broken.length > 0) out.push({ group: "Cannot sign", options: broken });
  return out;
}

/** The signing identity select: plain choices first, then one group per use, then the ones that cannot sign. */
export function identityChoices(identities: Identity[], stored: string | null): IdentityGroup[] {
  return [
    { group: null, options: [{ value: "", label: "Not chosen" }, { value: "-", label: "Ad hoc (this Mac only)" }] },
    ...lost(stored, identities),
    ...grouped(identities, [
      ["developer_id_application", "Developer ID (to share outside the Mac App Store)"],
      ["apple_distribution", "Mac App Store"],
      ["apple_development", "Development (not for sharing)"],
    ]),
  ];
}

export function installerChoices(identities: Identity[], stored: string | null): IdentityGroup[] {
  return [
    { group: null, options: [{ value: "", label: "Not chosen" }] },
    ...lost(stored, identities),
    ...grouped(identities, [
      ["developer_id_installer", "Developer ID Installer (outside the Mac App Store)"],
      ["mac_installer_distribution", "Mac Installer Distribution (Mac App Store)"],
    ]),
  ];
}

export function showInstaller(formats: Array<{ id: string }>, settings: Pick<SigningSettings, "installer_identity">): boolean {
  return formats.some((f) => f.id === "pkg") || !!settings.installer_identity;
}

/** Whether a product has a macOS app, the only kind the section's choices sign. */
export function hasMacApp(product: Pick<Product, "targets"> | null | undefined): boolean {
  return (product?.targets ?? []).some((t) => (t as { platform?: string }).platform === "mac_o_s");
}

/** Whether a product keeps any signing choice, which the section then shows to change or clear. */
export function hasSigningChoices(settings: Pick<SigningSettings, "identity" | "installer_identity" | "entitlements" | "notary">): boolean {
  return !!(settings.identity || settings.installer_identity || settings.entitlements || settings.notary);
}

/** What the section says first off a Mac: codesign and notarytool are Apple's, on macOS only. */
export const signingNeedsMac = "Mac signing and notarization need macOS: Apple's codesign and notarytool run only on a Mac.";

/** Off a Mac, after that line: what Portlark signs on this machine all the same. */
export function signsHere(thisComputer: string): string {
  return `What Portlark signs on ${thisComputer}: update feeds, with the updater keys on each product's Releases tab, and the SHA256SUMS checksums beside released files.`;
}

/** Off a Mac, under that line, for a product with a macOS app. */
export const keptForMac = "The choices below are saved with the product, for a Mac to sign and notarize with.";

/** What the section says of a product with no macOS app, instead of the Apple choices. */
export function noMacAppLine(name: string): Part[] {
  return said`${name} has no macOS app, so it needs no Mac signing. Nothing to set here.`;
}

/** Above the kept choices of a product with no macOS app: they are shown to change or clear, and sign nothing. */
export function keptChoicesLine(name: string): Part[] {
  return said`${name} has no macOS app, so nothing signs with these choices. They stay as saved until you change or clear them.`;
}

/** Whether this Mac can sign for sharing outside the App Store. */
export function hasDeveloperId(identities: Identity[]): boolean {
  return identities.some((i) => i.kind === "developer_id_application" && !i.problem);
}

export type SignIn = "accounts" | "profile";

export function signInOf(notary: Notary | null): SignIn {
  return notary?.kind === "keychain_profile" ? "profile" : "accounts";
}

/** The notary setting that Save stores. */
export function notaryFromForm(form: { signIn: SignIn; profile: string; stored: Notary | null }): Notary | null {
  if (form.signIn === "profile") {
    const name = form.profile.trim();
    return name === "" ? null : { kind: "keychain_profile", value: name };
  }
  return form.stored?.kind === "api_key" ? form.stored : { kind: "accounts_key" };
}

export interface ProfileForm {
  profile: string;
  appleId: string;
  teamId: string;
  password: string;
}

export const teamIdPlace = "developer.apple.com/account, Membership details";
export const appleIdPlaceholder = "you@example.com";

/** The first thing wrong with the keychain profile form, or null. */
export function profileFormError(form: ProfileForm): string | null {
  const name = form.profile.trim();
  if (name.length < 3) return "A profile name has at least 3 characters, like portlark.";
  if (!/^[A-Za-z0-9._-]+$/.test(name)) return "A profile name uses letters, digits, dots, dashes and underscores only.";
  if (!form.appleId.includes("@") || /\s/.test(form.appleId.trim())) return "The Apple ID is the email address you sign in to Apple with.";
  if (!/^[A-Za-z0-9]{10}$/.test(form.teamId.trim())) return `A Team ID is 10 letters and digits, like AB12CD34EF (${teamIdPlace}).`;
  if (form.password.trim() === "") return "Paste the app-specific password. It is not your Apple ID password.";
  return null;
}

/** The same profile made with notarytool in a terminal. */
export function terminalCommand(form: Omit<ProfileForm, "password">): string {
  const name = form.profile.trim() || "portlark";
  return [
    "xcrun notarytool store-credentials", `"${name}"`,
    "--apple-id", form.appleId.trim() || appleIdPlaceholder,
    "--team-id", form.teamId.trim() || "TEAMID",
  ].join(" ");
}

/** What the Accounts sign-in says when the key there cannot notarize yet. */
export function missingKeyText(view: NotaryView | null): string {
  const parts = view?.accounts_missing ?? [];
  return `Your App Store Connect key lacks its ${view && parts.length > 0 ? parts.join(" and ") : "key"}.`;
}

export async function pickEntitlements(): Promise<string | null> {
  return onePath(await dialogOpen({
    directory: false,
    title: "Choose the entitlements file",
    filters: [{ name: "Entitlements", extensions: ["entitlements", "plist"] }],
  }));
}
