// What stays still and what is said as it is, against the real core: the
// Overview's main button under a resting pointer, a saved destination that
// still needs something, npm's Access as a choice, a pasted line break in
// Branch, and Show What's Sent pressed right after typing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { driverPath, open, portlarkPath } from "./harness.mjs";

const call = (env, command, args) =>
  JSON.parse(execFileSync(driverPath(), ["call", command, JSON.stringify(args)], { env, encoding: "utf8" }));

function addAcme(home, env) {
  const folder = join(home, "acme");
  mkdirSync(folder);
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "acme", version: "1.0.0", scripts: { build: "vite build" } }));
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
}

async function openAcme(page, tab = "Overview") {
  const main = page.getByRole("main");
  await main.getByRole("button", { name: /^acme / }).click();
  await main.getByRole("heading", { name: "acme", exact: true }).waitFor();
  if (tab !== "Overview") await main.getByRole("tab", { name: tab }).click();
  return main;
}

const build = (id, state) => ({
  id, product_id: "acme", kind: "build", title: "Build acme", state, created: "2026-01-01T00:00:00Z",
  data: { version: "1.0.0", target_id: "npm-build", target: "npm-build" },
});

test("the main button keeps the step a resting pointer met; leaving it or a key takes the new one", async () => {
  const h = await open({ before: addAcme });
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
      assert.equal(await next.getByRole("heading").innerText(), "Building now");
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
  const h = await open({ before: addAcme });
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
    await editor.getByRole("button", { name: "Add destination" }).click();
    // What it still needs is what the Publish tab's row says of it.
    const missing = (await call(h.env, "destinations", { productId: "acme" })).configured[0].setup.missing.map((m) => m.label);
    assert.ok(missing.length > 0);
    await page.getByRole("status").filter({ hasText: `npm is saved. Still needed: ${missing.join(", ")}.` }).waitFor();
    assert.equal(await page.getByRole("status").filter({ hasText: "npm is set up." }).count(), 0);
    assert.equal(call(h.env, "list_products", {})[0].destinations[0].settings.access, "restricted");
  } finally {
    await h.close();
  }
});

test("a line break pasted into Branch is refused at the field, and Show What's Sent right after typing shows the report", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByRole("main").getByRole("button", { name: "from GitHub" }).click();
    const dialog = page.getByRole("dialog", { name: "Add from GitHub" });
    await dialog.getByText("More options").click();
    const branch = dialog.getByRole("textbox", { name: "Branch" });
    await branch.fill("main");
    await branch.evaluate((e) => {
      const data = new DataTransfer();
      data.setData("text/plain", "release\nrm -rf ~");
      e.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await dialog.getByText("Branch is one line: take out the line break or other control character. Nothing was pasted.").waitFor();
    assert.equal(await branch.inputValue(), "main");
    await dialog.getByRole("button", { name: "Cancel" }).click();

    await h.emit("menu", { id: "help_report" });
    const report = page.getByRole("dialog", { name: "Report a Problem" });
    await report.getByRole("textbox", { name: "What happened?" }).fill("The window froze.");
    await report.getByRole("button", { name: "Show What’s Sent" }).click();
    await report.getByLabel("Report text").getByText(/The window froze\./).waitFor();
  } finally {
    await h.close();
  }
});
