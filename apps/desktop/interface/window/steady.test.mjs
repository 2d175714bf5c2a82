// The real window keeps still what a person is about to press: the Overview's
// main button under a resting pointer keeps its action through a build's end
// (only the button: the heading says the new state),
// a folder moved away turns every offer into Locate within seconds, and a
// second command added with no name is saved too. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through
// WebKitWebDriver; the pointer is the X server's (xdotool).
import { test } from "node:test";
import assert from "node:assert/strict";
import { renameSync } from "node:fs";
import { join } from "node:path";
import { coreCall, lit, xp } from "./harness.mjs";
import { addedAcme, inWindow, newestBuild, openProduct, pointerMissing, screenPoint, startApprovedBuild, windowId, xdo } from "./steps.mjs";

const why = pointerMissing();
if (why) throw new Error(why);

const banner = xp.region("Next step");

test("a pointer resting on the Overview's main button through a build's end: the button keeps its action, and a click does what it said", async () => {
  const slow = (home, env) => addedAcme(home, env, "sleep 8 && mkdir -p dist && echo hello > dist/acme.txt");
  await inWindow({ before: slow, owner: true }, async (w) => {
    await startApprovedBuild(w);
    const build = () => newestBuild(w);
    await w.d.wait(() => build()?.state === "running", 30_000, "the approved build did not start");

    // The pointer comes to rest on Watch while the build runs.
    await openProduct(w, "acme", "Overview");
    const watch = await w.find(`${banner}${xp.button("Watch")}`, 15_000);
    const at = await screenPoint(w, windowId(w), watch);
    xdo(w, "mousemove", String(at[0]), String(at[1]));
    await w.d.wait(() => w.d.executeScript("return arguments[0].matches(':hover')", watch), 10_000, "the page did not see the pointer on Watch");

    // The build ends under it: the new step shows beside the button, which
    // keeps its label; the heading says the new state at once.
    await w.d.wait(() => build()?.state === "succeeded", 60_000, "the build did not end");
    const next = `${banner}//*[@role='status'][starts-with(normalize-space(.), "Next: ")]`;
    await w.waitFor(next, 15_000);
    assert.equal(await watch.getText(), "Watch");
    const heading = await (await w.find(`${banner}//h2`)).getText();
    assert.notEqual(heading, "Building now");
    assert.equal(`Next: ${heading}`, await (await w.find(next)).getText());

    // A click there watches the build, as the label said when the pointer arrived.
    xdo(w, "click", "1");
    await w.waitFor(`//main//h1[normalize-space(.)="Activity"]`, 10_000);
    await w.waitFor(`//main//h2[@title=${lit(build().title)}]`);
    assert.equal(coreCall(w.env, "list_products")[0].destinations.length, 0, "the click added a destination");

    // Back on the Overview, with the pointer away, the step is the new one.
    xdo(w, "mousemove", "5", "5");
    await openProduct(w, "acme", "Overview");
    await w.gone(`${banner}${xp.button("Watch")}`);
    assert.equal((await w.all(next)).length, 0);
  });
});

test("a product folder moved away while its Overview is open: within seconds the main card offers Locate folder, and no Build button is offered", async () => {
  await inWindow({ before: (home, env) => addedAcme(home, env) }, async (w) => {
    await openProduct(w, "acme", "Overview");
    await w.waitFor(`${banner}//h2[normalize-space(.)="Build it"]`, 30_000);
    renameSync(join(w.home, "acme"), join(w.home, "acme-moved"));

    // Nothing is clicked or drawn again: the window sees it by itself.
    await w.waitFor(`${banner}//h2[normalize-space(.)="Folder not found"]`, 10_000);
    await w.find(`${banner}${xp.button("Locate folder")}`);
    assert.equal((await w.all(`//main${xp.button("Build now")}`)).length, 0);
    await w.waitFor(`//main//*[normalize-space(.)="Folder not found" and contains(@class, "gone")]`);

    await w.click(`//main${xp.tab("Build")}`);
    await w.find(`${xp.list("Targets")}${xp.button("Locate folder")}`);
    assert.equal((await w.all(`${xp.list("Targets")}${xp.button("Build")}`)).length, 0);
  });
});

test("two commands added with Add command and no name typed are both saved, each named after its program", async () => {
  await inWindow({ before: (home, env) => addedAcme(home, env) }, async (w) => {
    await openProduct(w, "acme", "Build");
    const dialog = xp.dialog("Add a build command");
    for (const name of ["make app", "make app 2"]) {
      await w.click(`//main//aside${xp.button("Add command")}`);
      await w.fill(`${dialog}${xp.labelled("Command")}`, "make app");
      await w.click(`${dialog}${xp.button("Add command")}`);
      await w.waitFor(xp.status(`Command added as ${name}.`));
      await w.gone(dialog);
    }
    assert.deepEqual(coreCall(w.env, "list_products")[0].targets.map((t) => t.name), ["Custom build", "make app", "make app 2"]);
    await w.find(`${xp.list("Targets")}//*[normalize-space(.)="make app 2"]`);
  });
});
