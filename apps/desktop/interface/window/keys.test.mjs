// Keys and requests of a second week in the real window, with an npm
// package and a real verdaccio on loopback: a key the registry refuses, at a
// publish or at the key's check in Accounts, is remembered (the destination
// needs a new key, the Overview says it blocks, Accounts shows it on every
// visit, the failed publish's toast says the cause in words) until a good
// key is saved; a request Portlark withdrew
// is badged Withdrawn and asked for again once however often it is pressed,
// and one the person rejected is asked for again too. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { coreCall, lit, missing, verdaccio, xp } from "./harness.mjs";
import {
  approve, buildAgain, buildApproved, distTags, inWindow, larkPkg, nav, npmEnv, openProduct, openPublishDialog,
  prepareRelease, publishToRegistry, registryRow, requests,
} from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");
const account = `${xp.list("npm accounts")}/li[contains(normalize-space(.), "local")]`;

// The destination's key replaced where the row that needs a new key leads:
// its Set up, the account's key pasted there. The key is checked as it is
// saved, at the registry the destination uses: one the registry refuses
// keeps the editor open, the refusal said at the field.
async function replaceKey(w, token, refused = false) {
  await openProduct(w, "lark-pkg", "Publish");
  await w.click(`${registryRow}${xp.button("Set up")}`, 30_000);
  const editor = xp.dialog("Set up Own registry");
  // The hint speaks of the registry this destination publishes to, not npm's public one.
  await w.waitFor(`${editor}${xp.holding("A token 127.0.0.1:")}`, 15_000);
  await w.fill(`${editor}//input[@type='password']`, token);
  await w.click(`${editor}${xp.button("Save")}`);
  if (!refused) return w.gone(editor, 15_000);
  await w.waitFor(`${editor}//*[@role="alert"][contains(normalize-space(.), "by 127.0.0.1:")]`, 30_000);
  await w.click(`${editor}${xp.button("Cancel")}`);
  await w.gone(editor, 15_000);
}

// The npm account "local" given another key in Accounts, as a person replaces
// one there: its check runs at the registry its destination uses.
async function replaceInAccounts(w, token) {
  await w.click(nav("Accounts"));
  await w.click(`${account}${xp.button("More for npm (local)")}`, 30_000);
  await w.click(`//*[@role='menuitem'][normalize-space(.)="Replace key"]`);
  const form = `//form[@aria-label='npm keys']`;
  await w.fill(`${form}//input[@type='password']`, token);
  await w.click(`${form}${xp.button("Save")}`);
  await w.gone(form, 15_000);
  await w.gone(`${account}//*[normalize-space(.)="Checking..."]`, 30_000);
}

// A publish the registry refuses: said in words, and the key marked refused.
async function publishRefused(w) {
  const said = "Own registry refused the saved key, npm (local): save a new one in Accounts, then publish again.";
  await w.click(`${await openPublishDialog(w, "1.0.0")}${xp.button("Show plan")}`);
  const failed = () => coreCall(w.env, "list_jobs", { productId: "lark-pkg", limit: 20 }).filter((j) => j.kind === "publish" && j.state === "failed").length;
  const before = failed();
  await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
  await w.d.wait(() => failed() > before, 90_000, "the publish did not fail");
  const toast = await w.find(xp.status(said), 15_000);
  assert.doesNotMatch(await toast.getText(), /npm publish|\/tmp\/|npm notice/);
}

// A refused key, remembered everywhere: the destination needs a new key,
// the Overview says it blocks, Accounts says why on this visit and the next.
async function remembered(w) {
  const why = coreCall(w.env, "secret_refusals")["npm:token#local"];
  assert.ok(why, "the key is not marked refused");
  await openProduct(w, "lark-pkg", "Publish");
  await w.waitFor(`${registryRow}//*[normalize-space(.)="Needs a new key"]`, 30_000);
  await openProduct(w, "lark-pkg", "Overview");
  await w.waitFor(`//main${xp.button("Fix: Destinations")}`, 30_000);
  await w.find(`${banner}//h2[normalize-space(.)="Set up Own registry"]`);
  for (const visit of [["Accounts"], ["Library", "Accounts"]]) {
    for (const place of visit) await w.click(nav(place));
    await w.waitFor(`${account}//*[normalize-space(.)=${lit(why)}]`, 30_000);
  }
}

test("a refused key is remembered until a good one is saved, twice; a withdrawn request and a rejected one are asked for again, once each", async () => {
  const registry = await verdaccio();
  assert.ok(registry, "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry");
  const wrong = { ...registry, token: "not-the-token" };
  await inWindow({ before: larkPkg(wrong), owner: true, extraEnv: npmEnv }, async (w) => {
    await buildApproved(w, { product: "lark-pkg", timeout: 60_000 });
    await publishRefused(w);
    await remembered(w);
    // Another key, saved in the destination's own setup: checked there, refused, never Ready.
    await replaceKey(w, "still-not-the-token", true);
    await remembered(w);
    // A third, saved in Accounts: its own check refuses it, before any publish.
    await replaceInAccounts(w, "nor-this-one");
    await remembered(w);

    // The registry's own key, checked in Accounts: the mark goes, and the destination publishes.
    await replaceInAccounts(w, registry.token);
    await w.d.wait(() => !coreCall(w.env, "secret_refusals")["npm:token#local"], 15_000, "the good key is still marked refused");
    await openProduct(w, "lark-pkg", "Publish");
    await w.waitFor(`${registryRow}//*[normalize-space(.)="Ready"]`, 30_000);
    await publishToRegistry(w, "1.0.0", "Nothing sent yet.");
    assert.equal((await distTags(registry)).latest, "1.0.0");

    // A request left waiting, then its destination changed: Portlark withdraws it.
    await openProduct(w, "lark-pkg", "Releases");
    await prepareRelease(w, "Version", "Patch", "Writes 1.0.1 into package.json", "1.0.1");
    await buildAgain(w, "lark-pkg");
    await w.click(`${await openPublishDialog(w, "1.0.1")}${xp.button("Show plan")}`);
    await w.click(`//*[@role='dialog']${xp.button("Decide later")}`);
    const product = coreCall(w.env, "list_products")[0];
    coreCall(w.env, "save_destination", { productId: product.id, index: 0, config: { ...product.destinations[0], settings: { ...product.destinations[0].settings, access: "public" } } });
    await w.d.wait(() => requests(w).some((r) => r.state === "rejected"), 15_000, "the request was not withdrawn");

    await w.click(nav("Approvals"));
    const decided = (text) => `${xp.list("Recent decisions")}/li[.//*[normalize-space(.)=${lit(text)}]]`;
    await w.waitFor(`${decided("Withdrawn")}`, 30_000);
    const again = await w.find(`${decided("Withdrawn")}${xp.button("Ask again")}`);
    await w.d.actions().doubleClick(again).perform();
    await w.waitFor(xp.status("Asked again: "), 15_000);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await w.all(xp.status("Asked again: "))).length, 1, "two toasts for one press and its echo");
    assert.equal(requests(w).filter((r) => r.state === "pending").length, 1);

    // Rejected by the person: asked for again as well.
    const waiting = `//main${xp.list("Waiting for your approval")}`;
    await w.click(`${waiting}${xp.button("Reject")}`);
    await w.waitFor(`${decided("Rejected")}${xp.button("Ask again")}`, 30_000);
    await w.click(`${decided("Rejected")}${xp.button("Ask again")}`);
    await w.d.wait(() => requests(w).filter((r) => r.state === "pending").length === 1, 15_000, "the rejected request was not asked for again");
  }).finally(registry.stop);
});
