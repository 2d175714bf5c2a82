// The window as people use it: `portlark-desktop` under Xvfb, driven through
// WebKitWebDriver, every call through WebKitGTK's message channel to the core
// in the same process. The browser tests (e2e/) cover the screens' breadth;
// these prove the channel carries what the screens send. Run as a program:
// it ends with status 77 (skipped) where the driver or Xvfb is missing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { reportServer } from "../e2e/harness.mjs";
import { coreCall, inWindow, missing, portlarkPath, verdaccio, xp } from "./harness.mjs";
import { acmeFolder, addedAcme, approve, buildApproved, nav, openProduct, requests } from "./steps.mjs";

const why = missing();
if (why) {
  console.log(why);
  process.exit(77);
}

// Settings, once its tool list has arrived: the sections below it move while it loads.
async function openSettings(w) {
  await w.click(nav("Settings"));
  await w.waitFor(`//section[@id='tools']//*[contains(normalize-space(.), ' found')]`, 30_000);
}

test("a folder dropped on the window is added, built once its request is approved with the login password, and its build commands are saved", async () => {
  await inWindow({ owner: true }, async (w) => {
    const folder = acmeFolder(w.home);
    await w.waitFor(xp.text("No products"));
    await w.emit("drag", { phase: "drop", paths: [folder] });
    await w.click(`${xp.dialog("Add a folder")}${xp.button("Add acme")}`);
    await w.waitFor(nav("acme"), 30_000);
    assert.deepEqual(coreCall(w.env, "list_products").map((p) => p.id), ["acme"]);

    await buildApproved(w, { wrongFirst: true });
    assert.equal(readFileSync(join(folder, "dist", "acme.txt"), "utf8"), "hello\n");

    // The inline editor of the detected target sends its commands read from the page's state.
    await openProduct(w, "acme", "Build");
    await w.click(`//main${xp.button("More for Custom build")}`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Edit commands"]`);
    const editor = xp.labelled("Build commands, one per line");
    assert.equal(await w.value(editor), "make");
    await w.fill(editor, "make all\nmake");
    await w.click(`//main${xp.button("Save")}`);
    await w.waitFor(xp.status("Build commands saved."));
    const target = coreCall(w.env, "list_products")[0].targets.find((t) => t.id === "custom");
    assert.deepEqual(target.build.map((c) => [c.program, ...c.args]), [["make", "all"], ["make"]]);
  });
});

test("a suggested destination is added on the Publish tab, and publishing to it runs once approved", async () => {
  await inWindow({ before: addedAcme, owner: true }, async (w) => {
    await buildApproved(w);
    await openProduct(w, "acme", "Publish");
    await w.click(`${xp.list("Suggested destinations")}/li[contains(normalize-space(.), "This computer (test)")]${xp.button("Add")}`);
    await w.waitFor(xp.status("Added This computer (test)."));
    const saved = coreCall(w.env, "destinations", { productId: "acme" }).configured;
    assert.deepEqual(saved.map((d) => d.config.kind), ["this-mac"]);

    await w.click(`${xp.list("Destinations")}${xp.button("Publish")}`);
    await w.click(`${xp.dialog("Publish to This computer (test)")}${xp.button("Show plan")}`);
    await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
    await w.waitFor(`${xp.list("History")}/li[starts-with(normalize-space(.), "1.0.0 to This computer (test) Published")]`, 30_000);
    const copied = join(w.home, "Portlark Releases", "acme", "1.0.0");
    assert.ok(readdirSync(copied).length > 0, `nothing in ${copied}`);

    // A folder pasted with a control character is refused in the editor, and nothing is saved.
    await w.click(`//main${xp.button("More for This computer (test)")}`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Settings"]`);
    const editor = xp.dialog("Set up This computer (test)");
    const folder = `${editor}${xp.labelled("Folder (optional)")}`;
    await w.find(folder);
    await w.d.executeScript(
      "const f = arguments[0]; f.value = '~/Releases\tOld'; f.dispatchEvent(new Event('input', { bubbles: true }));",
      await w.find(folder),
    );
    await w.click(`${editor}${xp.button("Save")}`);
    await w.waitFor(`${editor}${xp.text("Folder is one line: take out the line break or other control character.")}`);
    assert.equal(coreCall(w.env, "destinations", { productId: "acme" }).configured[0].config.settings.folder ?? null, null);
  });
});

test("Releases prepares a beta", async () => {
  await inWindow({ before: addedAcme }, async (w) => {
    await openProduct(w, "acme", "Releases");
    const next = xp.region("Next release");
    // The notes from git and the line of what Prepare writes arrive on their
    // own time and move the button: it is pressed once they are there.
    await w.waitFor(`${next}${xp.holding("From 1 commit")}`, 30_000);
    await w.click(`${next}//*[@role='radiogroup'][@aria-label='Channel']//label[normalize-space(.)='Beta']`);
    await w.waitFor(`${next}${xp.holding("Writes 1.0.1-beta.1 into VERSION")}`, 30_000);
    await w.click(`${next}${xp.buttonStarting("Prepare")}`);
    await w.waitFor(xp.status("Prepared 1.0.1-beta.1"));
    const [release] = coreCall(w.env, "list_releases", { productId: "acme" });
    assert.deepEqual([release.version, release.channel, release.state], ["1.0.1-beta.1", "beta", "draft"]);
  });
});

test("Signing saves a product's settings that carry an older per-product key", async () => {
  const older = { kind: "api_key", value: { key_id: "AB12CD34EF", issuer: "57246542-96fe-1a63-e053-0824d011072a", key_path: "/keys/AuthKey_AB12CD34EF.p8" } };
  const before = (home, env) => {
    addedAcme(home, env);
    coreCall(env, "set_signing", { productId: "acme", settings: { identity: null, installer_identity: null, entitlements: null, notary: older } });
  };
  await inWindow({ before }, async (w) => {
    await openSettings(w);
    const signing = "//section[@id='signing']";
    await w.waitFor(`${signing}${xp.holding("Notarization reads the key file /keys/AuthKey_AB12CD34EF.p8")}`);
    await w.click(`${signing}${xp.button("Save")}`);
    await w.waitFor(xp.status("Signing saved."));
    assert.deepEqual(coreCall(w.env, "get_signing", { productId: "acme" }).notary, older);
  });
});

test("a problem report shows what is sent at one press after typing, and is posted to the report address", async () => {
  const server = await reportServer();
  await inWindow({ extraEnv: { PORTLARK_REPORT_URL: server.url } }, async (w) => {
    await openSettings(w);
    await w.click(`//main${xp.button("Report a Problem…")}`);
    const dialog = xp.dialog("Report a Problem");
    await w.fill(`${dialog}${xp.labelled("What happened?")}`, "The window stopped answering after Save.");
    // One press right after typing shows the report of what was typed.
    await w.click(`${dialog}${xp.button("Show What’s Sent")}`);
    await w.waitFor(`${dialog}//*[@aria-label="Report text"][contains(normalize-space(.), "The window stopped answering after Save.")]`);
    await w.click(`${dialog}${xp.button("Back")}`);
    await w.click(`${dialog}${xp.button("Send")}`);
    await w.waitFor(`${dialog}${xp.text("Sent.")}`);
    assert.equal(server.got.length, 1);
    assert.match(server.got[0], /The window stopped answering after Save\./);
  }).finally(server.close);
});

test("an npm package publishes to a registry of its own with a named account; its Access is a choice, a save without the token says what is still needed, and the plan goes back on the Releases tab", async (t) => {
  const registry = await verdaccio();
  if (!registry) {
    const why = "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry";
    // Under CI every journey must run.
    if (!["", "0", "false", "no"].includes(process.env.CI ?? "")) assert.fail(why);
    return t.skip(why);
  }
  const before = (home, env) => {
    const folder = join(home, "lark-pkg");
    mkdirSync(folder);
    writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "lark-pkg", version: "1.0.0", main: "index.js" }));
    writeFileSync(join(folder, "index.js"), "module.exports = 1;\n");
    execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
    const id = coreCall(env, "list_products")[0].id;
    coreCall(env, "save_destination", {
      productId: id, index: null, config: { kind: "npm", label: "Own registry", channel: "stable", environment: "", settings: { registry: registry.url } },
    });
  };
  await inWindow({ before, owner: true, extraEnv: { npm_config_update_notifier: "false", npm_config_fetch_retries: "0" } }, async (w) => {
    await openProduct(w, "lark-pkg", "Publish");
    const row = `${xp.list("Destinations")}/li[contains(normalize-space(.), "Own registry")]`;
    await w.click(`${row}${xp.button("Set up")}`);
    const editor = xp.dialog("Set up Own registry");

    // Access is a choice of npm's two words; saved without the token, the
    // toast says what is still needed, as the row does.
    const more = `${editor}//details[summary[normalize-space(.)="More settings"]]`;
    if ((await (await w.find(more)).getAttribute("open")) === null) await w.click(`${more}/summary`);
    const access = await w.find(`${editor}//select[@id='dest-setting-access']`);
    assert.deepEqual(await Promise.all((await access.findElements({ css: "option" })).map((o) => o.getText())), ["Not set", "public", "restricted"]);
    await access.sendKeys("public");
    await w.click(`${editor}${xp.button("Save")}`);
    const needed = coreCall(w.env, "destinations", { productId: coreCall(w.env, "list_products")[0].id }).configured[0].setup.missing.map((m) => m.label);
    assert.ok(needed.length > 0);
    await w.waitFor(xp.status(`Own registry is saved. Still needed: ${needed.join(", ")}.`));
    assert.equal((await w.all(xp.status("Own registry is set up."))).length, 0);
    await w.waitFor(`${row}//*[normalize-space(.)="Needs setup"]`);
    assert.equal(coreCall(w.env, "list_products")[0].destinations[0].settings.access, "public");

    await w.click(`${row}${xp.button("Set up")}`);
    const account = await w.find(`${editor}//select[@id='dest-account']`);
    await account.findElement({ xpath: ".//option[normalize-space(.)='New account…']" }).then((o) => o.click());
    await w.fill(`${editor}${xp.labelled("Account name")}`, "work");
    await w.fill(`${editor}//input[@type='password']`, registry.token);
    await w.click(`${editor}${xp.button("Save")}`);
    await w.waitFor(xp.status("Own registry is set up."));

    await w.click(`${xp.list("Destinations")}/li[contains(normalize-space(.), "Own registry")]${xp.button("Publish")}`);
    await w.click(`${xp.dialog("Publish to Own registry")}${xp.button("Show plan")}`);
    // The way back is the window's own.
    await w.waitFor(`//*[@role='dialog']${xp.holding("Portlark can go back to an earlier release here afterwards with Go back on the Releases tab;")}`, 15_000);
    assert.equal((await w.all(`//*[@role='dialog']${xp.holding("portlark rollback")}`)).length, 0);
    await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
    await w.waitFor(`${xp.list("History")}/li[starts-with(normalize-space(.), "1.0.0 to Own registry Published")]`, 60_000);
    const doc = await fetch(`${registry.url}lark-pkg`).then((r) => r.json());
    assert.deepEqual(Object.keys(doc.versions), ["1.0.0"]);
  }).finally(registry.stop);
});
