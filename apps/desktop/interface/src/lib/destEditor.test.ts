import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import * as d from "./destEditor";
import type { Requirement } from "./publishTab";

const req = (key: string, over: Partial<Requirement> = {}): Requirement => ({ kind: "setting", key, label: key.toUpperCase(), ...over });

describe("the form a destination starts from", () => {
  const appStore = { kind: "app-store", name: "App Store (iOS)", requirements: [req("bundle_id"), req("apple_id")] };
  it.each([
    ["new, bundle id filled", appStore, null, "com.x.app", { name: "App Store (iOS)", channel: "stable", environment: "", settings: { bundle_id: "com.x.app" }, variables: [], profile: "" }],
    ["own bundle id kept", appStore, { kind: "app-store", label: "iOS", channel: "beta", environment: "prod", settings: { bundle_id: "com.own", account: "work" } }, "com.x.app",
      { name: "iOS", channel: "beta", environment: "prod", settings: { bundle_id: "com.own", account: "work" }, variables: [], profile: "work" }],
    ["own command variables", { kind: "command", name: "Your own command", requirements: [req("commands")] },
      { kind: "command", label: "Fly", channel: "stable", environment: "", settings: { env: "FLY_TOKEN, API_KEY\nFLY_TOKEN" } }, null,
      { name: "Fly", channel: "stable", environment: "", settings: { env: "FLY_TOKEN, API_KEY\nFLY_TOKEN" }, variables: [{ name: "FLY_TOKEN", value: "" }, { name: "API_KEY", value: "" }], profile: "" }],
  ])("%s", (_, info, config, bundle, want) => expect(d.startForm(info, config, bundle)).toEqual(want));
});

describe("checks before saving", () => {
  const reqs = [req("host"), req("user", { optional: true }), req("port", { more: true, optional: true }), req("path", { more: true }), req("rsync", { kind: "tool" })];

  it("says what is needed only after the first press", () => {
    expect(d.requiredErrors(reqs, { host: " " }, false)).toEqual({});
    expect(d.requiredErrors(reqs, { host: " " }, true)).toEqual({ host: "HOST is needed.", path: "PATH is needed." });
    const groups = d.settingGroups(reqs, { port: "22" }, true);
    expect([groups.main.map((r) => r.key), groups.more.map((r) => r.key), groups.moreOpen]).toEqual([["host", "user"], ["port", "path"], true]);
    expect(d.settingGroups(reqs, { port: "22" }, false).moreOpen).toBe(false);
  });

  const commands = (text: string) => d.ownCommandsError({ commands: text }).commands;
  it.each([
    ["fly deploy --image-label {tag}", null],
    ["# note\n\nfly deploy | tee log", "Line 3: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line."],
    ["{tag}-deploy now", "Line 1: placeholders go in the arguments, not in the program ({tag}-deploy)."],
    ["deploy {{ secrets }} {version}", null],
    ["deploy {branch}", "Line 1: {branch} is not a placeholder. Use {version}, {tag}, {product}, {files}, {notes}."],
  ])("own commands %j", (text, want) => expect(commands(text)).toBe(want));

  it("gathers every message of an own-command form", () => {
    const form = { ...d.startForm({ kind: "command", name: "Own", requirements: [] }, null, null), settings: { commands: "", rollback: "undo && redo" },
      variables: [{ name: "OK", value: "" }, { name: "LD_PRELOAD", value: "x" }] };
    expect(d.formErrors("command", [req("commands")], form, false)).toEqual({});
    expect(d.formErrors("command", [req("commands")], form, true)).toEqual({
      commands: "COMMANDS is needed.",
      rollback: "Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line.",
      env: "LD_PRELOAD changes how programs start or load code. Pick another name.",
    });
  });

  it("refuses a line break or other control character in a one-line setting", () => {
    const form = { ...d.startForm({ kind: "this-mac", name: "This computer", requirements: [] }, null, null),
      settings: { folder: "~/Releases\nrm", label: "tab\there", note: "fine" } };
    expect(d.formErrors("this-mac", [req("folder"), req("label", { optional: true }), req("note")], form, true)).toEqual({
      folder: "FOLDER is one line: take out the line break or other control character.",
      label: "LABEL is one line: take out the line break or other control character.",
    });
    const own = { ...form, settings: { commands: "deploy\nannounce", rollback: "undo" } };
    expect(d.formErrors("command", [req("commands"), req("rollback")], own, true)).toEqual({});
  });

  it("holds a setting to the command line's size, named by the field's label", () => {
    const form = { ...d.startForm({ kind: "this-mac", name: "This computer", requirements: [] }, null, null),
      settings: { dir: "é".repeat(2049), note: "x".repeat(4096), commands: "x".repeat(65537) } };
    const reqs = [req("dir", { label: "Package folder" }), req("note"), req("commands")];
    expect(d.formErrors("this-mac", reqs, form, true)).toEqual({
      dir: "Package folder is 4098 bytes; it holds at most 4 KiB.",
      commands: "COMMANDS is 65537 bytes; it holds at most 4 KiB.",
    });
    expect(d.formErrors("command", reqs, form, true).commands).toBe("COMMANDS is 65537 bytes; it holds at most 64 KiB.");
  });

  it.each([
    ["main", null],
    ["b".repeat(5 * 1024), "Branch is 5120 bytes; it holds at most 4 KiB."],
    ["main\nrm", "Branch is one line: take out the line break or other control character."],
  ])("a one-line field holding %j", (value, want) => expect(d.oneLineError("Branch", value)).toBe(want));

  it.each([
    ["~/Releases\nOld", "Package folder is one line: take out the line break or other control character. Nothing was pasted."],
    ["dist\r\n", "Package folder is one line: take out the line break or other control character. Nothing was pasted."],
    ["tab\there", "Package folder is one line: take out the line break or other control character. Nothing was pasted."],
    ["~/Releases Old", null],
  ])("a paste of %j", (text, want) => expect(d.pasteRefusal("Package folder", text)).toBe(want));

  it("puts the back end's refusal of a setting by its field, under the field's label", () => {
    const reqs = [req("dir", { label: "Package folder" }), req("dir_extra", { label: "Extra" }), req("token", { kind: "secret" })];
    expect(d.refusalAt("The value of dir is 5000 bytes; a setting holds at most 4 KiB.", reqs)).toEqual(
      { key: "dir", text: "Package folder is 5000 bytes; a setting holds at most 4 KiB." });
    expect(d.refusalAt("The value of dir_extra holds a tab (U+0009); a setting is one line without control characters.", reqs)).toEqual(
      { key: "dir_extra", text: "Extra holds a tab (U+0009); a setting is one line without control characters." });
    expect(d.refusalAt("The value of token is wrong.", reqs)).toEqual({ key: null, text: "The value of token is wrong." });
    expect(d.refusalAt("Could not reach the keyring.", reqs)).toEqual({ key: null, text: "Could not reach the keyring." });
  });
});

describe("what is saved", () => {
  it.each([
    [[], "", { shown: false, options: ["Default"] }],
    [["", "work"], "", { shown: true, options: ["Default", "work"] }],
    [[""], "client", { shown: true, options: ["Default", "client"] }],
  ])("account choice %j %j", (profiles, chosen, want) => {
    const got = d.accountChoice(profiles, chosen);
    expect({ shown: got.shown, options: got.options.map((o) => o.label) }).toEqual({ ...want, options: [...want.options, "New account…"] });
  });

  it("an npm destination with its own registry asks for a named account", () => {
    expect(d.accountChoice([""], "", d.accountWanted("npm", { registry: "http://127.0.0.1:4873/" })).shown).toBe(true);
    expect(d.accountWanted("npm", { registry: " " })).toBe(false);
    expect(d.accountWanted("pypi", { registry: "x" })).toBe(false);
    expect(d.accountNote("npm", { registry: "http://127.0.0.1:4873/" }, "")).toMatch(/^A token saved under Default goes only to npm's own registry\./);
    expect(d.accountNote("npm", { registry: "http://127.0.0.1:4873/" }, "work")).toBeNull();
  });

  it("writes the variables as env and the chosen profile as account", () => {
    const form = { name: "Fly", channel: "stable", environment: "", profile: "work", settings: { commands: "fly deploy", env: "OLD", account: "old" },
      variables: [{ name: " FLY_TOKEN ", value: "" }, { name: "", value: "x" }, { name: "FLY_TOKEN", value: "" }] };
    expect(d.savedSettings("command", form, true)).toEqual({ commands: "fly deploy", env: "FLY_TOKEN", account: "work" });
    expect(d.savedSettings("command", { ...form, variables: [] }, false)).toEqual({ commands: "fly deploy" });
    expect(d.variableAccount("fly", " TOKEN ", "")).toBe("command:fly.TOKEN");
    expect(d.variableAccount("", "TOKEN", "work")).toBe("command:TOKEN#work");
  });

  it.each([
    ["", "Netlify", 0, "Netlify is set up."],
    ["Site", "Netlify", 1, "Site is set up. 1 waiting request for it was withdrawn."],
    ["Site", "Netlify", 3, "Site is set up. 3 waiting requests for it were withdrawn."],
  ])("toast %j %j %j", (name, kind, n, want) => expect(d.setupToast(name, kind, n)).toBe(want));

  it("a save that leaves something missing says what, not that it is set up", () => {
    expect(d.setupToast("npm", "npm", 0, ["npm access token"])).toBe("npm is saved. Still needed: npm access token.");
    expect(d.setupToast("", "npm", 1, ["npm access token", "Package name"])).toBe(
      "npm is saved. Still needed: npm access token, Package name. 1 waiting request for it was withdrawn.",
    );
  });

  it("a save whose key its service refused says the key needs replacing, never that it is set up", () => {
    expect(d.setupToast("Own registry", "npm", 0, [], ["npm access token"])).toBe("Own registry is saved. Needs a new key: npm access token.");
    expect(d.setupToast("", "npm", 1, ["Package name"], ["npm access token"])).toBe(
      "npm is saved. Needs a new key: npm access token. Still needed: Package name. 1 waiting request for it was withdrawn.",
    );
  });
});

describe("small words", () => {
  it("titles, choices, tools and server results", () => {
    expect(plain(d.editorTitle({ name: "Netlify" }, null))).toBe("Connect Netlify");
    expect(plain(d.editorTitle({ name: "Netlify" }, { label: "Site" }))).toBe("Set up Site");
    expect(d.automationBadge("guided").text).toBe("Guided");
    expect(d.choiceLabel({ id: "1", name: "site", detail: "site.example" })).toBe("site (site.example)");
    expect(d.choiceLabel({ id: "1", name: "site" })).toBe("site");
    expect(d.applyChoice("vercel", { id: "p1", name: "x", org_id: "t1" }, { a: "b" })).toEqual({ a: "b", project_id: "p1", org_id: "t1" });
    expect(d.applyChoice("netlify", { id: "s1", name: "x" }, {})).toEqual({ site_id: "s1" });
    expect(d.applyChoice("cloudflare", { id: "a1", name: "x" }, {})).toEqual({ account_id: "a1" });
    const tools = d.toolRows([req("gh", { kind: "tool", label: "GitHub CLI", help: "sudo apt-get install gh" }), req("glab", { kind: "tool", label: "GitLab CLI", help: "Install glab." }), req("npm", { kind: "tool", label: "npm" })],
      [{ kind: "tool", key: "gh" }, { kind: "tool", key: "glab" }]);
    expect(tools.map((t) => [t.text, t.command, t.help])).toEqual([
      ["GitHub CLI missing", "sudo apt-get install gh", null], ["GitLab CLI missing", null, "Install glab."], ["npm installed", null, null],
    ]);
    expect(d.secretLabel({ label: "Token", optional: true }, "")).toBe("Token (optional)");
    expect(d.secretLabel({ label: "Token", optional: true }, "work")).toBe("Token");
    const fp = [{ kind: "ED25519", fingerprint: "SHA256:x" }];
    expect(d.trustable({ state: "unknown_host", message: "", fingerprints: fp })).toEqual(fp);
    expect(d.trustable({ state: "host_key_changed", message: "", fingerprints: fp })).toEqual([]);
    expect([d.resultTone({ state: "ready" }), d.resultTone({ state: "host_key_changed" }), d.resultTone({ state: "auth_failed" })]).toEqual(["good", "bad", null]);
  });
});
