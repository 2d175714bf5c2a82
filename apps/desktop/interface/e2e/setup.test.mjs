// Using the project's setup from the Overview against the real core: what the
// file leaves out and what taking it removes here are shown before the yes,
// Cancel takes nothing, and the yes takes what was shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { coreCall, open, portlarkPath } from "./harness.mjs";

const portlark = (env, ...args) => execFileSync(portlarkPath(), args, { env, encoding: "utf8" });
const destinations = (env) => coreCall(env, "destinations", { productId: "acme" }).configured.map((d) => d.config);

// acme with a server destination whose key is outside the project and a test
// folder, saved to its setup file; the file then as another computer saved
// it: a kind this Portlark does not know, the server on the beta channel, and
// no test folder.
function project(home, env) {
  const folder = join(home, "acme");
  mkdirSync(folder);
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "acme", version: "1.0.0", scripts: { build: "vite build" } }));
  portlark(env, "add", folder, "--anyway");
  mkdirSync(join(home, ".ssh"));
  writeFileSync(join(home, ".ssh", "web"), "key");
  portlark(env, "destinations", "add", "acme", "server", "--set", "host=example.test", "--set", "path=/srv/www",
    "--set", `key_path=${join(home, ".ssh", "web")}`);
  portlark(env, "destinations", "add", "acme", "this-mac");
  portlark(env, "setup", "acme", "--save");
  const file = join(folder, ".toviklabs", "portlark.json");
  const setup = JSON.parse(readFileSync(file, "utf8"));
  setup.destinations = setup.destinations.filter((d) => d.kind !== "this-mac");
  setup.destinations[0].channel = "beta";
  setup.destinations.unshift({ kind: "ftp-next", label: "Old FTP", settings: { host: "x" } });
  writeFileSync(file, JSON.stringify(setup, null, 2));
}

test("Use project's says what the file leaves out and what it removes here before the yes; Cancel takes nothing", async () => {
  const h = await open({ before: project });
  const { page } = h;
  try {
    const main = page.getByRole("main");
    await main.getByRole("button", { name: /^acme / }).click();
    const checks = main.getByRole("list", { name: "Checks" });
    await checks.getByText("Project setup", { exact: true }).waitFor();
    const before = destinations(h.env);
    const leftOut = "Left out the destination Old FTP: this Portlark does not know ftp-next.";
    // The key path is this computer's, which no file carries: it stays; the test folder goes.
    const folderLabel = before.find((d) => d.kind === "this-mac").label;
    const removed = `${folderLabel} is removed: the file does not have it.`;

    await checks.getByRole("button", { name: "Use project's" }).click();
    const confirm = checks.locator("li.confirm");
    await confirm.getByText("The project's file leaves out:", { exact: true }).waitFor();
    await confirm.getByText(leftOut, { exact: true }).waitFor();
    await confirm.getByText(/^Taking it removes from this .+:$/).waitFor();
    await confirm.getByText(removed, { exact: true }).waitFor();
    await confirm.getByText(/^Replace this .+'s destinations and signing with the project's\?/).waitFor();
    // What is shown comes before the question.
    const texts = await confirm.locator("p, li").allInnerTexts();
    assert.ok(texts.indexOf(removed) < texts.findIndex((t) => t.startsWith("Replace ")), texts.join("\n"));

    await confirm.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await confirm.count(), 0);
    assert.equal(h.calls.includes("load_project_setup"), false);
    assert.deepEqual(destinations(h.env), before);

    await checks.getByRole("button", { name: "Use project's" }).click();
    await confirm.getByText(removed, { exact: true }).waitFor();
    await confirm.getByRole("button", { name: "Use project's" }).click();
    await page.getByText("Took the project's destinations.").waitFor();
    // The core took it only as told: the question's content went with the yes.
    const sent = h.sent.find((s) => s.cmd === "load_project_setup").args;
    assert.deepEqual(sent.told, { changes: ["destinations"], left_out: [leftOut], removed: [removed] });
    const after = destinations(h.env);
    assert.equal(after.length, 1);
    assert.equal(after[0].channel, "beta");
    assert.equal(after[0].settings.key_path, join(h.home, ".ssh", "web"));
  } finally {
    await h.close();
  }
});
