// The real window tells the truth and stays still under the pointer: what it
// calls shipped went out, what ended is said as it ended, what cannot run is
// not offered, and a click on the sidebar's header moves nothing. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through
// WebKitWebDriver; pointer moves are real X events (xdotool). Where the
// driver, Xvfb or xdotool is missing it fails and says which.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { coreCall, portlarkPath, xp } from "./harness.mjs";
import {
  addedAcme, buildApproved, geometryOf, inWindow, nav, newestBuild, openProduct, pointerMissing, publishedHere, screenPoint,
  pressUntil, startApprovedBuild, windowId, xdo,
} from "./steps.mjs";

const why = pointerMissing();
if (why) throw new Error(why);

const banner = xp.region("Next step");
const bannerText = async (w) => (await w.find(banner)).getText();

test("after publishing 1.0.0 and preparing the beta 1.0.1-beta.1, the Overview does not call the beta out", async () => {
  await inWindow({ before: addedAcme, owner: true }, async (w) => {
    await buildApproved(w);
    await publishedHere(w, "1.0.0");

    // What went out is said so.
    await openProduct(w, "acme", "Overview");
    await w.waitFor(`${banner}//h2[normalize-space(.)="Shipped"]`, 30_000);
    assert.match(await bannerText(w), /Version 1\.0\.0 is out\./);

    await openProduct(w, "acme", "Releases");
    const next = xp.region("Next release");
    // The notes from git (nothing since the publish's tag) arrive on their own time and move the button.
    await w.waitFor(`${next}${xp.holding("No commits since the last tag.")}`, 30_000);
    // A choice made while the tab is still settling can be drawn over: Beta is chosen until it holds.
    const beta = `${next}//*[@role='radiogroup'][@aria-label='Channel']//label[normalize-space(.)='Beta']`;
    const writes = `${next}${xp.holding("Writes 1.0.1-beta.1 into VERSION")}`;
    await pressUntil(w, beta, writes, "choosing Beta did not hold", { tries: 6, ms: 5_000 });
    await w.click(`${next}${xp.buttonStarting("Prepare")}`);
    await w.waitFor(xp.status("Prepared 1.0.1-beta.1"));
    assert.deepEqual(
      coreCall(w.env, "list_releases", { productId: "acme" }).map((r) => [r.version, r.state]),
      [["1.0.1-beta.1", "draft"], ["1.0.0", "published"]],
    );

    // The draft is a draft: the Overview asks for its build, and calls only 1.0.0 out.
    await openProduct(w, "acme", "Overview");
    await w.waitFor(`${banner}//h2[normalize-space(.)="Build 1.0.1-beta.1"]`, 30_000);
    const said = await bannerText(w);
    assert.doesNotMatch(said, /1\.0\.1-beta\.1 is out/);
    assert.doesNotMatch(said, /Shipped/);
    assert.match(said, /Version 1\.0\.0 is out\. 1\.0\.1-beta\.1 is not built yet\./);
  });
});

test("a build stopped by Quit shows as stopped in Recent decisions, not as done", async () => {
  // The store the first window leaves behind, opened again by a second one.
  const kept = mkdtempSync(join(tmpdir(), "portlark-window-kept-"));
  try {
    const long = (home, env) => addedAcme(home, env, "sleep 120");
    await inWindow({ before: long, owner: true }, async (w) => {
      await startApprovedBuild(w);
      const build = () => newestBuild(w);
      await w.d.wait(() => build()?.state === "running", 30_000, "the approved build did not start");

      // Quit as a person does: the window asks first, and Quit stops the build.
      w.shell.send("quit");
      const question = await w.shell.next("question: ");
      assert.match(question, /A build is running\. Quit and stop it\?.*\[Quit\]/);
      w.shell.send("press Quit");
      await w.d.wait(() => build()?.state === "cancelled", 30_000, "the quit did not stop the build");
      cpSync(join(w.home, "store"), join(kept, "store"), { recursive: true });
    });

    const again = (home) => cpSync(join(kept, "store"), join(home, "store"), { recursive: true });
    await inWindow({ before: again }, async (w) => {
      await w.click(nav("Approvals"));
      const row = `${xp.list("Recent decisions")}/li[contains(normalize-space(.), "Run the build command of acme")]`;
      await w.waitFor(`${row}//*[normalize-space(.)="Stopped"]`, 30_000);
      const text = await (await w.find(row)).getText();
      assert.doesNotMatch(text, /\bDone\b/);
      assert.match(text, /Stopped because Portlark quit\./);
    });
  } finally {
    rmSync(kept, { recursive: true, force: true });
  }
});

test("with the product's folder removed, the window offers Locate and asks for no password", async () => {
  // A build request already waits when the folder goes.
  const before = (home, env) => {
    addedAcme(home, env);
    try {
      execFileSync(portlarkPath(), ["build", "acme"], { env, stdio: "ignore" });
    } catch {
      // It waits for a yes: the command says so and fails.
    }
  };
  // Filed by another program: the seal key lasts in the home's own file.
  await inWindow({ before, owner: true, extraEnv: { PORTLARK_SECRETS: "file" } }, async (w) => {
    assert.equal(coreCall(w.env, "list_approvals", { onlyPending: true }).length, 1);
    rmSync(join(w.home, "acme"), { recursive: true, force: true });

    await openProduct(w, "acme", "Overview");
    await w.waitFor(`${banner}//h2[normalize-space(.)="Folder not found"]`, 30_000);
    await w.find(`${banner}${xp.button("Locate folder")}`);
    assert.equal((await w.all(`${banner}${xp.button("Review plan")}`)).length, 0);

    // The Build tab's Build is Locate too, and the waiting request offers Locate in place of Approve.
    await openProduct(w, "acme", "Build");
    await w.find(`${xp.list("Targets")}${xp.button("Locate folder")}`);
    assert.equal((await w.all(`${xp.list("Targets")}${xp.button("Build")}`)).length, 0);
    await w.click(nav("Approvals"));
    const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), "Run the build command of acme")]`;
    await w.find(`${request}${xp.button("Locate folder")}`);
    await w.find(`${request}${xp.holding("Folder not found. Locate it, then approve.")}`);
    assert.equal((await w.all(`${request}${xp.button("Approve")}`)).length, 0);

    // Nothing asked for the password: the driver answers a line it does not know, after any question.
    w.shell.send("ping");
    await w.shell.next("driver: unknown command");
    assert.equal(w.shell.said("question: "), false);
    assert.equal(coreCall(w.env, "list_jobs", { productId: "acme", limit: 10 }).length, 0);
  });
});

// ---- the pointer ---------------------------------------------------------------

const placeOf = (w, id) => geometryOf(w, id).slice(0, 2);

// A point on the sidebar's header (its empty part, right of the name), on the screen.
async function headerPoint(w, id) {
  const strip = await w.find(`//nav[@aria-label='Sidebar']//*[contains(@class, 'strip')]`);
  return screenPoint(w, id, strip, 0.8, 0.5);
}

test("a click on the sidebar's header, then a mouse move, leaves the window where it was; a held press moves it", async () => {
  await inWindow({ owner: true }, async (w) => {
    const id = windowId(w);
    const start = placeOf(w, id);
    const at = await headerPoint(w, id);

    // Seen by the page as its mousedown, which asks for a move; by the time
    // the ask arrives the button is up again.
    await w.d.executeScript("window.__pressed = 0; document.addEventListener('mousedown', () => (window.__pressed += 1), true);");
    xdo(w, "mousemove", String(at[0]), String(at[1]));
    xdo(w, "click", "1");
    await w.d.wait(() => w.d.executeScript("return window.__pressed"), 10_000, "the page saw no press");
    for (let i = 1; i <= 5; i++) {
      xdo(w, "mousemove", String(at[0] + 30 * i), String(at[1] + 20 * i));
      await w.d.executeScript("return 1");
    }
    assert.deepEqual(placeOf(w, id), start, "the window followed the pointer after a click");

    // Held, the same press moves the window, and the release ends the move.
    xdo(w, "mousemove", String(at[0]), String(at[1]));
    xdo(w, "mousedown", "1");
    let moved = start;
    for (let i = 1; i <= 100 && moved[0] === start[0] && moved[1] === start[1]; i++) {
      xdo(w, "mousemove", String(at[0] + 60 + (i % 2)), String(at[1] + 40));
      await w.d.executeScript("return 1");
      moved = placeOf(w, id);
    }
    xdo(w, "mouseup", "1");
    assert.notDeepEqual(moved, start, "a held press on the header did not move the window");
    const ended = placeOf(w, id);
    xdo(w, "mousemove", String(at[0] + 200), String(at[1] + 150));
    await w.d.executeScript("return 1");
    assert.deepEqual(placeOf(w, id), ended, "the move went on after the release");
  });
});
