// The Settings screen against the core: appearance and notifications saved
// at once, the tools, the jump list's scrolling, the data removal rows and
// the shared registry of the maker's apps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { driverPath, open, portlarkPath, probePath, until } from "./harness.mjs";

const probe = (env, ...args) => execFileSync(probePath(), args, { env, encoding: "utf8" }).trim();
const call = (env, command, args) =>
  JSON.parse(execFileSync(driverPath(), ["call", command, args], { env, encoding: "utf8" }));
const jobStates = (env) => call(env, "list_jobs", '{"productId":null,"limit":10}').map((j) => j.state);

async function settings(h) {
  await h.page.getByText("No products").waitFor();
  await h.page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
  const main = h.page.getByRole("main");
  await main.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  return main;
}

const tools = [
  { name: "git", path: "/usr/bin/git", version: "git version 2.39.5", used_for: "history, tags, changelog", install_hint: "brew install git" },
  { name: "gh", path: null, version: null, used_for: "GitHub releases", install_hint: "brew install gh" },
  { name: "swift", path: "/usr/bin/swift", version: null, used_for: "Swift packages", install_hint: "Install Xcode" },
  { name: "xcodebuild", path: null, version: null, used_for: "Xcode apps", install_hint: "Install Xcode from the App Store" },
];

test("sections in order, appearance and notifications saved at once, tools, guide and about", async () => {
  // Settings saved before notifications existed: absent means on.
  const h = await open({ fakes: { get_settings: { theme: "system", welcomed: 1 }, tool_statuses: tools } });
  const { page } = h;
  try {
    const main = await settings(h);
    const names = await main.locator("section[aria-label]").evaluateAll((all) => all.map((s) => `${s.getAttribute("aria-label")}#${s.id}`));
    assert.deepEqual(names, [
      "Appearance#", "Notifications#", "Agents#agents", "Tools#tools", "Signing#signing", "AI#ai",
      "Ecosystem#ecosystem", "Guide#", "About#", "Remove Portlark data#remove-data",
    ]);
    const jump = main.getByRole("navigation", { name: "Sections" });
    assert.deepEqual(await jump.getByRole("button").allInnerTexts(), ["Agents", "Tools", "Signing", "AI", "Ecosystem"]);

    const on = main.getByRole("radiogroup", { name: "Notifications" }).getByRole("radio", { name: "On" });
    assert.equal(await on.isChecked(), true);
    await main.getByRole("radiogroup", { name: "Notifications" }).getByRole("radio", { name: "Off" }).check();
    await main.getByRole("radiogroup", { name: "Appearance" }).getByRole("radio", { name: "Dark" }).check();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    // The page shows a choice at once; the store has it once its save is answered.
    const saved = await until(() => call(h.env, "get_settings", "{}"), (s) => s.theme === "dark" && s.notifications === false);
    assert.equal(saved.theme, "dark");
    assert.equal(saved.notifications, false);
    assert.equal(await on.isChecked(), false);

    const section = main.getByRole("region", { name: "Tools" });
    await section.getByText("2 of 4 found").waitFor();
    const rows = section.getByRole("list", { name: "Tools" }).getByRole("listitem");
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.nth(0).getByText("git version 2.39.5").getAttribute("title"), "/usr/bin/git");
    assert.equal(await rows.nth(1).locator("code").getAttribute("title"), "Run this in Terminal to install");
    assert.equal(await rows.nth(1).locator("code").innerText(), "brew install gh");
    assert.equal(await rows.nth(2).getByText("Found", { exact: true }).getAttribute("title"), "/usr/bin/swift");
    assert.equal(await rows.nth(3).locator("code").count(), 0);
    await rows.nth(3).getByText("Install Xcode from the App Store").waitFor();
    const before = h.calls.filter((c) => c === "tool_statuses").length;
    await section.getByRole("button", { name: "Check again" }).click();
    await page.waitForFunction(() => !document.querySelector('#tools button[aria-busy="true"]'));
    assert.equal(h.calls.filter((c) => c === "tool_statuses").length, before + 1);

    const about = main.getByRole("region", { name: "About" });
    await about.getByText("Version 0.1.0").waitFor();
    await about.getByRole("button", { name: "How it works" }).click();
    await page.getByRole("dialog", { name: "How Portlark works" }).getByRole("button", { name: "Got it" }).click();
    await about.getByRole("button", { name: "Report a Problem…" }).click();
    await page.getByRole("dialog", { name: /Report a Problem/ }).waitFor();
    await page.keyboard.press("Escape");
    await main.getByRole("region", { name: "Guide" }).getByRole("button", { name: "Show" }).click();
    await page.getByRole("region", { name: "Guide" }).and(page.locator(".guide")).waitFor();
    assert.ok(h.calls.includes("guide_reopen"));
  } finally {
    await h.close();
  }
});

test("a route or the jump list scrolls to its section and keeps it there while the page above grows, until the wheel turns", async () => {
  const h = await open({ fakes: { tool_statuses: tools, agent_statuses: [] } });
  const { page } = h;
  // How far a section's top lies from the top of the scrolled page body.
  const offset = (id) => page.evaluate((id) => {
    const section = document.getElementById(id);
    return Math.round(section.getBoundingClientRect().top - section.closest(".body").getBoundingClientRect().top);
  }, id);
  const current = (label) => page.waitForFunction((label) =>
    document.querySelector('nav[aria-label="Sections"] [aria-current="true"]')?.textContent === label, label);
  try {
    await page.setViewportSize({ width: 1000, height: 420 });
    // With no agent to open (the guide panel has read them), the palette's product action opens Settings at Agents.
    await page.getByRole("region", { name: "Guide" }).waitFor();
    mkdirSync(join(h.home, "acme"));
    writeFileSync(join(h.home, "acme", "package.json"), JSON.stringify({ name: "acme", version: "1.0.0" }));
    execFileSync(portlarkPath(), ["add", join(h.home, "acme"), "--anyway"], { env: h.env, stdio: "ignore" });
    await h.emit("library-changed", null);
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: /acme/ }).click();
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Command palette" }).getByPlaceholder("Search products and actions").fill("Connect an agent");
    await page.keyboard.press("Enter");
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
    await current("Agents");
    assert.equal(await offset("agents"), 0);

    // WebKit keeps no scroll anchor; without Chromium's, only the screen's own correction holds the section.
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    // In the page, in one go (the correction lasts a moment only): optionally a jump or a wheel turn, then
    // the Tools section grows by 300 pixels; answers where AI is then.
    const growAfter = (step) => page.evaluate(async (step) => {
      const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const body = document.getElementById("ai").closest(".body");
      if (step === "jump") [...document.querySelectorAll('nav[aria-label="Sections"] button')].find((b) => b.textContent === "AI").click();
      if (step === "wheel") body.dispatchEvent(new WheelEvent("wheel", { bubbles: true }));
      await frames();
      const filler = document.createElement("div");
      filler.style.height = "300px";
      document.getElementById("tools").append(filler);
      await frames();
      return Math.round(document.getElementById("ai").getBoundingClientRect().top - body.getBoundingClientRect().top);
    }, step);
    assert.equal(await growAfter("jump"), 0);
    await current("AI");
    assert.equal(await growAfter("wheel"), 300);
  } finally {
    await h.close();
  }
});

test("the data rows from a survey: a running download blocks the model, the questions name what goes and what stays", async () => {
  const survey = {
    agents: [{ name: "Claude Code" }, { name: "Codex" }], model_files: ["model.gguf"], model_bytes: 2_500_000_000, model_busy: true,
    keys: ["npm token", "GitHub token"], jobs: 5, running: 2,
  };
  const h = await open({ fakes: { portlark_data: survey } });
  try {
    const main = await settings(h);
    const section = main.getByRole("region", { name: "Remove Portlark data" });
    await section.getByText("Before you delete the app.").waitFor();
    const rows = section.getByRole("list", { name: "Portlark data" }).getByRole("listitem");
    await rows.first().getByText("Connected to Claude Code and Codex").waitFor();
    assert.deepEqual(await rows.allInnerTexts(), [
      "Agents\nConnected to Claude Code and Codex\nDisconnect all",
      "Built-in model\nDownloading. Stop it in AI first.\nDelete",
      "Saved keys\n2 items in the keyring\nDelete",
      "History\n5 finished jobs\nClear",
    ]);
    assert.equal(await rows.nth(1).getByRole("button", { name: "Delete" }).isDisabled(), true);

    await rows.nth(3).getByRole("button", { name: "Clear" }).click();
    const confirm = section.getByRole("group", { name: "Confirm History" });
    await confirm.getByText("Delete 5 jobs and their logs? 2 running jobs stay.").waitFor();
    await confirm.getByRole("button", { name: "Keep" }).click();
    assert.equal(await confirm.count(), 0);

    await rows.nth(2).getByRole("button", { name: "Delete" }).click();
    const keys = section.getByRole("group", { name: "Confirm Saved keys" });
    await keys.getByText("Delete these 2 items from the keyring?").waitFor();
    assert.deepEqual(await keys.getByRole("listitem").allInnerTexts(), ["npm token", "GitHub token"]);
    await keys.getByRole("button", { name: "Keep" }).click();
    assert.ok(!h.calls.includes("remove_portlark_data"));
  } finally {
    await h.close();
  }
});

test("clearing the history keeps the running job and reloads the job list", async () => {
  let holder;
  const h = await open({
    before: async (_home, env) => {
      probe(env, "jobs", "run-demo", "ok");
      probe(env, "jobs", "run-demo", "fail", "Broke.");
      holder = spawn(probePath(), ["jobs", "hold", "120"], { env, stdio: "ignore" });
      while (!jobStates(env).includes("running")) await new Promise((r) => setTimeout(r, 50));
    },
  });
  const { page } = h;
  try {
    const main = await settings(h);
    const section = main.getByRole("region", { name: "Remove Portlark data" });
    const history = section.getByRole("listitem").filter({ hasText: "History" });
    await history.getByText("2 finished jobs").waitFor();
    await history.getByRole("button", { name: "Clear" }).click();
    const confirm = section.getByRole("group", { name: "Confirm History" });
    await confirm.getByText("Delete 2 jobs and their logs? 1 running job stays.").waitFor();
    await confirm.getByRole("button", { name: "Clear" }).click();
    await page.getByRole("status").filter({ hasText: "Cleared 2 jobs." }).waitFor();
    await history.getByText("Empty", { exact: true }).waitFor();
    assert.equal(await history.getByRole("button", { name: "Clear" }).isDisabled(), true);
    assert.deepEqual(h.sent.filter((c) => c.cmd === "remove_portlark_data").map((c) => c.args), [{ part: "history" }]);
    assert.deepEqual(jobStates(h.env), ["running"]);
    const removal = h.calls.lastIndexOf("remove_portlark_data");
    assert.ok(h.calls.indexOf("list_jobs", removal) > removal);
  } finally {
    holder?.kill();
    await h.close();
  }
});

test("the shared registry: entries of other apps listed, a library product shared from its line", async () => {
  const h = await open({
    extraEnv: { TOVIKLABS_HOME: "" },
    before: (home, env) => {
      env.TOVIKLABS_HOME = join(home, "tovik");
      mkdirSync(env.TOVIKLABS_HOME);
      const entries = [{ name: "Site", root: join(home, "site"), apps: ["ramplark", "showlark"], updated: "2026-01-01T00:00:00Z" }];
      writeFileSync(join(env.TOVIKLABS_HOME, "registry.json"), JSON.stringify(entries));
      for (const name of ["acme", "kept"]) {
        const folder = join(home, name);
        mkdirSync(folder);
        writeFileSync(join(folder, "package.json"), JSON.stringify({ name, version: "1.0.0" }));
        execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
      }
      // The same folder under another name counts as shared.
      entries.push({ name: "Kept by Showlark", root: join(home, "kept"), apps: ["showlark"], updated: "2026-01-02T00:00:00Z" });
      writeFileSync(join(env.TOVIKLABS_HOME, "registry.json"), JSON.stringify(entries));
    },
  });
  const { page } = h;
  try {
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
    const section = page.getByRole("main").getByRole("region", { name: "Ecosystem" });
    await section.getByText("Shared with Ramplark and Showlark.").waitFor();
    const table = section.getByRole("table", { name: "Shared projects" });
    // The summary line can come before the table: read the headers once it is there.
    await table.getByRole("columnheader", { name: "Updated" }).waitFor();
    assert.deepEqual(await table.getByRole("columnheader").allInnerTexts(), ["Product", "Ramplark", "Showlark", "Portlark", "Updated"]);
    const site = table.getByRole("row").filter({ hasText: "Site" });
    assert.equal(await site.getByText("Site", { exact: true }).getAttribute("title"), join(h.home, "site"));
    for (const label of ["Known to Ramplark", "Known to Showlark", "Not in Portlark"]) await site.getByRole("img", { name: label }).waitFor();
    await site.getByText("Jan 1").waitFor();

    const unshared = section.getByRole("list", { name: "Not shared" }).getByRole("listitem");
    await unshared.first().waitFor();
    assert.deepEqual(await unshared.allInnerTexts(), ["acme\nNot shared\nShare"]);
    await unshared.getByRole("button", { name: "Share" }).click();
    await page.getByRole("status").filter({ hasText: "Shared with Ramplark and Showlark." }).waitFor();
    const acme = table.getByRole("row").filter({ hasText: "acme" });
    await acme.getByRole("img", { name: "Known to Portlark" }).waitFor();
    await acme.getByText("now", { exact: true }).waitFor();
    assert.equal(await section.getByRole("list", { name: "Not shared" }).count(), 0);
    assert.equal(await table.getByRole("row").count(), 4);
  } finally {
    await h.close();
  }
});
