// The Publish tab and the destination editor against the real core (a static
// site added with `portlark add`, secrets in memory); a kind the build does
// not know and a long history come from faked answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { coreCall, open, portlarkPath } from "./harness.mjs";


// A static site, optionally with a version and destinations saved before the page opens.
function site(destinations = [], version = null) {
  return (home, env) => {
    const dir = join(home, "site");
    mkdirSync(dir);
    writeFileSync(join(dir, "index.html"), "<html></html>");
    execFileSync(portlarkPath(), ["add", dir, "--anyway"], { env, stdio: "ignore" });
    if (version) coreCall(env, "set_product_version", { productId: "site", version });
    for (const config of destinations) coreCall(env, "save_destination", { productId: "site", index: null, config });
  };
}

const own = { kind: "command", label: "Own", channel: "stable", environment: "", settings: { commands: "echo {version}" } };

async function publishTab(page, name = "site") {
  const main = page.getByRole("main");
  await main.getByRole("button", { name: new RegExp(name) }).first().click();
  await page.getByRole("tablist", { name: "Product" }).getByRole("tab", { name: "Publish" }).click();
  await main.getByRole("heading", { name: "Destinations" }).waitFor();
  return main;
}

// Waits for something the page sent to the core.
async function until(check) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 50));
}

const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

test("publish requests: approved on the spot it lands in the history; left for later it waits until removing its destination withdraws it", async () => {
  const h = await open({ before: site([own], "0.3.0") });
  const { page } = h;
  try {
    const main = await publishTab(page);
    const rows = main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem");
    assert.deepEqual(await texts(rows), ["Own Ready Your own command · Stable Publish"]);
    for (const empty of ["Nothing queued.", "Nothing published yet."]) await main.getByText(empty, { exact: true }).waitFor();

    // A double click opens the dialog and keeps it: the second press lands on the backdrop just drawn.
    await rows.getByRole("button", { name: "Publish" }).dblclick();
    const dialog = page.getByRole("dialog", { name: "Publish to Own" });
    await page.waitForTimeout(700);
    assert.equal(await dialog.count(), 1);
    const version = dialog.getByLabel("Version");
    await dialog.getByText("No package. It deploys the project folder.").waitFor();
    assert.equal(await version.inputValue(), "0.3.0");
    assert.equal(await version.getAttribute("readonly"), "");
    await dialog.getByText("From the project files.").waitFor();
    assert.match(await dialog.getByLabel("Release notes").inputValue(), /0\.3\.0/);
    await dialog.getByLabel("Release notes").fill("Faster pages.");
    await dialog.getByRole("button", { name: "Show plan" }).click();

    const plan = page.getByRole("dialog", { name: "Run your commands for site 0.3.0" });
    for (const text of ["To Own. Nothing sent yet.", "Cannot be undone.", "Portlark cannot undo what your commands do."]) await plan.getByText(text).waitFor();
    const asked = h.sent.find((s) => s.cmd === "request_publish");
    assert.deepEqual(asked.args, { productId: "site", destIndex: 0, version: "0.3.0", notes: "Faster pages.", moveLatest: false });
    await plan.getByRole("button", { name: "Decide later" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);

    const queue = main.getByRole("list", { name: "Queue" }).getByRole("listitem");
    assert.deepEqual(await texts(queue), ["Run your commands for site 0.3.0 Waiting for approval · you"]);

    // Asked again, the same request comes back; approved on the spot it runs, and its record shows once the job ends.
    const ask = async () => {
      await rows.getByRole("button", { name: "Publish" }).click();
      await dialog.getByRole("button", { name: "Show plan" }).click();
      await plan.waitFor();
    };
    await ask();
    await plan.getByRole("button", { name: "Approve and publish" }).click();
    await plan.waitFor({ state: "detached" });
    const history = main.getByRole("list", { name: "History" }).getByRole("listitem");
    await history.first().waitFor();
    assert.match((await texts(history))[0], /^0\.3\.0 to Own Published · Stable · now Log$/);
    await main.getByText("Nothing queued.", { exact: true }).waitFor();
    await ask();
    await plan.getByRole("button", { name: "Decide later" }).click();
    await queue.first().waitFor();

    // Removing asks in place; Keep gets the focus and cancels.
    await main.getByRole("button", { name: "More for Own" }).click();
    await page.getByRole("menuitem", { name: "Remove" }).click();
    const keep = rows.getByRole("button", { name: "Keep" });
    await keep.waitFor();
    assert.equal(await keep.evaluate((e) => e === document.activeElement), true);
    await rows.getByRole("button", { name: "Remove" }).click();
    await page.getByRole("status").filter({ hasText: "1 waiting request for it was withdrawn." }).waitFor();
    await main.getByText("Nothing queued.", { exact: true }).waitFor();
    // Without destinations the site's suggestions come back.
    const suggested = main.getByRole("list", { name: "Suggested destinations" }).getByRole("listitem");
    await suggested.first().waitFor();
    assert.match((await texts(suggested))[0], /^Netlify Static files, deployed with the Netlify CLI\. Still needs: Netlify CLI, Site ID Add$/);
    assert.equal(coreCall(h.env, "list_approvals", { onlyPending: true }).length, 0);

    await suggested.filter({ hasText: "This computer (test)" }).getByRole("button", { name: "Add" }).click();
    await page.getByRole("status").filter({ hasText: "Added This computer (test)." }).waitFor();
    await rows.first().waitFor();
    assert.deepEqual(await texts(rows), ["This computer (test) Ready This computer (test) · Stable Publish"]);
  } finally {
    await h.close();
  }
});

test("an unknown kind cannot publish; the history is newest first; the catalog lists the site's kinds first and opens the editor", async () => {
  const info = (kind, name, platforms, automation = "full") => ({ kind, name, automation, platforms, requirements: [], docs_url: "" });
  const catalog = [info("npm", "npm", ["package", "cli"]), info("app-store", "App Store (iOS)", ["i_o_s"], "guided"), info("netlify", "Netlify", ["web"])];
  const fakes = {
    npm_website: "https://npm.example",
    tool_logins: [{ service: "npm", tool: "npm", login: "jo_dev" }],
    destinations: {
      catalog,
      configured: [
        { index: 0, config: { kind: "carrier-pigeon", label: "Pigeon", channel: "beta", environment: "staging", settings: {} }, setup: { ready: false, missing: [] } },
        { index: 1, config: { kind: "netlify", label: "Docs site", channel: "stable", environment: "", settings: {} }, info: catalog[2],
          setup: { ready: false, missing: [{ kind: "tool", key: "netlify", label: "Netlify CLI" }, { kind: "setting", key: "site_id", label: "Site ID" }] } },
      ],
    },
    publish_history: [
      { job_id: "j1", version: "0.1.0", destination: "Docs site", channel: "stable", at: "2026-01-01T10:00:00Z", ok: false },
      { job_id: "j2", version: "0.2.0", destination: "Docs site", channel: "beta", at: "2026-01-02T10:00:00Z", ok: true, url: "https://docs.example.com/" },
    ],
  };
  const h = await open({ fakes, before: site() });
  const { page } = h;
  try {
    const main = await publishTab(page);
    const rows = main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem");
    assert.deepEqual(await texts(rows), [
      "Pigeon Unknown kind carrier-pigeon · Beta · staging Publish",
      "Docs site Needs setup Netlify · Stable Missing: Netlify CLI, Site ID Set up",
    ]);
    const publish = rows.first().getByRole("button", { name: "Publish" });
    assert.equal(await publish.isDisabled(), true);
    assert.equal(await publish.getAttribute("title"), "Finish the setup first");
    await main.getByRole("button", { name: "More for Pigeon" }).click();
    await page.getByRole("menu").waitFor();
    assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allInnerTexts(), ["Remove"]);
    await page.keyboard.press("Escape");

    const history = main.getByRole("list", { name: "History" }).getByRole("listitem");
    assert.deepEqual(await texts(history), ["0.2.0 to Docs site Published · Beta · Jan 2 Log", "0.1.0 to Docs site Failed · Stable · Jan 1 Log"]);
    await history.first().getByRole("button", { name: "Open https://docs.example.com/" }).waitFor();
    assert.equal(h.calls.includes("destination_suggestions"), false);

    await main.getByRole("button", { name: "Add destination" }).click();
    const dialog = page.getByRole("dialog", { name: "Add a destination" });
    assert.deepEqual(await texts(dialog.getByRole("list", { name: "Destination kinds" }).getByRole("button")),
      ["Netlify Web · Full", "npm Package, Command line · Full", "App Store (iOS) iOS · Guided"]);
    await dialog.getByRole("button", { name: /^npm/ }).click();
    assert.equal(await dialog.count(), 0);
    // Until its token is saved the editor links to the token page of the npm user signed in here.
    const editor = page.getByRole("dialog", { name: "Connect npm" });
    const token = editor.getByRole("link", { name: "Get a token" });
    await token.waitFor();
    assert.equal(await token.getAttribute("href"), "https://npm.example/settings/jo_dev/tokens/granular-access-tokens/new");
    assert.equal(await editor.getByRole("link", { name: "Sign up" }).getAttribute("href"), "https://npm.example/signup");
    assert.deepEqual(await texts(editor.getByRole("list", { name: "Tools" }).getByRole("listitem")), ["npm installed"]);
  } finally {
    await h.close();
  }
});

test("the own-command editor checks its lines and names only after the first press, then saves the variable's value to the keyring", async () => {
  const h = await open({ before: site() });
  const { page } = h;
  try {
    const main = await publishTab(page);
    await main.getByRole("button", { name: "More destinations" }).click();
    await page.getByRole("dialog", { name: "Add a destination" }).getByRole("button", { name: /^Your own command/ }).click();
    const dialog = page.getByRole("dialog", { name: "Connect Your own command" });
    const name = dialog.getByLabel("Name", { exact: true });
    await name.waitFor();
    assert.equal(await name.evaluate((e) => e === document.activeElement), true);
    assert.equal(await name.inputValue(), "Your own command");
    assert.equal(await dialog.getByRole("alert").count(), 0);

    const commands = dialog.getByLabel("Commands");
    const add = dialog.getByRole("button", { name: "Add destination" });
    const alerts = () => dialog.getByRole("alert").allInnerTexts();
    await add.click();
    await dialog.getByRole("alert").first().waitFor();
    assert.deepEqual(await alerts(), ["Commands is needed."]);
    for (const [text, want] of [
      ["# ship\nfly deploy | tee log", "Line 2: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line."],
      ["{tag}-deploy now", "Line 1: placeholders go in the arguments, not in the program ({tag}-deploy)."],
    ]) {
      await commands.fill(text);
      await dialog.getByText(want).waitFor();
    }
    await commands.fill("fly deploy --image-label {tag}");
    await dialog.getByRole("button", { name: "Add variable" }).click();
    await dialog.getByLabel("Variable name").fill("LD_PRELOAD");
    await dialog.getByText("LD_PRELOAD changes how programs start or load code. Pick another name.").waitFor();
    await dialog.getByLabel("Variable name").fill("FLY_TOKEN");
    await dialog.getByLabel("Value of FLY_TOKEN").fill("fly-secret");
    await name.fill("Fly");
    assert.equal(h.calls.includes("save_destination"), false);
    await add.click();

    await page.getByRole("status").filter({ hasText: "Fly is set up." }).waitFor();
    assert.equal(await dialog.count(), 0);
    const saved = coreCall(h.env, "list_products", {})[0].destinations[0];
    assert.equal(saved.settings.commands, "fly deploy --image-label {tag}");
    assert.equal(saved.settings.env, "FLY_TOKEN");
    assert.equal("account" in saved.settings, false);
    const secret = h.sent.filter((s) => s.cmd === "set_secret").map((s) => s.args);
    assert.deepEqual(secret, [{ account: `command:${saved.settings.scope}.FLY_TOKEN`, value: "fly-secret" }]);

    // Open again: the variable is there, its value only marked as saved.
    const rows = main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem");
    await rows.filter({ hasText: "Fly" }).waitFor();
    await main.getByRole("button", { name: "More for Fly" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const again = page.getByRole("dialog", { name: "Set up Fly" });
    const value = again.getByLabel("Value of FLY_TOKEN");
    await value.waitFor();
    assert.equal(await value.inputValue(), "");
    await again.locator('input[placeholder="Saved. Paste to replace it."]').waitFor();
    assert.equal(await again.getByRole("combobox", { name: "Account" }).count(), 0);
  } finally {
    await h.close();
  }
});

test("a loaded plain value is not written back; changing a destination withdraws its waiting request", async () => {
  const bucket = { kind: "bucket", label: "Downloads", channel: "stable", environment: "", settings: { bucket: "dl", region: "us-east-1" } };
  const h = await open({
    before: async (home, env) => {
      site([own, bucket], "0.3.0")(home, env);
      coreCall(env, "request_publish", { productId: "site", destIndex: 0, version: "0.3.0", notes: "" });
    },
  });
  const { page } = h;
  try {
    const main = await publishTab(page);
    await page.evaluate(() => window.__portlarkInvoke("set_secret", { account: "s3:access_key_id", value: "AKIA-PLAIN" }));
    const queue = main.getByRole("list", { name: "Queue" }).getByRole("listitem");
    await queue.first().waitFor();

    await main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem").filter({ hasText: "Downloads" }).getByRole("button", { name: "Set up" }).click();
    const dialog = page.getByRole("dialog", { name: "Set up Downloads" });
    const id = dialog.getByLabel("Access key ID");
    await dialog.getByText("Saved in the keyring. Enter a new value to replace it.").waitFor();
    await page.waitForFunction(() => document.querySelector("#dest-secret-0")?.value === "AKIA-PLAIN");
    assert.equal(await id.inputValue(), "AKIA-PLAIN");
    assert.equal(await dialog.getByLabel("Secret access key").getAttribute("type"), "password");
    await dialog.getByLabel("Secret access key").fill("shh");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByRole("status").filter({ hasText: "Downloads is set up." }).waitFor();
    const written = h.sent.filter((s) => s.cmd === "set_secret").map((s) => s.args.account);
    assert.deepEqual(written, ["s3:access_key_id", "s3:secret_access_key"]);

    await main.getByRole("button", { name: "More for Own" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const editor = page.getByRole("dialog", { name: "Set up Own" });
    await editor.getByLabel("Name", { exact: true }).fill("Own site");
    await editor.getByRole("button", { name: "Save" }).click();
    await page.getByRole("status").filter({ hasText: "Own site is set up. 1 waiting request for it was withdrawn." }).waitFor();
    await main.getByText("Nothing queued.", { exact: true }).waitFor();
  } finally {
    await h.close();
  }
});

test("the server test trusts a compared key; Find mine fills the site id; a second account shows the Account choice", async () => {
  const info = (kind, name, requirements) => ({ kind, name, automation: "full", platforms: ["web"], requirements, docs_url: "" });
  const setting = (key, label, optional = false) => ({ kind: "setting", key, label, help: "", optional, more: false });
  const server = info("server", "Your server (rsync or scp)", [setting("host", "Host"), setting("path", "Remote folder")]);
  const netlify = info("netlify", "Netlify", [{ kind: "secret", key: "netlify:token", label: "Netlify personal access token", help: "", optional: true, more: false }, setting("site_id", "Site ID")]);
  const fakes = {
    destinations: {
      catalog: [server, netlify],
      configured: [
        { index: 0, config: { kind: "server", label: "Web server", channel: "stable", environment: "", settings: { host: "127.0.0.1", path: "/srv" } }, info: server, setup: { ready: true, missing: [] } },
        { index: 1, config: { kind: "netlify", label: "Docs", channel: "stable", environment: "", settings: {} }, info: netlify,
          setup: { ready: false, missing: [{ kind: "setting", key: "site_id", label: "Site ID" }] } },
      ],
    },
    publish_history: [],
    destination_requirements: [],
    secret_accounts: ["netlify:token", "netlify:token#work"],
    secret_dates: { "netlify:token": Math.floor(Date.now() / 1000) - 3 * 86400 },
    account_choices: [{ id: "s-1", name: "docs", detail: "docs.netlify.app" }, { id: "s-2", name: "blog" }],
    server_test_connection: { state: "unknown_host", message: "This server is new to this computer.", fingerprints: [{ kind: "ED25519", fingerprint: "SHA256:abc" }] },
    server_trust_host: { state: "ready", message: "Connected to 127.0.0.1.", fingerprints: [] },
  };
  const h = await open({ fakes, before: site() });
  const { page } = h;
  try {
    const main = await publishTab(page);
    await main.getByRole("button", { name: "More for Web server" }).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const serverDialog = page.getByRole("dialog", { name: "Set up Web server" });
    await serverDialog.getByText("Changes nothing.").waitFor();
    await serverDialog.getByRole("button", { name: "Test connection" }).click();
    await serverDialog.getByText("This server is new to this computer.").waitFor();
    await serverDialog.getByText("SHA256:abc").waitFor();
    await serverDialog.getByRole("button", { name: "I compared it: trust this server" }).click();
    await serverDialog.getByText("Connected to 127.0.0.1.").waitFor();
    assert.equal(await serverDialog.getByRole("button", { name: "I compared it: trust this server" }).count(), 0);
    const trusted = h.sent.find((s) => s.cmd === "server_trust_host").args;
    assert.equal(trusted.fingerprint, "SHA256:abc");
    assert.equal(trusted.config.settings.host, "127.0.0.1");
    await serverDialog.getByRole("button", { name: "Cancel" }).click();

    await main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem").filter({ hasText: "Docs" }).getByRole("button", { name: "Set up" }).click();
    const dialog = page.getByRole("dialog", { name: "Set up Docs" });
    await dialog.getByText("Saved in the keyring. Enter a new value to replace it.").waitFor();
    await dialog.getByText("Saved 3 days ago").waitFor();
    assert.equal(await dialog.getByRole("link", { name: "Get a token" }).count(), 0);
    await dialog.getByText("Fills the ids from your account.").waitFor();
    await dialog.getByRole("button", { name: "Find mine" }).click();
    const pick = dialog.getByRole("combobox", { name: "Pick one..." });
    // The list comes from the account after the click.
    await pick.locator("option", { hasText: "blog" }).waitFor({ state: "attached" });
    assert.deepEqual(await pick.locator("option").allInnerTexts(), ["Pick one...", "docs (docs.netlify.app)", "blog"]);
    await pick.selectOption("s-1");
    assert.equal(await dialog.getByLabel("Site ID").inputValue(), "s-1");

    const account = dialog.getByRole("combobox", { name: "Account" });
    assert.deepEqual(await account.locator("option").allInnerTexts(), ["Default", "work", "New account…"]);
    assert.equal(await dialog.getByText("Netlify personal access token (optional)").count(), 1);
    await account.selectOption("work");
    await dialog.getByText("Netlify personal access token", { exact: true }).waitFor();
    // The requirements are asked again for the chosen account.
    const asked = () => h.sent.filter((s) => s.cmd === "destination_requirements").map((s) => s.args.config.settings);
    await until(() => asked().some((settings) => settings.account === "work"));
    assert.deepEqual(asked().at(-1), { site_id: "s-1", account: "work" });
  } finally {
    await h.close();
  }
});

test("an App Store key file dropped on the editor gives its Key ID; pasted text that is no key is refused and nothing is added", async () => {
  const h = await open({
    before: (home, env) => {
      site()(home, env);
      writeFileSync(join(home, "AuthKey_AB12CD34EF.p8"), "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBHkwdwIBAQQg\n-----END PRIVATE KEY-----\n");
    },
  });
  const { page } = h;
  try {
    const main = await publishTab(page);
    await main.getByRole("button", { name: "More destinations" }).click();
    await page.getByRole("dialog", { name: "Add a destination" }).getByRole("button", { name: /^App Store \(iOS\)/ }).click();
    const dialog = page.getByRole("dialog", { name: "Connect App Store (iOS)" });
    await dialog.getByText("Guided", { exact: true }).waitFor();
    await dialog.getByText("How to set up").waitFor();
    await dialog.getByLabel("Bundle ID", { exact: true }).fill("com.example.site");
    await dialog.getByLabel("Apple ID of the app", { exact: true }).fill("1234567890");
    await dialog.getByLabel("Issuer ID", { exact: true }).fill("issuer-1");
    await dialog.getByLabel("API private key (.p8 contents)").fill("not a key");
    await dialog.getByRole("button", { name: "Add destination" }).click();
    const refused = page.getByRole("status").filter({ hasText: "That is not an App Store Connect key" });
    await refused.waitFor();
    await refused.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await dialog.getByLabel("API private key (.p8 contents)").inputValue(), "");
    assert.equal(coreCall(h.env, "list_products", {})[0].destinations.length, 0);

    await h.emit("drag", { phase: "drop", paths: [join(h.home, "AuthKey_AB12CD34EF.p8")] });
    await dialog.getByText("AuthKey_AB12CD34EF.p8 loaded").waitFor();
    assert.equal(await dialog.getByLabel("API key ID", { exact: true }).inputValue(), "AB12CD34EF");
    await dialog.getByText("Key ID AB12CD34EF was taken from the file name.").waitFor();
    await dialog.getByRole("button", { name: "Add destination" }).click();
    // Saved, and checked where it is saved: this file holds no whole key, so
    // App Store Connect is never asked; the editor stays on the refusal.
    await page.getByRole("status").filter({ hasText: "App Store (iOS) is saved." }).waitFor();
    await dialog.getByRole("alert").filter({ hasText: "The private key is not a .p8 key. Paste the whole file." }).waitFor();
    assert.equal(h.sent.filter((s) => s.cmd === "check_key").map((s) => s.args.account).join(), "asc:key_id");
    const writes = h.sent.filter((s) => s.cmd === "set_secret" || s.cmd === "set_secret_from_file").map((s) => [s.cmd, s.args.account]);
    // The issuer written by the refused save is not written again.
    assert.deepEqual(writes, [
      ["set_secret", "asc:issuer"], ["set_secret", "asc:key_p8"], ["set_secret", "asc:key_id"], ["set_secret_from_file", "asc:key_p8"],
    ]);
    assert.equal(coreCall(h.env, "list_products", {})[0].destinations[0].settings.bundle_id, "com.example.site");
  } finally {
    await h.close();
  }
});

test("an npm destination with a registry of its own names a new account; its token is saved and sent under that name", async () => {
  const own = { kind: "npm", label: "Own registry", channel: "stable", environment: "", settings: { registry: "http://127.0.0.1:4873/" } };
  const h = await open({ before: site([own]) });
  const { page } = h;
  try {
    const main = await publishTab(page);
    await main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem").filter({ hasText: "Own registry" })
      .getByRole("button", { name: "Set up" }).click();
    const dialog = page.getByRole("dialog", { name: "Set up Own registry" });
    const account = dialog.getByRole("combobox", { name: "Account" });
    assert.deepEqual(await account.locator("option").allInnerTexts(), ["Default", "New account…"]);
    await dialog.getByText(/^A token saved under Default goes only to npm's own registry\./).waitFor();
    await account.selectOption({ label: "New account…" });
    const name = dialog.getByRole("textbox", { name: "Account name" });
    await name.fill("Default");
    await dialog.getByLabel(/npm/i).and(dialog.locator('input[type="password"]')).first().fill("npm-secret");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByText("Default is the account without a name. Pick another name.").waitFor();
    assert.equal(h.calls.includes("set_secret"), false);
    await name.fill("work");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByRole("status").filter({ hasText: "Own registry is set up." }).waitFor();
    assert.deepEqual(h.sent.filter((s) => s.cmd === "set_secret").map((s) => s.args), [{ account: "npm:token#work", value: "npm-secret" }]);
    const saved = coreCall(h.env, "destinations", { productId: "site" }).configured[0].config;
    assert.deepEqual(saved.settings, { registry: "http://127.0.0.1:4873/", account: "work" });
  } finally {
    await h.close();
  }
});

test("a key saved in a destination's setup is checked there: one its registry refuses keeps the editor on it, never Ready", async () => {
  const own = { kind: "npm", label: "Own registry", channel: "stable", environment: "", settings: { registry: "http://127.0.0.1:4873/", account: "work" } };
  const refused = "Token rejected by 127.0.0.1:4873: expired or revoked";
  const h = await open({ before: site([own]), fakes: { check_key: { state: "rejected", text: refused } } });
  const { page } = h;
  try {
    const main = await publishTab(page);
    const row = main.getByRole("list", { name: "Destinations", exact: true }).getByRole("listitem").filter({ hasText: "Own registry" });
    await row.getByRole("button", { name: "Set up" }).click();
    const dialog = page.getByRole("dialog", { name: "Set up Own registry" });
    // The hint names the registry this destination uses.
    await dialog.getByText(/^A token 127\.0\.0\.1:4873 gives for publishing/).waitFor();
    await dialog.getByLabel(/npm/i).and(dialog.locator('input[type="password"]')).first().fill("npm-secret");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("alert").filter({ hasText: refused }).waitFor();
    // The toast says the key needs replacing, never that the destination is set up.
    const toast = page.getByRole("status").filter({ hasText: "Own registry is saved. Needs a new key:" });
    await toast.waitFor();
    assert.doesNotMatch(await toast.innerText(), /is set up/);
    assert.deepEqual(h.sent.filter((s) => s.cmd === "check_key").map((s) => s.args), [{ account: "npm:token#work" }]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
  } finally {
    await h.close();
  }
});
