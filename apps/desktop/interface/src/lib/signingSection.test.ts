import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import {
  hasDeveloperId, identityChoices, identityLabel, installerChoices, missingKeyText, notaryFromForm, profileFormError,
  showInstaller, signInOf, terminalCommand, type Identity, type IdentityGroup, type Notary,
} from "./signingSection";
import * as s from "./signingSection";

const ids: Identity[] = [
  { name: "Developer ID Application: Ada Byron (AB12CD34EF)", sha1: "AAA111", kind: "developer_id_application" },
  { name: "Developer ID Application: Old Cert (AB12CD34EF)", sha1: "BBB222", kind: "developer_id_application", problem: "expired" },
  { name: "Apple Development: ada@example.com (XYZ)", sha1: "CCC333", kind: "apple_development" },
  { name: "Developer ID Installer: Ada Byron (AB12CD34EF)", sha1: "DDD444", kind: "developer_id_installer" },
  { name: "Mac Installer Distribution: Ada Byron (AB12CD34EF)", sha1: "EEE555", kind: "mac_installer_distribution", problem: "revoked" },
  { name: "Something Else: Ada", sha1: "FFF666", kind: "other" },
];

// One line per group: "group: label=value, ..." with "!" marking an option that cannot be chosen.
const lines = (groups: IdentityGroup[]) =>
  groups.map((g) => `${g.group ?? "-"}: ${g.options.map((o) => `${o.label}=${o.value}${o.disabled ? "!" : ""}`).join(", ")}`);

describe("signing identities", () => {
  it.each([
    ["Developer ID Application: Ada Byron (AB12CD34EF)", "Ada Byron (AB12CD34EF)"],
    ["3rd Party Mac Developer Installer: Ada", "Ada"],
    ["Apple Distribution: Apple Development: Ada", "Apple Development: Ada"],
    ["Ada", "Ada"],
  ])("identityLabel(%s)", (name, want) => expect(identityLabel(name)).toBe(want));

  it("groups the signing identities; problems cannot be chosen; other kinds are left out", () => {
    expect(lines(identityChoices(ids, "Developer ID Application: Ada Byron (AB12CD34EF)"))).toEqual([
      "-: Not chosen=, Ad hoc (this Mac only)=-",
      "Developer ID (to share outside the Mac App Store): Ada Byron (AB12CD34EF)=Developer ID Application: Ada Byron (AB12CD34EF)",
      "Development (not for sharing): ada@example.com (XYZ)=Apple Development: ada@example.com (XYZ)",
      "Cannot sign: Old Cert (AB12CD34EF) (expired)=Developer ID Application: Old Cert (AB12CD34EF)!",
    ]);
  });

  it.each<[string, string | null, boolean]>([
    ["a stored identity that is gone is kept, marked not found", "Developer ID Application: Gone (Q)", true],
    ["a stored hash in another letter case is known", "aaa111", false],
    ["ad hoc is not a lost identity", "-", false],
    ["nothing stored", null, false],
  ])("%s", (_, stored, kept) => {
    const second = identityChoices(ids, stored)[1];
    expect(second.group === null).toBe(kept);
    if (kept) expect(second.options).toEqual([{ value: stored, label: "Gone (Q) (not found)" }]);
  });

  it("installer choices have their own groups and lost entry", () => {
    expect(lines(installerChoices(ids, "Developer ID Installer: Gone"))).toEqual([
      "-: Not chosen=",
      "-: Gone (not found)=Developer ID Installer: Gone",
      "Developer ID Installer (outside the Mac App Store): Ada Byron (AB12CD34EF)=Developer ID Installer: Ada Byron (AB12CD34EF)",
      "Cannot sign: Ada Byron (AB12CD34EF) (revoked)=Mac Installer Distribution: Ada Byron (AB12CD34EF)!",
    ]);
    expect(lines(identityChoices([], null))).toEqual(["-: Not chosen=, Ad hoc (this Mac only)=-"]);
  });

  it.each([
    [[{ id: "dmg" }, { id: "pkg" }], null, true],
    [[{ id: "dmg" }], "Developer ID Installer: Ada", true],
    [[{ id: "dmg" }], null, false],
    [[], "", false],
  ])("showInstaller(%j, %j) is %s", (formats, installer, want) =>
    expect(showInstaller(formats, { installer_identity: installer })).toBe(want));

  it("a Developer ID counts only without a problem", () => {
    expect([hasDeveloperId(ids), hasDeveloperId(ids.slice(1)), hasDeveloperId([])]).toEqual([true, false, false]);
  });
});

describe("notarization sign-in", () => {
  const oldKey: Notary = { kind: "api_key", value: { key_path: "/k/AuthKey_X.p8", key_id: "X" } };

  it.each<[string, Parameters<typeof notaryFromForm>[0], Notary | null]>([
    ["a profile name", { signIn: "profile", profile: " portlark ", stored: null }, { kind: "keychain_profile", value: "portlark" }],
    ["a blank profile name stores null", { signIn: "profile", profile: "  ", stored: oldKey }, null],
    ["accounts keeps an older key of the product", { signIn: "accounts", profile: "x", stored: oldKey }, oldKey],
    ["accounts otherwise", { signIn: "accounts", profile: "x", stored: { kind: "keychain_profile", value: "p" } }, { kind: "accounts_key" }],
  ])("%s", (_, form, want) => expect(notaryFromForm(form)).toEqual(want));

  it("the sign-in choice follows the stored notary", () => {
    expect([signInOf(null), signInOf({ kind: "keychain_profile", value: "p" }), signInOf(oldKey), signInOf({ kind: "accounts_key" })])
      .toEqual(["accounts", "profile", "accounts", "accounts"]);
  });

  const good = { profile: "portlark", appleId: "ada@example.com", teamId: "AB12CD34EF", password: "abcd-efgh-ijkl-mnop" };
  it.each([
    ["all good, portlark accepted", {}, null],
    ["two characters", { profile: " pl ", appleId: "", teamId: "", password: "" }, "A profile name has at least 3 characters, like portlark."],
    ["a space in the name", { profile: "my profile", appleId: "" }, "A profile name uses letters, digits, dots, dashes and underscores only."],
    ["no @", { appleId: "ada.example.com", teamId: "x" }, "The Apple ID is the email address you sign in to Apple with."],
    ["white space in the Apple ID", { appleId: "ada @example.com" }, "The Apple ID is the email address you sign in to Apple with."],
    ["a short Team ID", { teamId: "AB12", password: "" }, "A Team ID is 10 letters and digits, like AB12CD34EF (developer.apple.com/account, Membership details)."],
    ["a blank password", { password: "  " }, "Paste the app-specific password. It is not your Apple ID password."],
  ])("profile form: %s", (_, over, want) => expect(profileFormError({ ...good, ...over })).toBe(want));

  it("the terminal alternative", () => {
    expect(terminalCommand({ profile: " ", appleId: "", teamId: "" })).toBe(
      'xcrun notarytool store-credentials "portlark" --apple-id you@example.com --team-id TEAMID');
    expect(terminalCommand({ profile: "ship", appleId: " ada@example.com ", teamId: "AB12CD34EF" })).toBe(
      'xcrun notarytool store-credentials "ship" --apple-id ada@example.com --team-id AB12CD34EF');
  });

  it("what the Accounts key lacks", () => {
    expect(missingKeyText({ accounts_missing: ["Issuer ID", "key file"] })).toBe("Your App Store Connect key lacks its Issuer ID and key file.");
    expect(missingKeyText(null)).toBe("Your App Store Connect key lacks its key.");
  });
});

describe("what the section is for", () => {
  it.each([
    ["a browser extension", [{ id: "ext", name: "Extension", platform: "browser_extension" }], false],
    ["an npm package", [{ id: "npm-package", name: "npm package", platform: "package" }], false],
    ["a Mac app, switched off or not", [{ id: "web", name: "Site", platform: "web" }, { id: "mac", name: "App", platform: "mac_o_s", enabled: false }], true],
    ["no targets", [], false],
  ])("%s", (_what, targets, mac) => {
    expect(s.hasMacApp({ targets })).toBe(mac);
  });

  it("says what needs macOS, and that a product without a Mac app has nothing to sign", () => {
    expect(s.hasMacApp(null)).toBe(false);
    expect(s.signingNeedsMac).toBe("Mac signing and notarization need macOS: Apple's codesign and notarytool run only on a Mac.");
    expect(s.signsHere("this computer")).toBe(
      "What Portlark signs on this computer: update feeds, with the updater keys on each product's Releases tab, and the SHA256SUMS checksums beside released files.",
    );
    expect(s.hasSigningChoices({ identity: null, installer_identity: null, entitlements: null, notary: null })).toBe(false);
    expect(s.hasSigningChoices({ identity: null, installer_identity: null, entitlements: null, notary: { kind: "accounts_key" } })).toBe(true);
    expect(plain(s.keptChoicesLine("demo"))).toBe(
      "demo has no macOS app, so nothing signs with these choices. They stay as saved until you change or clear them.");
    expect(plain(s.noMacAppLine("Tab Tidy"))).toBe("Tab Tidy has no macOS app, so it needs no Mac signing. Nothing to set here.");
  });
});
