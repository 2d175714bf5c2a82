// A second week with acme in the real window: a first Start shipping whose
// build command needs its yes goes on by itself after it; with the version
// raised but not built, the banner, dots and readiness list agree, after a
// first release and after a second; a typed target name another target has
// is refused at the field, twice; a folder moved twice with its built files
// is found each time and its build still counts as built; the tabs
// keep their place. The same `portlark-desktop` under Xvfb as
// window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { coreCall, lit, missing, portlarkPath, xp } from "./harness.mjs";
import {
  acmeFolder, addedAcme, approve, buildApproved, choose, chooserShown, inWindow, nav, newestBuild, openProduct, prepareRelease, requests,
} from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");
const checks = xp.list("Checks");
const knot = (label) => `//main${xp.list("Release line")}/li[starts-with(@aria-label, ${lit(`${label}: `)})]`;

// Ships with the Overview's Ship: the dialog's Start shipping, then every
// yes the run asks for in Approvals, until `version` is published.
async function ship(w, version, { buildYes }) {
  await openProduct(w, "acme", "Overview");
  await w.click(`//main${xp.button(`Ship ${version}`)}`, 30_000);
  await w.click(`${xp.dialog(`Ship acme ${version}`)}${xp.button("Start shipping")}`);
  const waiting = `//main${xp.list("Waiting for your approval")}`;
  if (buildYes) {
    // Stopped for the build command's yes, and says it goes on after it.
    await w.waitFor(xp.status(`Shipping acme ${version} waits for the build command's yes, then goes on by itself.`));
    await approve(w, `${waiting}/li[contains(normalize-space(.), "Run the build command of acme")]${xp.button("Approve")}`);
  }
  // Nothing pressed again: the Ship run itself files the publish request.
  await w.waitFor(xp.status(`Shipping acme ${version}. Irreversible steps wait for you.`), 60_000);
  await w.click(nav("Approvals"));
  // This computer's shelf: "Copy {version} to this computer (test)".
  await approve(w, `${waiting}/li[contains(normalize-space(.), ${lit(`Copy ${version} to`)})]${xp.button("Approve")}`);
  await w.d.wait(() => coreCall(w.env, "list_releases", { productId: "acme" }).some((r) => r.version === version && r.state === "published"),
    60_000, `${version} was not published`);
}

// The Overview of a version raised after `built` was: nothing calls it ready to build-and-go.
async function raisedNotBuilt(w, version, built) {
  await openProduct(w, "acme", "Overview");
  await w.waitFor(`${banner}//h2[normalize-space(.)=${lit(`Build ${version}`)}]`, 30_000);
  await w.find(`${knot("Built")}[@aria-label="Built: not yet"]`);
  const row = `${checks}/li[.//*[normalize-space(.)="Build"]]`;
  await w.waitFor(`${row}${xp.holding(`${version} is not built yet; the newest build is of ${built}. Build it`)}`, 30_000);
  await w.find(`${row}//*[normalize-space(.)="Needs a look"]`);
  const toggle = await w.all(`//main//button[starts-with(normalize-space(.), "Ready:")]`);
  for (const t of toggle) assert.doesNotMatch(await t.getText(), /\bBuild\b/);
}

test("a Ship whose build needs its first yes goes on after it, and a raised version is not called ready, for a first and a second release", async () => {
  const before = (home, env) => {
    const folder = acmeFolder(home);
    writeFileSync(join(folder, "VERSION"), "0.9.0\n");
    execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-qam", "0.9.0"], { cwd: folder, stdio: "ignore" });
    execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
    coreCall(env, "save_destination", {
      productId: "acme", index: null,
      config: { kind: "this-mac", label: "Shelf", channel: "stable", environment: "", settings: { folder: join(home, "shelf") } },
    });
  };
  await inWindow({ before, owner: true }, async (w) => {
    await ship(w, "0.9.0", { buildYes: true });
    // The version raised in the project files, as an editor does.
    writeFileSync(join(w.home, "acme", "VERSION"), "1.0.0\n");
    await raisedNotBuilt(w, "1.0.0", "0.9.0");

    // The second release: the build's yes stands, the run goes straight on.
    await ship(w, "1.0.0", { buildYes: false });
    assert.equal(requests(w).filter((r) => r.action === "build").length, 1);
    await openProduct(w, "acme", "Releases");
    await prepareRelease(w, "Version", "Minor", "Writes 1.1.0 into VERSION", "1.1.0");
    await raisedNotBuilt(w, "1.1.0", "1.0.0");
  });
});

test("a typed target name another target has is refused at the field, twice; a folder moved twice is found each time; the tabs keep their place", async () => {
  await inWindow({ before: (home, env) => addedAcme(home, env), owner: true }, async (w) => {
    // The tabs keep their place when the bold one changes.
    await openProduct(w, "acme", "Overview");
    const tabs = async () => Promise.all((await w.all(`//main//*[@role='tab']`)).map(async (t) => (await t.getRect()).x));
    const at = await tabs();
    await w.click(`//main${xp.tab("Releases")}`);
    assert.deepEqual(await tabs(), at);

    // Named by the person: a name another target has, trimmed and in other letters, is refused where it is typed.
    await openProduct(w, "acme", "Build");
    const dialog = xp.dialog("Add a build command");
    const add = async (name) => {
      await w.click(`//main//aside${xp.button("Add command")}`);
      await w.fill(`${dialog}${xp.labelled("Command")}`, "make app");
      await w.click(`${dialog}//summary[normalize-space(.)="More options"]`);
      await w.fill(`${dialog}${xp.labelled("Name")}`, name);
    };
    await add("Same");
    await w.click(`${dialog}${xp.button("Add command")}`);
    await w.waitFor(xp.status("Command added as Same."));
    await w.gone(dialog);
    // Refused at the field, naming the other target as it is spelt.
    for (const [typed, taken] of [["Same ", "Same"], ["custom BUILD", "Custom build"]]) {
      await add(typed);
      await w.waitFor(`${dialog}${xp.text(`acme already has a target named ${taken}. Choose another name, or rename that one on the Build tab.`)}`);
      assert.equal(await (await w.find(`${dialog}${xp.button("Add command")}`)).isEnabled(), false);
      await w.click(`${dialog}${xp.button("Cancel")}`);
      await w.gone(dialog);
    }
    assert.deepEqual(coreCall(w.env, "list_products")[0].targets.map((t) => t.name), ["Custom build", "Same"]);

    // Built, then moved twice with its built files and found each time: the
    // files went with the folder, and the window counts the build as built.
    await buildApproved(w);
    for (const place of ["elsewhere", "further"]) {
      const from = coreCall(w.env, "list_products")[0].root;
      const to = join(w.home, place, "acme");
      mkdirSync(join(w.home, place));
      renameSync(from, to);
      await openProduct(w, "acme", "Overview");
      await w.click(`${banner}${xp.button("Locate folder")}`, 15_000);
      await chooserShown(w);
      await choose(w, to);
      await w.d.wait(() => coreCall(w.env, "list_products")[0].root === to, 15_000, "the folder was not relinked");
      await w.gone(`${banner}//h2[normalize-space(.)="Folder not found"]`, 15_000);
      assert.notEqual(newestBuild(w)?.files_gone, true, "the library lost the build's files");
      await w.waitFor(`${knot("Built")}[@aria-label="Built: done"]`, 15_000);
      // The next step goes on from the build: no Build it again, no Locate.
      await w.waitFor(`${banner}//h2[normalize-space(.)="Add This computer (test)"]`, 15_000);
      assert.equal((await w.all(`${checks}${xp.holding("The built files are gone.")}`)).length, 0);
    }
  });
});
