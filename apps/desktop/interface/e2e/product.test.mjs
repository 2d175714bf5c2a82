// The product screen against the real core: its header and tabs, the
// Overview's next step (the main button under a resting pointer too), readiness
// and Ship dialog, the Build tab, and an npm destination saved with something missing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { coreCall, open, pasteInto, portlarkPath, probePath } from "./harness.mjs";

const probe = (env, ...args) => execFileSync(probePath(), args, { env, encoding: "utf8" }).trim();

// A folder with a package.json whose build script the core picks up, added from the command line.
function addAcme(home, env, version = "1.0.0") {
  const folder = join(home, "acme");
  mkdirSync(folder);
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "acme", ...(version ? { version } : {}), scripts: { build: "vite build" } }));
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
}

async function openAcme(page, tab = "Overview") {
  const main = page.getByRole("main");
  await main.getByRole("button", { name: /^acme / }).click();
  await main.getByRole("heading", { name: "acme", exact: true }).waitFor();
  if (tab !== "Overview") await main.getByRole("tab", { name: tab }).click();
  return main;
}

test("the header, tabs, next step, readiness and Ship, then the product is removed elsewhere", async () => {
  const job = { id: "ship-1", product_id: "acme", kind: "release", title: "Ship acme 1.0.0", state: "queued", created: "2026-01-01T00:00:00Z" };
  const h = await open({ fakes: { run_scenario: job }, before: (home, env) => addAcme(home, env) });
  const { page } = h;
  try {
    const main = await openAcme(page);
    await main.getByText("v1.0.0 · Custom build", { exact: true }).waitFor();

    const tabs = main.getByRole("tablist", { name: "Product" });
    assert.deepEqual(await tabs.getByRole("tab").allInnerTexts(), ["Overview", "Build", "Package", "Publish", "Releases", "Assets"]);
    await tabs.getByRole("tab", { name: "Overview" }).press("ArrowLeft");
    await tabs.getByRole("tab", { name: "Assets", selected: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Assets");
    await tabs.getByRole("tab", { name: "Assets" }).press("ArrowRight");
    await tabs.getByRole("tab", { name: "Overview", selected: true }).waitFor();

    const next = main.getByRole("region", { name: "Next step" });
    await next.getByRole("heading", { name: "Build it" }).waitFor();
    await next.getByText("Uses your own build tools.").waitFor();
    await next.getByRole("button", { name: "Build now" }).waitFor();

    // The core's checks for a fresh project: nothing built, no destination yet (with a suggestion).
    await main.getByText("2 things need a look", { exact: true }).waitFor();
    const checks = main.getByRole("list", { name: "Checks" });
    await checks.getByRole("button", { name: "Fix Build" }).waitFor();
    await checks.getByRole("button", { name: "Add", exact: true }).waitFor();
    assert.equal(await checks.getByText("Tools", { exact: true }).count(), 0);
    await main.getByRole("button", { name: /^Ready: Tools, / }).click();
    await checks.getByText("Tools", { exact: true }).waitFor();
    await main.getByRole("button", { name: "Hide ready" }).waitFor();

    const about = main.getByRole("region", { name: "About" });
    await about.getByText("Local folder", { exact: true }).waitFor();
    await about.getByText("Setup", { exact: true }).waitFor();
    await main.getByText("No runs yet.").waitFor();

    await main.getByRole("button", { name: "Ship 1.0.0" }).click();
    const dialog = page.getByRole("dialog", { name: "Ship acme 1.0.0" });
    await dialog.getByText("Runs in order. Stops at the first failure.").waitFor();
    assert.deepEqual(await dialog.getByRole("listitem").allInnerTexts(), ["Build Custom build", "Write the changelog"]);
    await dialog.getByRole("button", { name: "Start shipping" }).click();
    await page.getByRole("status").filter({ hasText: "Shipping acme 1.0.0. Irreversible steps wait for you." }).waitFor();
    assert.deepEqual(h.sent.find((s) => s.cmd === "run_scenario").args, { productId: "acme", version: "1.0.0", channel: null });
    await next.getByRole("heading", { name: "Shipping now" }).waitFor();

    probe(h.env, "store", "remove-product", "acme");
    await h.emit("library-changed", null);
    await main.getByRole("heading", { name: "Not found" }).waitFor();
    await main.getByText("No longer in the library.").waitFor();
    await main.getByRole("button", { name: "Back to Library" }).click();
    await main.getByText("No products").waitFor();
  } finally {
    await h.close();
  }
});

test("a waiting request, a blocking check without a place, and no version", async () => {
  const plan = { title: "Publish acme: beta", destination: "npm", irreversible: true, steps: [{ description: "Upload the files" }] };
  const readiness = [
    { id: "tools", title: "Tools", state: "ready", detail: "All installed.", action: null },
    { id: "mystery", title: "Mystery", state: "blocked", detail: null, action: null },
  ];
  const h = await open({
    fakes: { readiness },
    extraEnv: { PORTLARK_SECRETS: "file" },
    before: (home, env) => {
      addAcme(home, env, null);
      probe(env, "approvals", "request", "acme", "publish", "{}", "--plan", JSON.stringify(plan));
    },
  });
  const { page } = h;
  try {
    const main = await openAcme(page);
    await main.getByText("No version · Custom build", { exact: true }).waitFor();

    const next = main.getByRole("region", { name: "Next step" });
    await next.getByRole("heading", { name: "Approve request" }).waitFor();
    await next.getByText("Publish beta. Cannot be undone.").waitFor();
    // One request: the banner above the tabs leaves it to the Overview.
    assert.equal(await main.getByRole("region", { name: "Waiting for your approval" }).count(), 0);
    // A double click on Review plan leaves the plan open: Hide plan takes no press at once.
    await next.getByRole("button", { name: "Review plan" }).dblclick();
    await next.getByText("Upload the files").waitFor();
    await next.getByRole("button", { name: "Hide plan" }).waitFor();
    await page.waitForTimeout(100);
    assert.equal(await next.getByText("Upload the files").count(), 1);
    await next.getByRole("button", { name: "Approve" }).waitFor();

    await main.getByText("1 thing blocks shipping", { exact: true }).waitFor();
    await main.getByText("Mystery blocks shipping.", { exact: true }).waitFor();
    const fix = main.getByRole("button", { name: "Fix: Mystery" });
    assert.equal(await fix.isDisabled(), true);
    assert.equal(await fix.locator("svg").count(), 0);
    assert.equal(await main.getByRole("button", { name: "Fix Mystery" }).count(), 0);
    await main.getByRole("button", { name: "Ready: Tools" }).waitFor();

    await main.getByRole("tab", { name: "Build" }).click();
    await main.getByRole("region", { name: "Waiting for your approval" }).getByText("Publish beta").waitFor();
  } finally {
    await h.close();
  }
});

test("the Build tab: rows, a target for another system, the switch, the editor, the dialog and a failed build", async () => {
  const diagnostics = [
    { severity: "error", title: "Type error", tool: "tsc", file: "src/main.ts", line: 4, message: "x is not a number", hint: null },
    { severity: "warning", title: "Unused import", tool: "tsc", file: "src/util.ts", line: null, message: "Unused import", hint: "Remove it." },
  ];
  const h = await open({
    fakes: { explain_failure: { text: "**Because** the types disagree.", fallback: false, note: null } },
    before: (home, env) => {
      addAcme(home, env);
      const form = (name, run) => ({ run, outputs: ["out"], name, folder: null, platform: null });
      coreCall(env, "save_new_build_target", { productId: "acme", form: form("Site", "make site") });
      const product = coreCall(env, "save_new_build_target", { productId: "acme", form: form("Win", "make win") });
      product.targets.find((t) => t.name === "Win").requires = ["host:windows"];
      writeFileSync(join(home, "acme.json"), JSON.stringify(product));
      probe(env, "store", "save-product", join(home, "acme.json"));
    },
  });
  const { page } = h;
  try {
    const main = await openAcme(page, "Build");
    const targets = main.getByRole("list", { name: "Targets" });
    const row = (name) => targets.getByRole("listitem").filter({ has: page.getByRole("button", { name: new RegExp(`^${name}`) }) });
    await row("Win").getByText("Needs Windows. This Linux machine cannot build it.").waitFor();
    assert.equal(await main.getByRole("switch", { name: "Include Win in builds and releases" }).count(), 0);

    const site = main.getByRole("switch", { name: "Include Site in builds and releases" });
    await site.click();
    await row("Site").getByText("Turned off. Turn it on to build it.").waitFor();
    assert.equal(await site.isChecked(), false);
    assert.equal(await page.getByRole("status").filter({ hasText: "Only one macOS build" }).count(), 0);
    assert.equal(await row("Site").getByRole("button", { name: "Build", exact: true }).isDisabled(), true);

    // The inline editor of a detected target: shell syntax is refused, nothing is sent.
    await main.getByRole("button", { name: "More for Custom build" }).click();
    await page.getByRole("menuitem", { name: "Edit commands" }).click();
    const editor = main.getByRole("textbox", { name: "Build commands, one per line" });
    assert.equal(await editor.inputValue(), "npm run build");
    await editor.fill("npm run build | tee log");
    await main.getByRole("button", { name: "Save", exact: true }).click();
    await main.getByRole("alert").filter({ hasText: "Line 1 uses shell syntax (pipes, &&, $). Use one command per line." }).waitFor();
    assert.equal(h.calls.includes("save_build_commands"), false);
    await editor.fill("npm ci\nnpm run build");
    await main.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Build commands saved." }).waitFor();
    await row("Custom build").getByText("$ npm ci", { exact: true }).waitFor();

    // Changing an own command sends no platform; a blank command is refused first.
    await main.getByRole("button", { name: "More for Site" }).click();
    await page.getByRole("menuitem", { name: "Change command" }).click();
    const dialog = page.getByRole("dialog", { name: "Change the build command" });
    const command = dialog.getByRole("textbox", { name: "Command" });
    assert.equal(await command.inputValue(), "make site");
    // Two lines pasted into a one-line field are refused there, not joined behind the person's back.
    for (const label of ["Command", "Name", "Run in folder"]) {
      const field = dialog.getByRole("textbox", { name: label, exact: true });
      const before = await field.inputValue();
      await pasteInto(field, "make site\nrm -rf ~");
      await dialog.getByText(`${label} is one line: take out the line break or other control character. Nothing was pasted.`).waitFor();
      assert.equal(await field.inputValue(), before);
    }
    await command.fill(" ");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("alert").filter({ hasText: "Write the command that builds it, for example make dist." }).waitFor();
    await command.fill("make site-dist");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.getByRole("status").filter({ hasText: "Command saved." }).waitFor();
    const saved = h.sent.find((s) => s.cmd === "save_build_target").args;
    assert.deepEqual(saved.form, { run: "make site-dist", outputs: ["out"], name: "Site", folder: null, platform: null });
    await row("Site").getByText("$ make site-dist", { exact: true }).waitFor();

    // A failed build of the detected target with its problems and a fix task.
    const failed = {
      id: "b-1", product_id: "acme", kind: "build", title: "Build acme (Custom build)", state: "failed", error: "Build failed: Type error",
      created: "2026-01-01T00:00:00Z", started: "2026-01-01T00:00:01Z", finished: "2026-01-01T00:00:09Z",
      data: { target: "custom", target_id: "custom", diagnostics, task: "Fix the type error in src/main.ts." },
    };
    await h.emit("job-event", { type: "state", job: failed });
    await targets.getByRole("button", { name: /^Custom build/ }).click();
    const wrong = main.getByRole("region", { name: "What went wrong" });
    await wrong.getByRole("heading", { name: "1 error, 1 warning" }).waitFor();
    await wrong.getByText("src/main.ts:4").waitFor();
    await wrong.getByText("x is not a number").waitFor();
    await wrong.getByRole("button", { name: "Copy task" }).waitFor();
    await wrong.getByRole("button", { name: "Explain" }).click();
    await wrong.getByLabel("Explanation").filter({ hasText: "Because the types disagree." }).waitFor();
    assert.deepEqual(h.sent.find((s) => s.cmd === "explain_failure").args, { jobId: "b-1" });

    await targets.getByRole("button", { name: /^Site/ }).click();
    await main.getByText("No build yet.").waitFor();
    assert.equal(await main.getByRole("region", { name: "What went wrong" }).count(), 0);
  } finally {
    await h.close();
  }
});

test("a folder that is gone: Locate in the Overview, the Build tab and the waiting build request, then found again", async () => {
  const elsewhere = mkdtempSync(join(tmpdir(), "portlark-e2e-moved-"));
  const moved = join(elsewhere, "acme");
  const plan = { title: "Run the build command of acme (Custom build): vite build", destination: "", irreversible: false, steps: [{ description: "Run vite build" }] };
  const h = await open({
    extraEnv: { PORTLARK_BRIDGE_PICK: JSON.stringify(moved), PORTLARK_SECRETS: "file" },
    before: (home, env) => {
      addAcme(home, env);
      probe(env, "approvals", "request", "acme", "build", "{}", "--plan", JSON.stringify(plan));
      renameSync(join(home, "acme"), moved);
    },
  });
  const { page } = h;
  try {
    const main = await openAcme(page);
    // The request could not run: finding the folder comes first.
    const next = main.getByRole("region", { name: "Next step" });
    await next.getByRole("heading", { name: "Folder not found" }).waitFor();
    await next.getByRole("button", { name: "Locate folder" }).waitFor();
    assert.equal(await next.getByRole("button", { name: "Review plan" }).count(), 0);

    await main.getByRole("tab", { name: "Build" }).click();
    const targets = main.getByRole("list", { name: "Targets" });
    await targets.getByRole("button", { name: "Locate folder" }).waitFor();
    assert.equal(await targets.getByRole("button", { name: "Build", exact: true }).count(), 0);
    const request = main.getByRole("region", { name: "Waiting for your approval" });
    await request.getByRole("button", { name: "Review plan" }).click();
    await request.getByText("Folder not found. Locate it, then approve.").waitFor();
    assert.equal(await request.getByRole("button", { name: "Approve" }).count(), 0);

    // Found again (the picker answers the new place): Build and Approve are back.
    await request.getByRole("button", { name: "Locate folder" }).click();
    await page.getByRole("status").filter({ hasText: "Found the folder again." }).waitFor();
    await targets.getByRole("button", { name: "Build", exact: true }).waitFor();
    await request.getByRole("button", { name: "Approve" }).waitFor();
    assert.equal(coreCall(h.env, "list_products", {})[0].root, moved);
    assert.equal(h.calls.includes("decide_approval"), false);
  } finally {
    await h.close();
    rmSync(elsewhere, { recursive: true, force: true });
  }
});

// acme built, then moved to `moved`, its built files going with it or not.
const builtAndMoved = (moved, withFiles) => (home, env) => {
  addAcme(home, env);
  const made = join(home, "acme", "dist", "index.html");
  mkdirSync(join(home, "acme", "dist"));
  writeFileSync(made, "<p>acme</p>");
  const target = coreCall(env, "list_products", {})[0].targets[0].id;
  probe(env, "jobs", "record-build", "acme", target, "succeeded", JSON.stringify([{ path: made, kind: "file", platform: "web", size: 11 }]));
  renameSync(join(home, "acme"), moved);
  if (!withFiles) rmSync(join(moved, "dist"), { recursive: true });
};

test("a built folder found again with its built files: the build counts where they went", async () => {
  const elsewhere = mkdtempSync(join(tmpdir(), "portlark-e2e-moved-"));
  const moved = join(elsewhere, "acme");
  const h = await open({ extraEnv: { PORTLARK_BRIDGE_PICK: JSON.stringify(moved) }, before: builtAndMoved(moved, true) });
  const { page } = h;
  try {
    const main = await openAcme(page);
    const line = main.getByRole("list", { name: "Release line" }).getByRole("listitem");
    assert.equal(await line.nth(1).getAttribute("aria-label"), "Built: not yet");
    await main.getByRole("region", { name: "Next step" }).getByRole("button", { name: "Locate folder" }).click();
    await page.getByRole("status").filter({ hasText: "Found the folder again." }).waitFor();
    await main.locator(`[aria-label^="Built: "]:not([aria-label="Built: not yet"])`).waitFor();
    assert.equal(await main.getByText("The built files are gone.", { exact: true }).count(), 0);
  } finally {
    await h.close();
    rmSync(elsewhere, { recursive: true, force: true });
  }
});

test("a built folder moved without its built files and found again: they are gone at the recorded place, and every part of the window says so", async () => {
  const elsewhere = mkdtempSync(join(tmpdir(), "portlark-e2e-moved-"));
  const moved = join(elsewhere, "acme");
  const h = await open({ extraEnv: { PORTLARK_BRIDGE_PICK: JSON.stringify(moved) }, before: builtAndMoved(moved, false) });
  const { page } = h;
  const knots = (where) =>
    where.getByRole("list", { name: "Release line" }).getByRole("listitem").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  try {
    const main = await openAcme(page);
    const next = main.getByRole("region", { name: "Next step" });
    await next.getByRole("button", { name: "Locate folder" }).click();
    await page.getByRole("status").filter({ hasText: "Found the folder again." }).waitFor();

    await next.getByRole("heading", { name: "Build it again" }).waitFor();
    await next.getByText("The built files are gone.", { exact: true }).waitFor();
    await main.getByRole("list", { name: "Checks" }).getByText(/^(\S+: )?The built files are gone\. Build it again$/).waitFor();
    assert.deepEqual((await knots(main)).slice(1, 3), ["Built: not yet", "Packaged: not yet"]);

    await page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Library", exact: true }).click();
    const card = main.getByRole("button", { name: /^acme / });
    await card.getByText("The built files are gone", { exact: true }).waitFor();
    assert.deepEqual((await knots(card)).slice(1, 3), ["Built: not yet", "Packaged: not yet"]);
  } finally {
    await h.close();
    rmSync(elsewhere, { recursive: true, force: true });
  }
});

test("the Overview calls out only what a release record says went out", async () => {
  // Jobs of 1.0.0, as the core records their version.
  const done = (kind, at) => ({ id: `${kind}-1`, product_id: "acme", kind, title: `${kind} acme`, state: "succeeded", created: at, finished: at, data: { version: "1.0.0" } });
  const jobs = [done("publish", "2026-01-02T00:00:00Z"), done("build", "2026-01-01T00:00:00Z")];
  const out = { version: "1.0.0", channel: "stable", state: "published", publishes: ["publish-1"], created: "2026-01-02T00:00:00Z" };
  const draft = { version: "1.0.1-beta.1", channel: "beta", state: "draft", publishes: [], created: "2026-01-03T00:00:00Z" };
  const withDestination = (version) => (home, env) => {
    addAcme(home, env, version);
    coreCall(env, "save_destination", {
      productId: "acme", index: null, config: { kind: "this-mac", label: "This computer (test)", channel: "stable", environment: "", settings: {} },
    });
  };
  for (const [version, releases, heading, text] of [
    ["1.0.0", [out], "Shipped", "Version 1.0.0 is out."],
    ["1.0.1-beta.1", [draft, out], "Build 1.0.1-beta.1", "Version 1.0.0 is out. 1.0.1-beta.1 is not built yet."],
  ]) {
    const h = await open({ fakes: { list_jobs: jobs, list_releases: releases, readiness: [] }, before: withDestination(version) });
    try {
      const main = await openAcme(h.page);
      const next = main.getByRole("region", { name: "Next step" });
      await next.getByRole("heading", { name: heading, exact: true }).waitFor();
      await next.getByText(text, { exact: true }).waitFor();
      assert.doesNotMatch(await next.innerText(), /1\.0\.1-beta\.1 is out/);
    } finally {
      await h.close();
    }
  }
});

const build = (id, state) => ({
  id, product_id: "acme", kind: "build", title: "Build acme", state, created: "2026-01-01T00:00:00Z",
  data: { version: "1.0.0", target_id: "npm-build", target: "npm-build" },
});

test("the main button keeps the step a resting pointer met while the heading says the new state; leaving it or a key takes the new one", async () => {
  const h = await open({ before: (home, env) => addAcme(home, env) });
  const { page } = h;
  try {
    const main = await openAcme(page);
    const next = main.getByRole("region", { name: "Next step" });
    const waiting = next.getByRole("status").filter({ hasText: /^Next: / });
    for (const [id, leave] of [["b1", () => page.mouse.move(0, 0)], ["b2", () => page.keyboard.press("Shift")]]) {
      await h.emit("job-event", { type: "state", job: build(id, "running") });
      const watch = next.getByRole("button", { name: "Watch" });
      await watch.hover();
      await h.emit("job-event", { type: "state", job: build(id, "succeeded") });
      await waiting.waitFor();
      // Only the button holds: the heading is the step as it is now.
      assert.notEqual(await next.getByRole("heading").innerText(), "Building now");
      assert.equal(await next.getByRole("heading").innerText(), (await waiting.innerText()).replace(/^Next: /, ""));
      assert.equal(await watch.count(), 1);
      await leave();
      await watch.waitFor({ state: "detached" });
      assert.equal(await waiting.count(), 0);
    }
  } finally {
    await h.close();
  }
});

test("an npm destination saved without its token says what is still missing; Access is a choice of two words", async () => {
  const h = await open({ before: (home, env) => addAcme(home, env) });
  const { page } = h;
  try {
    const main = await openAcme(page, "Publish");
    await main.getByRole("button", { name: /^(More destinations|Add destination)$/ }).first().click();
    await page.getByRole("dialog", { name: "Add a destination" }).getByRole("button", { name: /^npm/ }).click();
    const editor = page.getByRole("dialog", { name: "Connect npm" });
    await editor.getByText("More settings").click();
    const access = editor.getByRole("combobox", { name: /^Access/ });
    assert.deepEqual(await access.locator("option").allInnerTexts(), ["Not set", "public", "restricted"]);
    await access.selectOption("restricted");
    // The Name is one line of at most 120 characters, said at the field; nothing is saved meanwhile.
    const name = editor.getByRole("textbox", { name: "Name", exact: true });
    const given = await name.inputValue();
    await name.fill("x".repeat(121));
    await editor.getByRole("button", { name: "Add destination" }).click();
    await editor.getByText("Keep the name under 120 characters.").waitFor();
    await name.fill(given);
    await pasteInto(name, "Own\nregistry");
    await editor.getByText("Name is one line: take out the line break or other control character. Nothing was pasted.").waitFor();
    assert.equal(await name.inputValue(), given);
    assert.equal(h.calls.includes("save_destination"), false);
    await editor.getByRole("button", { name: "Add destination" }).click();
    // Saved once the window says so; what it still needs is what the Publish tab's row says of it.
    await page.getByRole("status").filter({ hasText: "npm is saved. Still needed: " }).waitFor();
    const missing = (await coreCall(h.env, "destinations", { productId: "acme" })).configured[0].setup.missing.map((m) => m.label);
    assert.ok(missing.length > 0);
    await page.getByRole("status").filter({ hasText: `npm is saved. Still needed: ${missing.join(", ")}.` }).waitFor();
    assert.equal(await page.getByRole("status").filter({ hasText: "npm is set up." }).count(), 0);
    assert.equal(coreCall(h.env, "list_products", {})[0].destinations[0].settings.access, "restricted");
  } finally {
    await h.close();
  }
});
