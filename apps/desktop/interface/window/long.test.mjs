// Names as long as a name may be (4 KiB) keep their place in the real
// window: a product, its build target and its destination each named with
// 4,096 characters without a space. On every screen, in the dialogs that
// name them and in the toasts, no card and not the window grows wider than
// it is, and each long name is cut with an ellipsis, the whole of it in the
// tooltip. The same `portlark-desktop` under Xvfb as window.test.mjs, driven
// through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { Key } from "selenium-webdriver";
import { join } from "node:path";
import { lit, missing, xp } from "./harness.mjs";
import { addedAcme, approve, inWindow, nav } from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

const long = (word) => `${word}-${"x".repeat(4096 - word.length - 1)}`;
const product = long("acme");
const target = long("target");
const destination = long("destination");
const names = [product, target, destination];

function prepared(home, env) {
  addedAcme(home, env);
  const file = join(env.PORTLARK_HOME, "library.json");
  const library = JSON.parse(readFileSync(file, "utf8"));
  const p = library.products[0];
  p.name = product;
  p.targets[0].name = target;
  p.destinations = [{ kind: "this-mac", label: destination, channel: "stable", environment: "", settings: { folder: join(home, "copies") } }];
  writeFileSync(file, JSON.stringify(library));
}

// What does not keep its place on the page: a card or the window wider than
// it is, a long name shown whole (outside a field or a box that scrolls), or
// cut without the whole of it in the tooltip.
const misfits = (w) =>
  w.d.executeScript(`
    const names = arguments[0];
    const out = [];
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
    const what = (e) => e.tagName.toLowerCase() + [...e.classList].filter((c) => !c.startsWith("svelte-")).map((c) => "." + c).join("") +
      (e.getAttribute("aria-label") ? "[" + e.getAttribute("aria-label").slice(0, 30) + "]" : "");
    const page = document.scrollingElement;
    if (page.scrollWidth > page.clientWidth) out.push("the window is " + page.scrollWidth + " px wide in " + page.clientWidth);
    // A box too wide, named by the innermost elements that stick out of it.
    const culprit = (box) => {
      const edge = box.getBoundingClientRect().right + 1;
      const clipped = (e) => {
        for (let a = e.parentElement; a && a !== box; a = a.parentElement) if (getComputedStyle(a).overflowX !== "visible") return true;
        return false;
      };
      const out = (e) => shown(e) && e.getBoundingClientRect().right > edge && !clipped(e);
      const leaves = [...box.querySelectorAll("*")].filter((e) => out(e) && ![...e.querySelectorAll("*")].some(out));
      return leaves.slice(0, 2).map((e) => " (" + what(e) + ": " + (e.textContent ?? "").trim().slice(0, 40) + ")").join("");
    };
    for (const e of document.querySelectorAll("main, nav, section, aside, header, [role=dialog], [role=status], .card, .panel")) {
      if (shown(e) && e.scrollWidth > e.clientWidth + 1) out.push(what(e) + " is " + e.scrollWidth + " px wide in " + e.clientWidth + culprit(e));
    }
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const name = names.find((x) => n.data.includes(x.slice(0, 40)));
      if (!name || !shown(n.parentElement)) continue;
      let scrolls = false, cut = false, tip = false;
      for (let a = n.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === "auto" || s.overflowX === "scroll") scrolls = true;
        if (s.textOverflow === "ellipsis" || (s.webkitLineClamp && s.webkitLineClamp !== "none")) cut = true;
        // A tooltip may break a long run with zero-width spaces.
        if ((a.getAttribute("title") ?? "").replaceAll("\u200b", "").includes(name)) tip = true;
      }
      if (scrolls) continue;
      if (!cut) out.push(what(n.parentElement) + " shows a long name whole: " + n.data.slice(0, 24));
      else if (!tip) out.push(what(n.parentElement) + " cuts a long name without it whole in a tooltip: " + n.data.slice(0, 24));
    }
    return [...new Set(out)];`, names);

test("4 KiB names of a product, a target and a destination keep every screen, dialog and toast to its width", async () => {
  await inWindow({ before: prepared, owner: true }, async (w) => {
    const found = [];
    const fits = async (where) => {
      // Pictures and late answers settle first.
      await new Promise((resolve) => setTimeout(resolve, 800));
      for (const m of await misfits(w)) found.push(`${where}: ${m}`);
    };
    const tab = async (name) => {
      await w.click(`//main${xp.tab(name)}`);
      await w.waitFor(`//main${xp.tab(name)}[@aria-selected='true']`);
    };

    await w.waitFor(`//main//*[contains(normalize-space(.), ${lit(product.slice(0, 40))})]`, 15_000);
    await fits("the Library");

    // The build's yes: the request on Approvals, the toast after it.
    await w.click(nav(product));
    await w.waitFor(`//main//h1[normalize-space(.)=${lit(product)}]`);
    await fits("the Overview");
    await tab("Build");
    await fits("the Build tab");
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    const request = `//main${xp.list("Waiting for your approval")}/li`;
    await w.waitFor(request, 15_000);
    await fits("the request on Approvals");
    await approve(w, `${request}${xp.button("Approve")}`);
    await w.waitFor(xp.status("Approved: Run the build command of"), 15_000);
    await fits("the toast of the yes");

    await w.click(nav(product));
    for (const name of ["Overview", "Build", "Package", "Publish", "Releases", "Assets"]) {
      await tab(name);
      await fits(`the ${name} tab`);
    }

    // Editing the target's commands; the dialogs that name them: a publish, removing the product.
    await tab("Build");
    await w.click(`//main${xp.list("Targets")}//button[@aria-haspopup='menu']`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Edit commands"]`);
    await w.waitFor(`//main//textarea[@aria-label="Build commands, one per line"]`);
    await fits("the target's commands edited");
    await w.click(`//main${xp.list("Targets")}${xp.button("Cancel")}`);
    await tab("Publish");
    await w.click(`//main${xp.list("Destinations")}${xp.button("Publish")}`);
    await w.waitFor(`//*[@role='dialog']//h2[contains(normalize-space(.), ${lit(destination.slice(0, 40))})]`, 15_000);
    await fits("the publish dialog");
    await w.click(`//*[@role='dialog']${xp.button("Cancel")}`);
    await w.gone(`//*[@role='dialog']`);
    await w.click(`//main${xp.button("More")}`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Remove"]`);
    await w.waitFor(`//*[@role='dialog']`);
    await fits("the Remove dialog");
    await w.click(`//*[@role='dialog']${xp.button("Keep")}`);
    await w.gone(`//*[@role='dialog']`);

    for (const screen of ["Approvals", "Activity", "Accounts", "Settings", "Library"]) {
      await w.click(nav(screen));
      await fits(screen);
    }
    // The palette lists the product and its actions by name.
    await w.click(`//nav[@aria-label='Sidebar']//button[contains(normalize-space(.), "Search or run")]`);
    await w.waitFor(`${xp.dialog("Command palette")}//*[@role='option']`);
    await fits("the palette");
    await w.d.actions().sendKeys(Key.ESCAPE).perform();
    await w.gone(xp.dialog("Command palette"));
    assert.deepEqual(found, []);
  });
});
