// The Library against the real core: the empty library, then a product added
// with `portlark add` that shows once the back end says the library changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, portlarkPath } from "./harness.mjs";

test("the empty Library, then a product added from the command line", async () => {
  const h = await open();
  const { page } = h;
  try {
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Library" }).waitFor();
    for (const text of ["No products", "Add a project folder", "Or drop it here."]) await main.getByText(text, { exact: true }).waitFor();
    await main.getByRole("button", { name: /^Choose folder/ }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Add product" }).count(), 0);
    assert.equal(await page.title(), "Portlark");

    const folder = join(h.home, "acme");
    mkdirSync(folder);
    writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "acme", version: "1.2.0" }));
    execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env: h.env, stdio: "ignore" });
    await h.emit("library-changed", null);

    await main.getByText("1 product", { exact: true }).waitFor({ timeout: 5000 });
    const sidebar = page.getByRole("navigation", { name: "Sidebar" });
    await sidebar.getByRole("list", { name: "Products" }).getByRole("button", { name: "acme" }).waitFor();
    const card = main.getByRole("button", { name: /acme/ });
    await card.getByText("Not built yet").waitFor();
    assert.deepEqual(
      await card.getByRole("list", { name: "Release line" }).getByRole("listitem").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label"))),
      ["Added: done", "Built: not yet", "Packaged: not yet", "Published: not yet"],
    );
    assert.equal(await main.getByRole("button", { name: "Add product" }).count(), 1);
    assert.equal(await main.getByText("Add a project folder").count(), 0);

    // The card's menu from the keyboard: the product actions, first item focused, Escape gives the focus back.
    await card.focus();
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu", { name: "acme" });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Open", "Show in File Manager", "Save setup to project", "Remove"]);
    assert.equal(await menu.getByRole("menuitem", { name: "Open" }).evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press("ArrowUp");
    assert.equal(await menu.getByRole("menuitem", { name: "Remove" }).evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press("Escape");
    assert.equal(await menu.count(), 0);
    assert.equal(await card.evaluate((e) => e === document.activeElement), true);

    // Saving the setup writes the project's setup file and says so.
    await card.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Save setup to project" }).click();
    await page.getByText("Saved to .toviklabs/portlark.json. Commit it to share it.").waitFor();
    assert.ok(existsSync(join(folder, ".toviklabs", "portlark.json")));

    await card.click();
    await main.getByRole("heading", { name: "acme" }).waitFor();
    assert.equal(await sidebar.getByRole("button", { name: "acme" }).getAttribute("aria-current"), "page");
  } finally {
    await h.close();
  }
});
