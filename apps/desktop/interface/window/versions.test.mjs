// The real window tells one story of a product's version, and shows what a
// project names itself without letting it move or reorder anything: a 1.0.0
// prepared after a 0.9.0 build is built next, a beta prepared after a
// publish is not called published on the Library card, and a product named
// with escape sequences, a bell and a direction override reads the same in
// the card, the plan and the window's own password question. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { coreCall, lit, missing, portlarkPath, xp } from "./harness.mjs";
import { acmeFolder, askedLine, buildApproved, inWindow, nav, openProduct, prepareRelease, publishedHere } from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");
const card = `//main//ul[contains(@class, "grid")]//button[.//*[contains(@class, "name")]]`;
const knots = async (w) => {
  const items = await w.all(`${card}//ul[@aria-label="Release line"]/li`);
  return Promise.all(items.map((i) => i.getAttribute("aria-label")));
};
const built = (w) => coreCall(w.env, "list_jobs", { productId: "acme", limit: 20 }).filter((j) => j.kind === "build" && j.state === "succeeded");

test("a 1.0.0 prepared after a 0.9.0 build is built next, not published; a beta prepared after publishing is not Published on the Library card", async () => {
  const at09 = (home, env) => {
    const folder = acmeFolder(home);
    writeFileSync(join(folder, "VERSION"), "0.9.0\n");
    const git = (...args) => execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", ...args], { cwd: folder, stdio: "ignore" });
    git("commit", "-qam", "0.9.0");
    git("tag", "v0.9.0");
    execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
  };
  await inWindow({ before: at09, owner: true }, async (w) => {
    await buildApproved(w);
    assert.equal(built(w)[0].data.version, "0.9.0");

    await openProduct(w, "acme", "Releases");
    await prepareRelease(w, "Version", "Major", "Writes 1.0.0 into VERSION", "1.0.0");

    // The version on screen is the one built next: no Publish, no green Built.
    await openProduct(w, "acme", "Overview");
    await w.waitFor(`${banner}//h2[normalize-space(.)="Build 1.0.0"]`, 30_000);
    assert.match(await (await w.find(banner)).getText(), /The newest build is of 0\.9\.0\. 1\.0\.0 is not built yet\./);
    assert.equal((await w.all(`${banner}${xp.button("Publish")}`)).length, 0);
    await w.click(xp.button("Library"));
    await w.waitFor(`${card}//*[contains(normalize-space(.), "v1.0.0")]`);
    assert.deepEqual(await knots(w), ["Added: done", "Built: not yet", "Packaged: not yet", "Published: not yet"]);

    // Built and published as 1.0.0 (the same command: no second yes), the card says so.
    await openProduct(w, "acme", "Build");
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    await w.d.wait(() => built(w).some((j) => j.data.version === "1.0.0"), 30_000, "1.0.0 was not built");
    await publishedHere(w, "1.0.0");
    await w.click(xp.button("Library"));
    await w.waitFor(`${card}//*[contains(@class, "status")][normalize-space(.)="Published" or starts-with(normalize-space(.), "Published ")]`, 15_000);
    assert.deepEqual(await knots(w), ["Added: done", "Built: done", "Packaged: done", "Published: done"]);

    // A beta prepared: its card is of the beta, and nothing of it is published.
    await openProduct(w, "acme", "Releases");
    await w.waitFor(`${xp.region("Next release")}${xp.holding("No commits since the last tag.")}`, 30_000);
    await prepareRelease(w, "Channel", "Beta", "Writes 1.0.1-beta.1 into VERSION", "1.0.1-beta.1");
    await w.click(xp.button("Library"));
    await w.waitFor(`${card}//*[contains(normalize-space(.), "v1.0.1-beta.1")]`, 15_000);
    assert.deepEqual(await knots(w), ["Added: done", "Built: not yet", "Packaged: not yet", "Published: not yet"]);
    assert.equal(await (await w.find(`${card}//*[contains(@class, "status")]`)).getText(), "Not built yet");
  });
});

// ESC ] 52 (the clipboard), BEL, ESC [ 2J (clear the screen) and U+202E (right-to-left override).
const hostile = "evil\x1b]52;c;ZXZpbA==\x07\x1b[2J\u202egnp.exe";
const shown = "evil\\e]52;c;ZXZpbA==\\a\\e[2J\\u202Egnp.exe";
const raw = /[\x1b\x07\u202e]/;

test("a product named with escape sequences, a bell and a direction override reads visibly and in order in the card, the plan and the password question", async () => {
  const named = (home, env) => {
    execFileSync(portlarkPath(), ["add", acmeFolder(home), "--anyway"], { env, stdio: "ignore" });
    // The name as a hand-edited library holds it.
    const file = join(env.PORTLARK_HOME, "library.json");
    const library = JSON.parse(readFileSync(file, "utf8"));
    library.products[0].name = hostile;
    writeFileSync(file, JSON.stringify(library));
  };
  await inWindow({ before: named, owner: true }, async (w) => {
    assert.equal(coreCall(w.env, "list_products")[0].name, hostile);
    // The name alone, not the block that holds it and the line under it.
    const name = await w.find(`${card}//*[contains(concat(" ", @class, " "), " name ")]`, 30_000);
    assert.equal(await name.getText(), shown);
    // The override is isolated: its element reads in its own direction.
    assert.equal(await w.d.executeScript("return arguments[0].querySelector('bdi') !== null", name), true);
    const page = () => w.d.executeScript("return document.body.innerText");
    assert.doesNotMatch(await page(), raw);

    await w.click(card);
    await w.waitFor(`//main//h1[normalize-space(.)=${lit(shown)}]`);
    await w.click(`//main${xp.tab("Build")}`);
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), "Run the build command of evil")]`;
    await w.waitFor(request, 15_000);
    assert.ok((await (await w.find(request)).getText()).includes(`Run the build command of ${shown}`));
    assert.doesNotMatch(await page(), raw);

    // The window's own question: its words, the id, the title escaped and isolated.
    await w.click(`${request}${xp.button("Approve")}`);
    const question = await w.shell.next("question: ");
    assert.match(question, askedLine);
    assert.doesNotMatch(question, raw);
    const id = coreCall(w.env, "list_approvals", { onlyPending: true })[0].id;
    assert.ok(question.startsWith(`question: Approve request ${id}: \u2068Run the build command of ${shown} (Custom build): make\u2069 | `), question);
    w.shell.send("press Cancel");
    await w.waitFor(xp.holding("Not approved: the check was cancelled. Nothing was changed."));
    assert.equal(coreCall(w.env, "list_approvals", { onlyPending: true }).length, 1);
    assert.equal((await w.all(nav(shown))).length, 1, "the sidebar names it the same way");
  });
});
