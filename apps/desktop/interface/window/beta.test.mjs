// A beta in the real window says its channel where the person decides: an
// npm package on a destination of the Stable channel, published to a real
// verdaccio on loopback, twice: a first release, then two betas. The main
// button names the channel with the channel rule's note and keeps what is
// out said; the plan names it too; the Releases tab opens on the beta's
// channel; the registry's `latest` stays on the stable version. A double
// click on Show plan leaves the plan to read. The same `portlark-desktop`
// under Xvfb as window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { coreCall, lit, missing, verdaccio, xp } from "./harness.mjs";
import {
  approve, buildAgain, buildApproved, distTags, inWindow, larkPkg, npmEnv, openProduct, openPublishDialog,
  prepareRelease, published, publishToRegistry, requests,
} from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const banner = xp.region("Next step");

test("a beta on a Stable destination says it goes out as a beta, twice, and latest stays on the stable release", async () => {
  const registry = await verdaccio();
  assert.ok(registry, "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry");
  await inWindow({ before: larkPkg(registry), owner: true, extraEnv: npmEnv }, async (w) => {
    await buildApproved(w, { product: "lark-pkg", timeout: 60_000 });

    // A double click on Show plan: the second click meets Approve and
    // publish in its place, which takes no press yet: the plan is read first.
    const dialog = await openPublishDialog(w, "1.0.0");
    const asked = w.shell.count("question: ");
    await w.d.actions().doubleClick(await w.find(`${dialog}${xp.button("Show plan")}`)).perform();
    await w.waitFor(`//*[@role='dialog']${xp.holding("Nothing sent yet.")}`, 30_000);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(w.shell.count("question: "), asked, "the second click was taken as a yes");
    assert.equal(requests(w).filter((r) => r.action === "publish" && r.state === "pending").length, 1);
    await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
    await published(w, "1.0.0");
    assert.deepEqual(await distTags(registry), { latest: "1.0.0" });

    for (const [beta, out] of [["1.0.1-beta.1", "Version 1.0.0 is out."], ["1.0.1-beta.2", "Version 1.0.0 is out, 1.0.1-beta.1 as a beta."]]) {
      const note = `${beta} is a prerelease version, so it goes out as a beta, not as the latest stable release.`;
      // Prepared on the Beta channel (the tab opens on it for the second).
      await openProduct(w, "lark-pkg", "Releases");
      if (beta.endsWith(".2")) {
        await w.waitFor(`${xp.region("Next release")}//label[contains(@class, 'on')][normalize-space(.)="Beta"]`, 30_000);
      }
      await prepareRelease(w, "Channel", "Beta", `Writes ${beta} into package.json`, beta);

      // Prepared, not built: what is out stays said.
      await openProduct(w, "lark-pkg", "Overview");
      await w.waitFor(`${banner}//h2[normalize-space(.)=${lit(`Build ${beta}`)}]`, 30_000);
      assert.equal(await (await w.find(`${banner}//p`)).getText(), `${out} ${beta} is not built yet.`);
      await buildAgain(w, "lark-pkg");

      // Built: the main button names the channel, with the rule's note, and 1.0.0 is still out.
      await openProduct(w, "lark-pkg", "Overview");
      await w.waitFor(`${banner}//h2[normalize-space(.)=${lit(`Publish ${beta} as a beta`)}]`, 30_000);
      const said = await (await w.find(`${banner}//p`)).getText();
      assert.equal(said, `To Own registry. ${note} ${out} You approve first.`);
      await w.click(`${banner}${xp.button("Publish")}`);
      await publishToRegistry(w, beta, ", as a beta. Nothing sent yet.");
      assert.deepEqual(await distTags(registry), { latest: "1.0.0", beta });
    }
    // The Releases tab opens on the current version's channel.
    await openProduct(w, "lark-pkg", "Releases");
    await w.waitFor(`${xp.region("Next release")}//label[contains(@class, 'on')][normalize-space(.)="Beta"]`, 30_000);
    assert.equal(coreCall(w.env, "bump_preview", { productId: "lark-pkg" }).channel, "beta");
  }).finally(registry.stop);
});
