// The real window's smaller promises, by clicks: the folder chooser opens in
// the home folder, the Overview then says the build's files (left behind) are gone and a
// yes asked again after Locate says why; a line break
// pasted into Branch is refused at the field; off a Mac the guide and the
// Overview leave out the apps that run elsewhere; the live log meets the
// fetched one without a repeated line. The same `portlark-desktop` under Xvfb
// as window.test.mjs, driven through WebKitWebDriver; the chooser is GTK's
// own, reached through the shell's test driver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync } from "node:fs";
import { join, relative } from "node:path";
import { Key } from "selenium-webdriver";
import { coreCall, missing, xp } from "./harness.mjs";
import { addedAcme, buildApproved, choose, chooserShown, inWindow, nav, newestBuild, openProduct, startApprovedBuild } from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");

test("Locate folder opens the chooser in the home folder, the Overview says the build's files are gone, and the build's yes asked again says the folder moved", async () => {
  await inWindow({ before: (home, env) => addedAcme(home, env), owner: true }, async (w) => {
    await buildApproved(w);
    // Moved under another folder, keeping its name, and without its built
    // files (which a relink would otherwise carry along).
    const root = coreCall(w.env, "list_products")[0].root;
    const built = newestBuild(w).artifacts.map((a) => relative(root, a.path));
    const moved = join(w.home, "elsewhere", "acme");
    mkdirSync(join(w.home, "elsewhere"));
    renameSync(join(w.home, "acme"), moved);
    for (const file of built) rmSync(join(moved, file), { recursive: true, force: true });

    await openProduct(w, "acme", "Overview");
    await w.click(`${banner}${xp.button("Locate folder")}`, 15_000);
    const chooser = await chooserShown(w);
    assert.ok(chooser.endsWith(` | folder ${w.home}`), chooser);
    await choose(w, moved);
    await w.d.wait(() => coreCall(w.env, "list_products")[0].root === moved, 15_000, "the folder was not relinked");
    await w.gone(`${banner}//h2[normalize-space(.)="Folder not found"]`, 15_000);

    // The build recorded its files in the old place: the main card, the
    // release line and the readiness row all say they are gone.
    await w.waitFor(`${banner}//h2[normalize-space(.)="Build it again"]`, 15_000);
    await w.find(`${banner}${xp.text("The built files are gone.")}`);
    // The row names the version it speaks of.
    await w.find(`${xp.list("Checks")}${xp.text("1.0.0: The built files are gone. Build it again")}`);
    await w.find(`//main${xp.list("Release line")}/li[@aria-label="Built: not yet"]`);

    // The same command in the moved folder: asked again, and the plan says why.
    await openProduct(w, "acme", "Build");
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), "Run the build command of acme")]`;
    await w.waitFor(request, 15_000);
    const said = await (await w.find(request)).getText();
    // The reason comes first, before the standing note on what asks again.
    assert.match(said, /Asked again because the folder moved: a yes counts for the folder it was given in\. The command and the scripts it runs are the ones you approved before\.\s*Asked once\./);
  });
});

test("a line break pasted into Add product's Branch, or a value past its limit, is refused at the field, naming it", async () => {
  await inWindow({ owner: true }, async (w) => {
    await w.click(`//main${xp.button("from GitHub")}`, 15_000);
    const dialog = xp.dialog("Add from GitHub");
    await w.click(`${dialog}//summary[normalize-space(.)="More options"]`);
    const branch = `${dialog}${xp.labelled("Branch")}`;
    await w.fill(branch, "main");
    w.shell.send("clipboard release\\nrm -rf ~");
    await w.shell.next("clipboard: set");
    await (await w.find(branch)).sendKeys(Key.chord(Key.CONTROL, "v"));
    await w.waitFor(`${dialog}${xp.text("Branch is one line: take out the line break or other control character. Nothing was pasted.")}`);
    assert.equal(await w.value(branch), "main");

    // A value past one line's 4 KiB, pasted whole, is refused there too and nothing can be added.
    await w.fill(`${dialog}${xp.labelled("Repository")}`, "acme/app");
    w.shell.send(`clipboard ${"b".repeat(5 * 1024)}`);
    await w.shell.next("clipboard: set");
    await w.fill(branch, "");
    await (await w.find(branch)).sendKeys(Key.chord(Key.CONTROL, "v"));
    await w.waitFor(`${dialog}${xp.text("Branch is 5120 bytes; it holds at most 4 KiB.")}`);
    for (const add of await w.all(`${dialog}//button[starts-with(normalize-space(.), "Add")]`)) assert.equal(await add.isEnabled(), false);
  });
});

test("on Linux the guide walks only the steps this machine runs, and the Overview offers no drop for an app that runs elsewhere", async () => {
  // The guide opens for a first library: acme comes once it shows.
  await inWindow({}, async (w) => {
    const guide = xp.region("Guide");
    await w.waitFor(`${guide}${xp.text("1 of 2")}`, 30_000);
    await w.find(`${guide}${xp.text("Connect your agent")}`);
    // It names the apps one press connects: here, Portlark alone.
    await w.find(`${guide}${xp.text("One press connects your coding agents to Portlark.")}`);
    await w.click(`${guide}${xp.button("Skip")}`);
    await w.waitFor(`${guide}${xp.text("2 of 2")}`);
    await w.find(`${guide}${xp.text("Package the sample")}`);
    for (const elsewhere of ["Check the sample", "Make the demo"]) assert.equal((await w.all(`${guide}${xp.text(elsewhere)}`)).length, 0, elsewhere);

    addedAcme(w.home, w.env);
    await w.waitFor(nav("acme"), 15_000);
    await openProduct(w, "acme", "Overview");
    await w.waitFor(`//main//*[normalize-space(.)="About"]`, 15_000);
    for (const panel of ["Ramplark report", "Showlark assets"]) assert.equal((await w.all(`//main//*[normalize-space(.)=${JSON.stringify(panel)}]`)).length, 0, panel);

    // At the smallest window the card covers the readiness list: Escape puts it away.
    await w.d.actions().sendKeys(Key.ESCAPE).perform();
    await w.gone(guide);
  });
});

test("a log watched while its build writes meets the fetched lines without a repeated one", async () => {
  const lines = 300;
  const loud = (home, env) =>
    addedAcme(home, env, `@for i in $$(seq 1 ${lines}); do echo line $$i; sleep 0.02; done; mkdir -p dist && echo hello > dist/acme.txt`);
  await inWindow({ before: loud, owner: true }, async (w) => {
    await startApprovedBuild(w);
    await openProduct(w, "acme", "Overview");
    await w.click(`${banner}${xp.button("Watch")}`, 15_000);
    const log = `//main//*[@role='log'][@aria-label='Job log']`;
    await w.waitFor(`${log}//*[starts-with(normalize-space(.), "line ")]`, 15_000);
    assert.equal(newestBuild(w).state, "running", "the log opened after the build ended");
    await w.d.wait(() => newestBuild(w)?.state === "succeeded", 60_000, "the build did not succeed");
    // Every line drawn (Wrap draws them all), each once and in order.
    const wrap = `//main//button[normalize-space(.)="Wrap"]`;
    if ((await (await w.find(wrap)).getAttribute("aria-pressed")) !== "true") await w.click(wrap);
    const texts = () => w.d.executeScript(
      "return [...document.querySelectorAll('[role=log] .text')].map((e) => e.textContent).filter((t) => /^line \\d+$/.test(t))",
    );
    const want = Array.from({ length: lines }, (_, i) => `line ${i + 1}`);
    await w.d.wait(async () => (await texts()).length >= lines, 15_000, "the log did not show every line");
    assert.deepEqual(await texts(), want);
  });
});
