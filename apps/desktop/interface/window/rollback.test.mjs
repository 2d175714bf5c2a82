// The second week in the real window: an npm package released twice to a
// real verdaccio on loopback, then rolled back from the window where the
// plan said it could be, and the same again (a third release, a second
// rollback). Go back is offered for a release a newer one replaced; after
// each rollback the Overview, the Library card, History and the registry's
// `latest` agree, and the version taken back is not offered again. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { coreCall, lit, missing, verdaccio, xp } from "./harness.mjs";
import {
  approve, buildAgain, buildApproved, distTags, inWindow, larkPkg, nav, npmEnv, openProduct, prepareRelease,
  pressUntil, publishToRegistry,
} from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");
const card = `//main//ul[contains(@class, "grid")]//button[.//*[contains(@class, "name")]]`;
const historyRow = (version) => `${xp.region("History")}//tr[td[contains(@class, "version")][starts-with(normalize-space(.), ${lit(version)})]]`;

test("two releases and a rollback, twice: Go back where the plan said, and the Overview, card, History and registry agree", async () => {
  const registry = await verdaccio();
  assert.ok(registry, "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry");
  await inWindow({ before: larkPkg(registry), owner: true, extraEnv: npmEnv }, async (w) => {
    const releases = () => coreCall(w.env, "list_releases", { productId: "lark-pkg" });
    const stateOf = (version) => releases().find((r) => r.version === version)?.state;
    await buildApproved(w, { product: "lark-pkg", timeout: 60_000 });
    await publishToRegistry(w, "1.0.0", "Go back on the Releases tab");
    assert.equal((await distTags(registry)).latest, "1.0.0");

    for (const [next, bump] of [["1.1.0", "Minor"], ["1.2.0", "Minor"]]) {
      // The next release, prepared, built and published: it replaces the one before.
      await openProduct(w, "lark-pkg", "Releases");
      await prepareRelease(w, "Version", bump, `Writes ${next} into package.json`, next);
      await buildAgain(w, "lark-pkg");
      // The plan says where the way back is.
      await publishToRegistry(w, next, "Portlark can go back to an earlier release here afterwards with Go back on the Releases tab");
      assert.equal((await distTags(registry)).latest, next);
      assert.equal(stateOf("1.0.0"), "superseded");

      // Go back is offered for the release the new one replaced, where the plan said.
      await openProduct(w, "lark-pkg", "Releases");
      await w.waitFor(`${historyRow("1.0.0")}//*[normalize-space(.)="Replaced by a newer one"]`, 30_000);
      assert.equal((await w.all(`${historyRow(next)}${xp.button(`Go back to ${next}`)}`)).length, 0, "the current release offers Go back");
      const ask = `//*[@role='dialog']${xp.button("Ask for approval")}`;
      await pressUntil(w, `${historyRow("1.0.0")}${xp.button("Go back to 1.0.0")}`, ask, "Go back did not open its dialog");
      await w.click(ask);
      await w.waitFor(xp.status("Rollback waits for your approval above."));
      const waiting = `//main${xp.region("Waiting for your approval")}`;
      await w.click(`${waiting}${xp.button("Review plan")}`);
      await approve(w, `${waiting}${xp.button("Approve")}`);
      await w.d.wait(async () => (await distTags(registry)).latest === "1.0.0", 90_000, "latest did not go back to 1.0.0");
      await w.d.wait(() => stateOf(next) === "rolled_back" && stateOf("1.0.0") === "published", 30_000, "the records did not settle");
      // History follows its own Go back where it was asked, without leaving the tab; newest first.
      await w.waitFor(`${historyRow(next)}//*[normalize-space(.)="Rolled back"]`, 15_000);
      await w.waitFor(`${historyRow("1.0.0")}//*[contains(@class, "tag")][normalize-space(.)="current"]`, 15_000);
      const versions = await w.all(`${xp.region("History")}//tbody/tr/td[contains(@class, "version")]`);
      assert.match(await versions[0].getText(), new RegExp(`^${next.replaceAll(".", "\\.")}`), "History lists the newest release first");

      // The Overview reads the records: what is out again, nothing of the version taken back to publish.
      await openProduct(w, "lark-pkg", "Overview");
      await w.waitFor(`${banner}//h2[normalize-space(.)="Rolled back to 1.0.0"]`, 30_000);
      assert.equal(await (await w.find(`${banner}//p`)).getText(),
        `Version 1.0.0 is out again; ${next} was taken back. Raise the version to release again.`);
      assert.equal((await w.all(`${banner}${xp.button("Publish")}`)).length, 0);
      // The readiness list offers the next release, not the version taken back.
      await w.waitFor(`//main${xp.button("Prepare the next release")}`, 30_000);
      assert.equal((await w.all(`//main${xp.buttonStarting(`Ship ${next}`)}`)).length, 0);
      await w.waitFor(`//main//ul[@aria-label="Release line"]/li[@aria-label="Published: done"]`);
      // The Library card says the same.
      await w.click(xp.button("Library"));
      await w.waitFor(`${card}//*[contains(@class, "status")][starts-with(normalize-space(.), "Rolled back to 1.0.0")]`, 15_000);
      // History: the version taken back is said so, 1.0.0 is current again.
      await openProduct(w, "lark-pkg", "Releases");
      await w.waitFor(`${historyRow(next)}//*[normalize-space(.)="Rolled back"]`, 30_000);
      await w.waitFor(`${historyRow("1.0.0")}//*[contains(@class, "tag")][normalize-space(.)="current"]`);
      await w.click(nav("lark-pkg"));
    }
  }).finally(registry.stop);
});
