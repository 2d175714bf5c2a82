// The Publish tab and the destination editor against the real core (a static
// site added with `portlark add`, secrets in memory); a kind the build does
// not know and a long history come from faked answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, portlarkPath, probePath } from "./harness.mjs";

const call = (env, command, args) =>
  JSON.parse(execFileSync(probePath(), ["desktop", "call", command, JSON.stringify(args)], { env, encoding: "utf8" }));

// A static site with a version, and optionally destinations saved before the page opens.
function site(destinations = []) {
  return (home, env) => {
    const dir = join(home, "site");
    mkdirSync(dir);
    writeFileSync(join(dir, "index.html"), "<html></html>");
    execFileSync(portlarkPath(), ["add", dir, "--anyway"], { env, stdio: "ignore" });
    call(env, "set_product_version", { productId: "site", version: "0.3.0" });
    for (const config of destinations) call(env, "save_destination", { productId: "site", index: null, config });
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

const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

test("a publish request left for later waits in the queue; removing its destination withdraws it", async () => {
  const h = await open({ before: site([own]) });
  const { page } = h;
  try {
    const main = await publishTab(page);
    const rows = main.getByRole("list", { name: "Destinations" }).getByRole("listitem");
    assert.deepEqual(await texts(rows), ["Own Ready Your own command · Stable Publish"]);
    for (const empty of ["Nothing queued.", "Nothing published yet."]) await main.getByText(empty, { exact: true }).waitFor();

    await rows.getByRole("button", { name: "Publish" }).click();
    const dialog = page.getByRole("dialog", { name: "Publish to Own" });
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
    assert.deepEqual(asked.args, { productId: "site", destIndex: 0, version: "0.3.0", notes: "Faster pages." });
    await plan.getByRole("button", { name: "Decide later" }).click();
    assert.equal(await page.getByRole("dialog").count(), 0);

    const queue = main.getByRole("list", { name: "Queue" }).getByRole("listitem");
    assert.deepEqual(await texts(queue), ["Run your commands for site 0.3.0 Waiting for approval · you"]);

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
    assert.equal(call(h.env, "list_approvals", { onlyPending: true }).length, 0);
  } finally {
    await h.close();
  }
});

test("a suggestion added in one press becomes a ready destination", async () => {
  const h = await open({ before: site() });
  const { page } = h;
  try {
    const main = await publishTab(page);
    const suggested = main.getByRole("list", { name: "Suggested destinations" }).getByRole("listitem");
    await suggested.filter({ hasText: "This computer (test)" }).getByRole("button", { name: "Add" }).click();
    await page.getByRole("status").filter({ hasText: "Added This computer (test)." }).waitFor();
    const rows = main.getByRole("list", { name: "Destinations" }).getByRole("listitem");
    await rows.first().waitFor();
    assert.deepEqual(await texts(rows), ["This computer (test) Ready This computer (test) · Stable Publish"]);
    await main.getByRole("button", { name: "Add destination" }).waitFor();
    assert.equal(call(h.env, "list_products", {})[0].destinations.length, 1);
  } finally {
    await h.close();
  }
});

test("an unknown kind cannot publish; the history is newest first; the catalog lists the site's kinds first", async () => {
  const info = (kind, name, platforms, automation = "full") => ({ kind, name, automation, platforms, requirements: [], docs_url: "" });
  const catalog = [info("npm", "npm", ["package", "cli"]), info("app-store", "App Store (iOS)", ["i_o_s"], "guided"), info("netlify", "Netlify", ["web"])];
  const fakes = {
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
    const rows = main.getByRole("list", { name: "Destinations" }).getByRole("listitem");
    assert.deepEqual(await texts(rows), [
      "Pigeon Unknown kind carrier-pigeon · Beta · staging Publish",
      "Docs site Needs setup Netlify · Stable Missing: Netlify CLI, Site ID Set up",
    ]);
    const publish = rows.first().getByRole("button", { name: "Publish" });
    assert.equal(await publish.isDisabled(), true);
    assert.equal(await publish.getAttribute("title"), "Finish the setup first");
    await main.getByRole("button", { name: "More for Pigeon" }).click();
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
    await dialog.getByRole("button", { name: /^Netlify/ }).click();
    assert.equal(await dialog.count(), 0);
    await page.getByRole("dialog", { name: "Connect Netlify" }).waitFor();
  } finally {
    await h.close();
  }
});
