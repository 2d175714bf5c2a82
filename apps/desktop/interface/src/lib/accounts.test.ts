import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import * as a from "./accounts";
import { serviceById } from "./services";

describe("accountState", () => {
  it.each([
    ["chrome", "", ["chrome:service_account_json"], { state: "connected", have: 3, total: 3 }],
    ["chrome", "", ["chrome:client_id"], { state: "partial", have: 1, total: 3 }],
    ["chrome", "", ["chrome:client_id", "chrome:client_secret", "chrome:refresh_token"], { state: "connected", have: 3, total: 3 }],
    ["gitlab", "", ["gitlab:token"], { state: "connected", have: 1, total: 1 }],
    ["gitlab", "", ["gitlab:host"], { state: "none", have: 0, total: 1 }],
    ["bucket", "", ["s3:access_key_id", "s3:secret_access_key"], { state: "connected", have: 2, total: 2 }],
    ["google-play", "", ["play:service_account_json"], { state: "connected", have: 1, total: 1 }],
    ["github", "work", ["github:token"], { state: "none", have: 0, total: 1 }],
    ["github", "work", ["github:token#work"], { state: "connected", have: 1, total: 1 }],
    ["microsoft-store", "", [], { state: "nothing", have: 0, total: 0 }],
  ])("%s %s %j", (id, profile, saved, want) => expect(a.accountState(id, profile, saved)).toEqual(want));

  it("counts only services with keys, by any profile or a tool's sign-in", () => {
    expect(a.connectedHeader([])).toBe("Kept in the keyring");
    expect(a.connectedHeader(["github:token"])).toBe("1 of 19 connected");
    expect(a.connectedHeader(["netlify:token#work", "chrome:client_id", "gitlab:host"])).toBe("1 of 19 connected");
    expect(a.connectedHeader([], [{ service: "npm", tool: "npm", login: "ann" }])).toBe("1 of 19 connected");
    expect(a.serviceState("chrome", ["chrome:client_id#work"])).toBe("partial");
    expect(a.serviceState("server", ["x"])).toBe("nothing");
  });

  it.each([
    [{ state: "connected", have: 1, total: 1 }, null, { text: "Connected", tone: "ok" }],
    [{ state: "partial", have: 1, total: 3 }, null, { text: "1 of 3 keys", tone: "warn" }],
    [{ state: "none", have: 0, total: 1 }, { service: "npm", tool: "npm", login: "ann" }, { text: "npm: ann", tone: "ok" }],
    [{ state: "none", have: 0, total: 1 }, { service: "ghcr", tool: "docker", login: null }, { text: "docker signed in", tone: "ok" }],
    [{ state: "none", have: 0, total: 1 }, null, null],
  ] as const)("badge %j %j", (state, login, want) => expect(a.stateBadge(state as a.AccountState, login)).toEqual(want));

  it.each([
    ["checking", { text: "Checking...", tone: "neutral" }],
    [{ state: "rejected", text: "Rejected" }, { text: "Rejected", tone: "bad" }],
    [{ state: "unreachable", text: "No answer" }, { text: "No answer", tone: "warn" }],
    [{ state: "saved", text: "Saved" }, { text: "Saved", tone: "ok" }],
  ] as const)("check %j", (result, want) => expect(a.checkBadge(result)).toEqual(want));
});

describe("names", () => {
  it.each([
    ["Default", [], "Default is the account without a name. Pick another name."],
    ["default ", [], "Default is the account without a name. Pick another name."],
    ["   ", [], "Give the account a short name, like work."],
    ["a".repeat(33), [], "Use letters, digits, - and _ (up to 32)."],
    ["a b", [], "Use letters, digits, - and _ (up to 32)."],
    ["work", ["work"], "There is already an account named work."],
    [" work_2-x ", ["work"], null],
    ["a".repeat(32), [], null],
  ])("%j", (name, existing, want) => expect(a.profileNameError(name, existing)).toBe(want));

  it("lists profiles default first, then by name, and a destination's choices", () => {
    const saved = ["github:token#zed", "github:token", "github:token#alpha", "gitlab:token#other", "github:token#alpha"];
    expect(a.profilesOf(["github:token"], saved)).toEqual(["", "alpha", "zed"]);
    expect(a.profilesOf(["github:token"], ["github:token#b"])).toEqual(["b"]);
    expect(a.accountChoices(["github:token"], ["github:token#b"], "gone")).toEqual(["", "b", "gone"]);
    expect(a.accountChoices(["github:token"], ["github:token#b"], "b")).toEqual(["", "b"]);
    expect(a.splitAccount("asc:key_p8#work")).toEqual({ base: "asc:key_p8", profile: "work" });
    expect(a.accountName("asc:key_p8", "")).toBe("asc:key_p8");
  });

  it.each([
    ["sparkle:demo", false],
    ["tauri-updater:app", false],
    ["docker:registry.example.com", true],
  ])("removable %s", (account, want) => expect(a.removable(account)).toBe(want));

  it("keeps other keys apart from the table, AI settings and profiles", () => {
    expect(a.otherKeys(["github:token", "ai:openai", "b:x#w", "docker:z.example", "Docker:a", "docker:a.example"])).toEqual([
      "Docker:a", "docker:a.example", "docker:z.example",
    ]);
  });

  it.each([
    ["docker:quay.example", "t", null],
    [" npm:x:y ", "t", null],
    ["docker", "t", "Use a name like docker:registry.example.com."],
    ["docker:a b", "t", "Use a name like docker:registry.example.com."],
    ["docker:a", "  ", "Paste the token or password to keep."],
  ])("other key %j", (name, token, want) => expect(a.otherKeyError(name, token)).toBe(want));
});

describe("forms", () => {
  it.each([
    ["google-play", "Add the key to keep: paste it, or choose or drop its file."],
    ["github", "Paste the key to keep."],
    ["chrome", "Paste the key to keep."],
    ["app-store-connect", "Add the key to keep: paste it, or choose or drop its file."],
  ])("empty %s", (id, want) => expect(a.emptyFormMessage(id)).toBe(want));

  it.each([
    ["app-store-connect", "", [], ["asc:key_id"], "Still needed: Issuer ID, Private key."],
    ["app-store-connect", "w", ["asc:issuer#w", "asc:key_p8#w"], ["asc:key_id"], null],
    ["app-store-connect", "w", ["asc:issuer", "asc:key_p8"], ["asc:key_id"], "Still needed: Issuer ID, Private key."],
    ["chrome", "", [], ["chrome:service_account_json"], null],
    ["chrome", "", ["chrome:service_account_json"], [], null],
    ["chrome", "", [], ["chrome:client_id"], "Still needed: OAuth client secret, Refresh token."],
    ["gitlab", "", [], ["gitlab:host"], "Paste the key to keep."],
    ["gitlab", "", [], ["gitlab:token"], null],
  ])("%s %s saved %j given %j", (id, profile, saved, given, want) =>
    expect(a.formMissing(id, profile, saved, given)).toBe(want));

  it("writes files and new texts only, multi-line keys first", () => {
    const file = { path: "/k/AuthKey.p8", file_name: "AuthKey.p8" };
    const entries = {
      "asc:key_p8": { text: "", file },
      "asc:issuer": { text: " same ", file: null },
      "asc:key_id": { text: " NEW ", file: null },
      "asc:extra": { text: "not in the table", file: null },
    };
    const written = a.keysToWrite("app-store-connect", entries, { "asc:issuer": "same", "asc:key_id": "OLD" });
    expect(written.map((k) => k.account)).toEqual(["asc:key_p8", "asc:key_id"]);
    expect(a.keysToWrite("app-store-connect", { "asc:issuer": { text: "same", file: null } }, { "asc:issuer": "same" })).toEqual([]);
  });

  it("tells how to let a service account publish, and takes a Key ID from the file name", () => {
    expect(plain(a.credentialNote("chrome:service_account_json", "x@y"))).toBe(
      "Add x@y in the Chrome Web Store Developer Dashboard, Account, so it can publish.");
    expect(plain(a.credentialNote("play:service_account_json", "x@y"))).toBe(
      "Invite x@y in Play Console, Users and permissions, so it can publish.");
    expect(a.keyIdFromFileName("AuthKey_AB12CD34EF.p8")).toBe("AB12CD34EF");
    expect(a.keyIdFromFileName("key.p8")).toBeNull();
    expect([a.isPlain("asc:key_id"), a.isPlain("asc:key_p8"), a.isPlain("unknown:x")]).toEqual([true, false, false]);
    expect([a.fileKind("asc:key_p8"), a.fileKind("chrome:service_account_json"), a.fileKind("github:token")]).toEqual(["p8", "json", null]);
    expect(a.stepsFor(["unknown:x", "firefox:x", "npm:token"])[0].text).toBe("Your npm account has two-factor authentication on.");
    expect(a.stepsFor(["amo:issuer"])).toEqual([]);
  });
});

describe("dates", () => {
  const now = 1_000 * 86_400;
  const ago = (d: number) => now - d * 86_400;
  const github = serviceById("github")!;
  it.each([
    [0, "Saved today, expires in about 90 days", "Expires in about 90 days", false],
    [89, "Saved 89 days ago, expires in about 1 day", "Expires in about 1 day", false],
    [90, "Saved 90 days ago, it has probably expired", "Has probably expired", true],
    [-3, "Saved today, expires in about 90 days", "Expires in about 90 days", false],
  ])("%d days", (d, saved, expiry, gone) => {
    expect(a.savedLine(github.keys[0], ago(d), now)).toBe(saved);
    expect(a.expiryLine(github, "", { "github:token": ago(d) }, now)).toBe(expiry);
    expect(a.expired(github.keys[0], ago(d), now)).toBe(gone);
  });

  it("says nothing of expiry for keys without one, or without a date", () => {
    const vercel = serviceById("vercel")!;
    expect(a.savedLine(vercel.keys[0], ago(1), now)).toBe("Saved 1 day ago");
    expect(a.expired(vercel.keys[0], ago(1000), now)).toBe(false);
    expect(a.expiryLine(github, "w", { "github:token": ago(1) }, now)).toBeNull();
    expect(a.expiryLine("edge", "", { "edge:api_key": ago(2) }, now)).toBe("Expires in about 70 days");
    // An npm token's expiry is the person's choice, and a registry of their own may set none.
    const npm = serviceById("npm")!;
    expect(a.savedLine(npm.keys[0], ago(1), now)).toBe("Saved 1 day ago");
    expect(a.expiryLine(npm, "work", { "npm:token#work": ago(0), "npm:token": ago(0) }, now)).toBeNull();
    expect(a.expiryLine(npm, "", { "npm:token": ago(0) }, now)).toBeNull();
  });

  it.each([
    ["server", "nothing", "", [], "Uses your SSH key."],
    ["npm", "none", "", [{ service: "npm", tool: "npm", note: "Signed in with npm login." }], "Signed in with npm login."],
    ["npm", "none", "w", [{ service: "npm", tool: "npm", note: "Signed in with npm login." }], null],
    ["github", "connected", "", [], "Expires in about 88 days"],
    ["vercel", "connected", "", [], null],
  ] as const)("use line %s %s %j", (id, state, profile, logins, want) =>
    expect(a.useLine(id, state, profile, logins as unknown as a.ToolLogin[], { "github:token": ago(2) }, now)).toBe(want));
});
