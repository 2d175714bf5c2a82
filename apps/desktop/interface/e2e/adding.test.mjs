// Adding products in the window: dropped paths, the add dialog's three ways,
// the removal dialog, the small Help dialogs and the guide panel (its file faked).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, pasteInto, portlarkPath } from "./harness.mjs";

function project(home, name) {
  const dir = join(home, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), JSON.stringify({ name, version: "1.0.0" }));
  return dir;
}

// Counts every "Adding product." toast that appears, however briefly.
async function countAddingToasts(page) {
  await page.evaluate(() => {
    window.__adding = 0;
    new MutationObserver((changes) => {
      for (const c of changes) {
        for (const n of c.addedNodes) if (n.textContent?.includes("Adding product.")) window.__adding += 1;
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  return () => page.evaluate(() => window.__adding);
}

test("a report file dropped after leaving the Overview is offered for adding, not imported into the product", async () => {
  const before = (home, env) => {
    execFileSync(portlarkPath(), ["add", project(home, "acme"), "--anyway"], { env, stdio: "ignore" });
    // Ramplark on this machine: off a Mac its report is taken in only where it runs.
    mkdirSync(join(home, ".local", "share", "applications"), { recursive: true });
    writeFileSync(join(home, ".local", "share", "applications", "ramplark.desktop"), "[Desktop Entry]\nName=Ramplark\nExec=true\nType=Application\n");
  };
  const h = await open({ before });
  const { page } = h;
  try {
    const main = page.getByRole("main");
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "acme" }).click();
    await main.getByRole("heading", { name: "Ramplark report" }).waitFor();
    await h.emit("drag", { phase: "enter" });
    await page.getByText("Import Ramplark report").waitFor();
    await h.emit("drag", { phase: "leave" });

    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
    await main.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
    writeFileSync(join(h.home, "audit.json"), "{}");
    await h.emit("drag", { phase: "enter" });
    await page.getByText("Drop to add").waitFor();
    await h.emit("drag", { phase: "drop", paths: [join(h.home, "audit.json")] });
    await page.getByRole("dialog", { name: "Add a folder" }).waitFor();
    assert.equal(h.calls.includes("ramplark_import"), false);
  } finally {
    await h.close();
  }
});

test("dropped paths: one opens the dialog on its way, several are added without it", async () => {
  const h = await open();
  const { page } = h;
  try {
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Library" }).waitFor();
    writeFileSync(join(h.home, "App.dmg"), "not really a disk image");
    await h.emit("drag", { phase: "drop", paths: [join(h.home, "App.dmg")] });
    const dialog = page.getByRole("dialog", { name: "Add a build" });
    await dialog.getByRole("button", { name: "Change file" }).waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await dialog.count(), 0);

    await h.emit("drag", { phase: "drop", paths: [join(h.home, "Thing.app/")] });
    await page.getByRole("dialog", { name: "Add a build" }).waitFor();
    await page.keyboard.press("Escape");

    const seen = await countAddingToasts(page);
    const dirs = ["alpha", "beta", "gamma"].map((n) => project(h.home, n));
    await h.emit("drag", { phase: "drop", paths: dirs });
    await main.getByText("3 products", { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.equal(h.calls.filter((c) => c === "import_product").length, 3);
    // An import that has already ended when its answer comes shows no toast
    // (the state's unit tests count one per running import with a scripted
    // core); each toast shown goes once its product is added.
    assert.ok((await seen()) <= 3);
    await page.waitForFunction(
      () => ![...document.querySelectorAll(".toast .text")].some((n) => n.textContent === "Adding product."),
    );
  } finally {
    await h.close();
  }
});

test("a folder added through the dialog, then removed with its seven releases named", async () => {
  const versions = ["1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6"].map((version) => ({ version }));
  const h = await open({ fakes: { list_releases: versions, sample_copy_to_remove: false } });
  const { page } = h;
  try {
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Library" }).waitFor();
    const dir = project(h.home, "acme");
    await h.emit("drag", { phase: "drop", paths: [dir] });
    const dialog = page.getByRole("dialog", { name: "Add a folder" });
    await dialog.getByText("Found", { exact: true }).waitFor();
    // Nothing to build in it: added without a command, or with the command form afterwards.
    await dialog.getByText("Nothing to build was found. Add it, then enter the command you use.").waitFor();
    await dialog.getByRole("button", { name: "Add and set a build command" }).waitFor();
    await dialog.getByRole("button", { name: "Add without a command" }).click();
    await dialog.waitFor({ state: "detached" });
    // Added, it opens: the person goes on with the product, not with the list.
    await main.getByRole("heading", { name: "acme", level: 1 }).waitFor({ timeout: 10000 });
    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Library" }).click();
    const card = main.getByRole("button", { name: /acme/ });
    await card.waitFor({ timeout: 10000 });

    await card.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Remove" }).click();
    const ask = page.getByRole("dialog", { name: "Remove acme?" });
    await ask.getByText(/^The 7 saved releases/).waitFor();
    assert.deepEqual(await ask.locator("p").allInnerTexts(), [
      "Its history, waiting requests and environment keys go too.",
      "The 7 saved releases go too: v1.0, v1.1, v1.2, v1.3, v1.4 and 2 more.",
      "Files on disk stay.",
    ]);
    await ask.getByRole("button", { name: "Keep" }).click();
    assert.equal(await ask.count(), 0);
    await card.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Remove acme?" }).getByRole("button", { name: "Remove" }).click();
    await page.getByText("Removed acme. Files on disk stay.").waitFor();
    await main.getByText("No products", { exact: true }).waitFor();
  } finally {
    await h.close();
  }
});

test("the GitHub way: the address error after leaving the field, and the readiness note", async () => {
  const tools = [
    { name: "git", path: "/usr/bin/git", version: "2.39", install_hint: "xcode-select --install", used_for: "" },
    { name: "gh", path: null, version: null, install_hint: "brew install gh", used_for: "" },
  ];
  const h = await open({ fakes: { tool_statuses: tools, tool_logins: [] } });
  const { page } = h;
  try {
    await page.getByRole("main").getByRole("button", { name: "from GitHub" }).click();
    const dialog = page.getByRole("dialog", { name: "Add from GitHub" });
    const field = dialog.getByRole("textbox", { name: "Repository" });
    // Off a Mac no distribution's command is named.
    await dialog.getByText("Public repos only. For private ones, install GitHub's gh with your system's software installer and sign in with gh auth login.").waitFor();
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    await field.pressSequentially("owner/..");
    const error = dialog.getByRole("alert");
    assert.equal(await error.count(), 0);
    const add = dialog.getByRole("button", { name: "Add repository" });
    assert.equal(await add.isDisabled(), true);
    // Tab passes over the closed "More options" content to its summary.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "More options");
    await error.filter({ hasText: "owner/repo" }).waitFor();
    await field.fill("owner/repo.git");
    assert.equal(await error.count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Add repo" }).isEnabled(), true);
    await dialog.getByText("More options").click();
    assert.equal(await dialog.getByRole("textbox", { name: "Branch" }).getAttribute("placeholder"), "Default branch");
  } finally {
    await h.close();
  }
});

test("the Help dialogs", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByRole("main").getByRole("heading", { name: "Library" }).waitFor();
    await h.emit("menu", { id: "help_how" });
    const how = page.getByRole("dialog", { name: "How Portlark works" });
    assert.deepEqual(await how.locator("h3").allInnerTexts(), ["Add", "Build and package", "Publish", "Or ask your agent"]);
    await how.getByRole("button", { name: "Got it" }).click();
    assert.equal(await how.count(), 0);
    await h.emit("menu", { id: "help_notices" });
    const notices = page.getByRole("dialog", { name: "Open-Source Licences" });
    const text = notices.getByLabel("Open-Source Licences");
    await text.waitFor();
    assert.match(await text.innerText(), /\S[\s\S]*\n\n[\s\S]*\S/);
  } finally {
    await h.close();
  }
});

test("the guide panel from a guide file: connecting finds no agent, Continue moves on", async () => {
  const file = { state: "active", agent: null, agents: [], audit: "todo", demo: "todo", package: "todo", ramplark: true, showlark: false };
  const h = await open({
    fakes: { guide_open: file, agent_statuses: [], guide_update: { ...file, agent: "skipped" } },
  });
  const { page } = h;
  try {
    const panel = page.getByRole("region", { name: "Guide" });
    await panel.getByRole("heading", { name: "Connect your agent" }).waitFor();
    // Ramplark is here, Showlark is not: off a Mac its step is left out.
    await panel.getByText("1 of 3", { exact: true }).waitFor();
    await panel.getByRole("button", { name: "Connect Agent…" }).click();
    await panel.getByText("No agent found. The sample works without one.").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Skip", exact: true }).count(), 0);
    await panel.getByRole("button", { name: "Continue" }).click();
    await panel.getByRole("heading", { name: "Check the sample" }).waitFor();
    await panel.getByRole("button", { name: "Open Ramplark" }).waitFor();
    assert.equal(await panel.locator("[aria-live]").innerText(), "Guide, step 2 of 3: Check the sample");
  } finally {
    await h.close();
  }
});

test("Set up with AI shows beside Choose folder once a launchable agent is read", async () => {
  const agents = [{ id: "codex", name: "Codex", state: "connected", installed: true, launch: "terminal" }];
  const h = await open({ fakes: { agent_statuses: agents } });
  const { page } = h;
  try {
    const button = page.getByRole("main").getByRole("button", { name: "Set up with AI" });
    await button.waitFor();
    assert.equal(await button.getAttribute("title"), "Choose the task and options, then start");
  } finally {
    await h.close();
  }
});

test("a line break pasted into Branch is refused at the field, naming it, and the branch typed stays", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByRole("main").getByRole("button", { name: "from GitHub" }).click();
    const dialog = page.getByRole("dialog", { name: "Add from GitHub" });
    await dialog.getByText("More options").click();
    const branch = dialog.getByRole("textbox", { name: "Branch" });
    await branch.fill("main");
    await pasteInto(branch, "release\nrm -rf ~");
    await dialog.getByText("Branch is one line: take out the line break or other control character. Nothing was pasted.").waitFor();
    assert.equal(await branch.inputValue(), "main");
  } finally {
    await h.close();
  }
});
