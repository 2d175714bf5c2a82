// The Releases tab against the real core: a product with a git history, a
// version, saved releases and an approved rollback, and a loopback server
// for the health checks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { driverPath, open, portlarkPath, probePath } from "./harness.mjs";

const probe = (env, ...args) => execFileSync(probePath(), args, { env, encoding: "utf8" }).trim();
const call = (env, command, args) =>
  JSON.parse(execFileSync(driverPath(), ["call", command, args], { env, encoding: "utf8" }));
const day = (d) => `2026-12-${String(d).padStart(2, "0")}T00:00:00Z`;
const release = (version, state, created, left = []) => ({
  version, channel: "stable", created, notes: `## ${version}\n- ${version}`, artifacts: [], commit: null, tag: null,
  publishes: [], state, urls: {}, remotes: {}, left_by_hand: left,
});

// "acme": one commit, version 1.2.0 and three releases; with `mac` a macOS target, with
// `rollback` an approved request to go back to 1.1.0.
const acme = ({ mac = false, rollback = false } = {}) => (home, env) => {
  const folder = join(home, "acme");
  mkdirSync(folder);
  const git = (...args) => execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", ...args], { cwd: folder, stdio: "ignore" });
  git("init", "-q");
  writeFileSync(join(folder, "VERSION"), "1.2.0\n");
  git("add", ".");
  git("commit", "-qm", "Add the version");
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
  if (mac) execFileSync(portlarkPath(), ["target", "add", "acme", "--run", "true", "--output", "dist", "--platform", "macos"], { env, stdio: "ignore" });
  const store = join(env.PORTLARK_HOME, "products", "acme");
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, "releases.json"), JSON.stringify([
    release("1.2.0", "published", day(10)),
    release("1.1.0", "published", day(7), ["Remove the old page by hand."]),
    release("1.0.0", "superseded", day(1)),
  ]));
  if (!rollback) return;
  const plan = { title: "Roll back acme to 1.1.0", destination: "Site", irreversible: false, steps: [{ description: "Point the site at 1.1.0" }] };
  const id = probe(env, "approvals", "request", "acme", "rollback", JSON.stringify({ to: "1.1.0" }), "--plan", JSON.stringify(plan));
  probe(env, "approvals", "decide", id, "yes");
};

async function releasesTab(h) {
  const main = h.page.getByRole("main");
  await main.getByRole("button", { name: /acme/ }).click();
  await main.getByRole("tablist", { name: "Product" }).getByRole("tab", { name: "Releases" }).click();
  return main;
}

const panel = (main, name) => main.getByRole("region", { name, exact: true });

// From now on the page's calls of `cmd` fail with `text`, as the window answers them.
const failing = (page, cmd, text) =>
  page.evaluate(([c, t]) => {
    const real = window.__portlarkInvoke;
    window.__portlarkInvoke = (name, args) => (name === c ? Promise.resolve({ err: t }) : real(name, args));
  }, [cmd, text]);

test("next release: options, notes from git, preparing a draft, and what failures leave", async () => {
  const h = await open({ before: acme() });
  try {
    const main = await releasesTab(h);
    const next = panel(main, "Next release");
    await next.getByText("From 1 commit in the whole history.", { exact: true }).waitFor();
    const versions = next.getByRole("radiogroup", { name: "Version" });
    assert.deepEqual(await versions.getByRole("radio").evaluateAll((els) => els.map((e) => e.value)), ["patch", "minor", "major"]);
    await next.getByText("1.2.0 to 1.2.1", { exact: true }).waitFor();
    const notes = next.getByRole("textbox", { name: "Release notes" });
    assert.match(await notes.inputValue(), /^## 1\.2\.1 \(/);
    await next.getByText("Writes 1.2.1 into VERSION. Local draft.", { exact: true }).waitFor();

    // Unedited notes follow the version in their heading; edited ones keep theirs.
    await versions.getByRole("radio", { name: /1\.3\.0/ }).check();
    await next.getByText("1.2.0 to 1.3.0", { exact: true }).waitFor();
    assert.match(await notes.inputValue(), /^## 1\.3\.0 \(/);
    await notes.fill("## 1.3.0 (mine)\n- Hand written");
    await versions.getByRole("radio", { name: /2\.0\.0/ }).check();
    await next.getByRole("button", { name: "Prepare 2.0.0" }).waitFor();
    assert.equal(await notes.inputValue(), "## 1.3.0 (mine)\n- Hand written");

    // The beta channel offers only its own option.
    await next.getByRole("radiogroup", { name: "Channel" }).getByRole("radio", { name: "Beta" }).check();
    assert.deepEqual(await versions.getByRole("radio").evaluateAll((els) => els.map((e) => e.value)), ["beta"]);
    await next.getByRole("radiogroup", { name: "Channel" }).getByRole("radio", { name: "Stable" }).check();

    await versions.getByRole("radio", { name: /1\.2\.1/ }).check();
    await next.getByRole("button", { name: "Prepare 1.2.1" }).click();
    await h.page.getByRole("status").filter({ hasText: "Prepared 1.2.1 as a draft, 1 file updated." }).waitFor();
    await next.getByRole("button", { name: "Save notes for 1.2.1" }).waitFor();
    await next.getByText("Draft 1.2.1", { exact: true }).waitFor();
    const saved = call(h.env, "list_releases", '{"productId":"acme"}');
    assert.deepEqual([saved[0].version, saved[0].state, saved[0].notes], ["1.2.1", "draft", "## 1.3.0 (mine)\n- Hand written"]);

    // A failed change log says why in the hint line and leaves the notes.
    await failing(h.page, "changelog", "git could not read the history.");
    await next.getByRole("button", { name: "Write from git" }).click();
    await next.getByText("git could not read the history.", { exact: true }).waitFor();
    assert.equal(await notes.inputValue(), "## 1.3.0 (mine)\n- Hand written");

    // A build without one of the loading commands shows only that.
    await failing(h.page, "bump_preview", "command bump_preview not found");
    const tabs = main.getByRole("tablist", { name: "Product" });
    await tabs.getByRole("tab", { name: "Assets" }).click();
    await tabs.getByRole("tab", { name: "Releases" }).click();
    await main.getByText("Not in this build (bump_preview).", { exact: true }).waitFor();
    assert.equal(await panel(main, "Next release").count(), 0);
  } finally {
    await h.close();
  }
});

test("history: the current release, comparing, going back and an approved rollback", async () => {
  // The probe's yes holds in the window's process only when both read the key
  // that sealed it: secrets in the session's keyring, not in memory.
  const h = await open({ extraEnv: { PORTLARK_SECRETS: "" }, before: acme({ rollback: true }) });
  try {
    const main = await releasesTab(h);
    const history = panel(main, "History");
    const table = history.getByRole("table");
    await table.getByText("current", { exact: true }).waitFor();
    const rows = await table.getByRole("row").allInnerTexts();
    assert.match(rows[1], /^\s*1\.2\.0 ?current\s/);
    await table.getByText("By hand: Remove the old page by hand.", { exact: true }).waitFor();
    await table.getByText("Replaced by a newer one", { exact: true }).waitFor();
    // Go back where the command line's rollback goes: a published and a superseded release, not the current one.
    for (const [version, shown] of [["1.2.0", 0], ["1.1.0", 1], ["1.0.0", 1]]) {
      assert.equal(await table.getByRole("button", { name: `Go back to ${version}` }).count(), shown, version);
    }

    // A third tick keeps the last ticked one and the new one.
    await history.getByText("Pick two to compare", { exact: true }).waitFor();
    for (const v of ["1.2.0", "1.1.0", "1.0.0"]) await table.getByRole("checkbox", { name: `Compare ${v}` }).click();
    assert.deepEqual(
      await table.getByRole("checkbox").evaluateAll((els) => els.map((e) => e.checked)),
      [false, true, true],
    );
    await history.getByText("1.1.0 and 1.0.0", { exact: true }).waitFor();
    await history.getByRole("button", { name: "Compare", exact: true }).click();
    // The core answers the older release first.
    const compared = h.page.getByRole("dialog", { name: "1.0.0 and 1.1.0" });
    await compared.getByText("A minor release, 6 days apart. Files same size, notes changed.", { exact: true }).waitFor();
    await compared.getByText("Neither release has files.", { exact: true }).waitFor();
    await h.page.keyboard.press("Escape");

    // Without destinations the rollback plan has no steps and cannot be sent.
    await table.getByRole("button", { name: "Go back to 1.1.0" }).click();
    const back = h.page.getByRole("dialog", { name: "Go back to 1.1.0" });
    await back.getByText("There is nothing to run for this rollback.", { exact: true }).waitFor();
    // Nothing runs, so nothing says it runs after approval.
    assert.equal(await back.getByText("Runs only after approval.").count(), 0);
    assert.equal(await back.getByRole("button", { name: "Ask for approval" }).isDisabled(), true);
    await back.getByRole("button", { name: "Cancel" }).click();

    await history.getByText("Roll back acme to 1.1.0: approved.", { exact: true }).waitFor();
    await history.getByRole("button", { name: "Run rollback" }).click();
    await h.page.getByRole("status").filter({ hasText: "Roll back acme to 1.1.0: running." }).waitFor();
    await history.getByText("Roll back acme to 1.1.0: approved.", { exact: true }).waitFor({ state: "detached" });
  } finally {
    await h.close();
  }
});

test("update feeds and health checks", async () => {
  const server = createServer((req, res) => {
    if (req.url === "/old") res.writeHead(302, { Location: "/gone" }).end();
    else if (req.url === "/ok") res.writeHead(200, { "Content-Length": "2" }).end("ok");
    else res.writeHead(404, { "Content-Length": "0" }).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const h = await open({ before: acme({ mac: true }) });
  try {
    const main = await releasesTab(h);
    const feeds = panel(main, "Update feeds");
    await feeds.getByRole("heading", { name: "Sparkle key (SUPublicEDKey)" }).waitFor();
    assert.equal(await feeds.getByRole("heading", { name: /Tauri/ }).count(), 0);
    await feeds.getByText("Makes the key pair the first time. The private key stays in the keyring.").waitFor();
    await feeds.getByRole("button", { name: "Public key" }).click();
    const key = feeds.getByRole("region", { name: "Sparkle public key" });
    assert.match(await key.innerText(), /^[A-Za-z0-9+/]{43}=$/);
    assert.equal(await feeds.getByRole("button", { name: "Public key" }).count(), 0);

    assert.deepEqual(await feeds.getByLabel("Feed").locator("option").allInnerTexts(), ["Sparkle"]);
    assert.equal(await feeds.getByLabel("Release").inputValue(), "1.2.0");
    await feeds.getByText("Writes appcast.xml", { exact: true }).waitFor();
    await feeds.getByRole("button", { name: "Write feed" }).click();
    await feeds.getByRole("alert").filter({ hasText: /^Give the web address where the files will be/ }).waitFor();

    const health = panel(main, "Health");
    await health.getByText("No checks yet.", { exact: true }).waitFor();
    const check = health.getByRole("button", { name: "Check" });
    assert.equal(await check.isDisabled(), true);
    await health.getByLabel("Address").fill(`  ${base}/ok `);
    await check.click();
    await health.getByText("Reachable", { exact: true }).waitFor();
    await health.getByLabel("Address").fill(`${base}/old`);
    await check.click();
    const list = health.getByRole("list", { name: "Health checks" });
    await list.getByText("Not reachable", { exact: true }).waitFor();
    const items = await list.getByRole("listitem").allInnerTexts();
    assert.equal(items.length, 2);
    assert.match(items[0], new RegExp(`Not reachable ${base}/old\\n404 in \\d+ ms, ends at ${base}/gone`));
    assert.match(items[1], new RegExp(`Reachable ${base}/ok\\n200 in \\d+ ms\\n`));
  } finally {
    await h.close();
    server.close();
  }
});

test("a Tauri product whose project key differs imports the updater key", async () => {
  const product = { id: "tau", name: "tau", root: "/tmp/tau", source: { kind: "local" }, stacks: ["tauri"], targets: [], version: "1.0.0" };
  const h = await open({
    fakes: {
      list_products: [product],
      bump_preview: { current: "1.0.0", source: "product", options: [{ id: "patch", bump: "patch", channel: "stable", version: "1.0.1" }] },
      list_releases: [],
      health_history: [],
      changelog: { markdown: "## 1.0.1 (2026-12-18)\n- x", from: "v1.0.0", count: 1, suggested: null },
      prepare_release: { files: ["/tmp/tau/src-tauri/tauri.conf.json"] },
      tauri_key_status: { state: "differs", message: "The key in tauri.conf.json is not the one Portlark keeps." },
      dialog_open: "/keys/tau.key",
      import_tauri_key: { state: "matches", message: null },
    },
  });
  try {
    const main = h.page.getByRole("main");
    await main.getByRole("button", { name: /tau/ }).click();
    await main.getByRole("tablist", { name: "Product" }).getByRole("tab", { name: "Releases" }).click();
    const feeds = panel(main, "Update feeds");
    await feeds.getByRole("heading", { name: "Tauri updater key (pubkey)" }).waitFor();
    assert.equal(await feeds.getByRole("heading", { name: /Sparkle/ }).count(), 0);
    await feeds.getByRole("alert").filter({ hasText: "The key in tauri.conf.json is not the one Portlark keeps." }).waitFor();
    assert.equal(await feeds.getByRole("button", { name: "Public key" }).count(), 0);
    await feeds.getByText("Prepare a release first.", { exact: true }).waitFor();
    assert.equal(await feeds.getByLabel("Release").isDisabled(), true);
    assert.deepEqual(await feeds.getByLabel("Feed").locator("option").allInnerTexts(), ["Tauri"]);

    await feeds.getByRole("button", { name: "Import key" }).click();
    const importing = feeds.getByRole("button", { name: "Import", exact: true });
    assert.equal(await importing.isDisabled(), true);
    await feeds.getByRole("button", { name: "Choose key file" }).click();
    await feeds.getByRole("button", { name: "tau.key" }).waitFor();
    await feeds.getByLabel("Key password").fill("s3cret");
    await importing.click();
    await h.page.getByRole("status").filter({ hasText: "Updater key imported." }).waitFor();
    const sent = h.sent.find((s) => s.cmd === "import_tauri_key");
    assert.deepEqual(sent.args, { productId: "tau", path: "/keys/tau.key", password: "s3cret" });
    // The matching key offers its public half; the form and the typed password are gone.
    await feeds.getByRole("button", { name: "Public key" }).waitFor();
    assert.equal(await feeds.getByLabel("Key password").count(), 0);
    assert.equal(await feeds.getByRole("alert").count(), 0);
  } finally {
    await h.close();
  }
});
