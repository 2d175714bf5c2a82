// Long waits in the real window, with an npm package and a real verdaccio on
// loopback: the password question held open past the page engine's own 10 s
// of quiet (12 s, then 30 s after a wrong password) never costs the window
// or the yes; yeses in a row come more than 10 s apart; the open Approvals
// page follows a request filed elsewhere and a no given at the terminal; a
// tooltip the page changed under leaves the page drawn where it was. The
// engine's timer is what is tested, so these waits are real. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through
// WebKitWebDriver; the pointer moves as real X events (xdotool).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { coreCall, portlarkPath, verdaccio, xp } from "./harness.mjs";
import {
  approve, buildAgain, buildApproved, distTags, inWindow, larkPkg, nav, npmEnv, openProduct, openPublishDialog,
  pointerMissing, prepareRelease, published, requests, screenPoint, windowId, xdo,
} from "./steps.mjs";

const why = pointerMissing();
if (why) throw new Error(why);

const quiet = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A publish of the newest build whose password question stays open `hold` ms.
async function publishHeld(w, version, hold, typo) {
  const dialog = await openPublishDialog(w, version);
  await w.click(`${dialog}${xp.button("Show plan")}`);
  await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`, undefined, { typo, hold });
  await published(w, version);
}

// The card's name under the real pointer until its tooltip shows; then the
// page changes beneath it. Where the tooltip was, the screen shows the page.
async function tooltipLeavesNoPaint(w) {
  const id = windowId(w);
  const name = await w.find(`//main//ul//li//*[contains(@class, "name")][normalize-space(.)="lark-pkg"]`, 30_000);
  const [x, y] = await screenPoint(w, id, name, 0.3, 0.5);
  xdo(w, "mousemove", String(x), String(y));
  const shown = await w.shell.next("popup: ", 15_000);
  const [, kind, ...rect] = shown.split(" ");
  assert.match(kind, /Tooltip/, shown);
  await w.emit("menu", { id: "view_activity" });
  await w.waitFor(`//main//h1[normalize-space(.)="Activity"]`);
  // The pointer moves on, off the window: the tooltip goes from over a page it no longer belongs to.
  xdo(w, "mousemove", "2", "2");
  await w.shell.next("popup-gone: ", 15_000);
  await quiet(500);
  w.shell.send(`drawn ${rect.join(" ")}`);
  const drawn = Number((await w.shell.next("drawn: ")).slice(7));
  assert.ok(drawn <= 5, `${drawn}% of where the tooltip was is not the page`);
}

test("a password typed after long waits keeps the window and the yes; the page follows the terminal; a tooltip leaves no paint", async () => {
  const registry = await verdaccio();
  assert.ok(registry, "verdaccio is not installed: scripts/install-deps installs it in tests/npm-registry");
  await inWindow({ before: larkPkg(registry), owner: true, extraEnv: npmEnv }, async (w) => {
    await tooltipLeavesNoPaint(w);

    await buildApproved(w, { product: "lark-pkg", timeout: 60_000 });
    // The next yes comes after the engine's own 10 s without a message.
    await quiet(11_000);
    await publishHeld(w, "1.0.0", 12_000, false);
    assert.equal((await distTags(registry)).latest, "1.0.0");

    // The window goes on: a release prepared and built, its request filed
    // from another process and turned down at the terminal, each seen on the
    // open Approvals page.
    await openProduct(w, "lark-pkg", "Releases");
    await w.waitFor(`${xp.region("History")}//td[contains(@class, "version")][starts-with(normalize-space(.), "1.0.0")]`, 30_000);
    await prepareRelease(w, "Version", "Patch", "Writes 1.0.1 into package.json", "1.0.1");
    await buildAgain(w, "lark-pkg");
    await w.click(nav("Approvals"));
    await w.waitFor(`//main${xp.text("Nothing waiting.")}`);
    const filed = coreCall(w.env, "request_publish", { productId: "lark-pkg", destIndex: 0, version: "1.0.1", notes: "" });
    const row = `//main${xp.list("Waiting for your approval")}/li`;
    await w.waitFor(row, 15_000);
    execFileSync(portlarkPath(), ["reject", filed.id], { env: w.env, stdio: "ignore" });
    await w.waitFor(`${xp.list("Recent decisions")}/li[.//*[normalize-space(.)="Rejected"]]`, 15_000);
    await w.gone(row, 15_000);

    // Another publish: a wrong password, then the right one 30 s later.
    await publishHeld(w, "1.0.1", 30_000, true);
    assert.equal((await distTags(registry)).latest, "1.0.1");
    // Alive and answering: the page's calls still go through.
    await w.click(nav("Approvals"));
    await w.waitFor(`${xp.list("Recent decisions")}/li[.//*[normalize-space(.)="Done"]]`, 30_000);
    assert.equal(requests(w).filter((r) => r.state === "pending").length, 0);
  }).finally(registry.stop);
});
