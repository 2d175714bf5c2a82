// The Assets tab against the real core: a product with imported files and
// an icon set in its assets folder, and a demo-film library of seven
// projects in the temporary home's Videos/Showlark.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { open, portlarkPath } from "./harness.mjs";

// A 1×1 PNG.
const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
const put = (path, body) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, body);
};

function fixture(home, env) {
  const folder = join(home, "acme");
  put(join(folder, "README.md"), "# Acme\n\nAcme keeps your notes tidy and quick to find.\n");
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
  const assets = join(env.PORTLARK_HOME, "products", "acme", "assets");
  put(join(assets, "showlark", "launch", "stills", "hero.png"), png);
  put(join(assets, "showlark", "launch", "social", "card.png"), png);
  put(join(assets, "showlark", "launch", "notes.txt"), "not a picture");
  put(join(assets, "icons", "mac", "icon_512.png"), png);
  for (let i = 1; i <= 7; i++) {
    const project = join(home, "Videos", "Showlark", `Film${i}-2026120${i}-101500`);
    put(join(project, "stills", "a.png"), png);
    if (i === 7) {
      put(join(project, "demo.mp4"), "");
      put(join(project, "social", "s.png"), png);
    }
  }
}

test("imported files, demo-film projects, store text and screenshot sizes", async () => {
  const h = await open({ before: fixture });
  const { page } = h;
  try {
    // The test origin is not a secure one, so the page gets a clipboard of the test's own.
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t) => void (window.copied = t) } });
    });
    const main = page.getByRole("main");
    await main.getByRole("button", { name: /acme/ }).click();
    await main.getByRole("tablist", { name: "Product" }).getByRole("tab", { name: "Assets" }).click();

    // Every picture counts, the icon set is not among the imported files, other kinds are left out.
    const files = main.getByRole("region", { name: "Imported files", exact: true });
    await files.getByText("3 files", { exact: true }).waitFor();
    assert.deepEqual(await files.getByRole("heading", { level: 3 }).allInnerTexts(), ["launch · social", "launch · stills"]);
    await files.getByText("hero.png", { exact: true }).waitFor();
    assert.equal(await files.getByText("icon_512.png").count(), 0);
    assert.equal(await files.getByText("notes.txt").count(), 0);
    assert.equal(await files.getByText("1×1 · 70 B").count(), 2);
    const icons = main.getByRole("region", { name: "Icons", exact: true });
    await icons.getByText("1 icon file made").waitFor();
    await icons.getByRole("button", { name: "Make again" }).waitFor();

    // Six of seven projects, newest first; importing one reads the assets again.
    const projects = main.getByRole("region", { name: "Showlark projects", exact: true });
    await projects.getByText("1 older project is not shown.", { exact: true }).waitFor();
    const rows = await projects.getByRole("listitem").allInnerTexts();
    assert.equal(rows.length, 6);
    assert.match(rows[0], /^Film7\nVideo, 1 still, 1 social · /);
    await projects.getByRole("button", { name: "Import Film7" }).click();
    await page.getByRole("status").filter({ hasText: "Imported 3 files from Film7." }).waitFor();
    await files.getByText("6 files", { exact: true }).waitFor();
    await files.getByRole("heading", { name: "Film7-20261207-101500 · stills" }).waitFor();

    // Store text without AI; the counters count and nothing is cut.
    const store = main.getByRole("region", { name: "Store text", exact: true });
    await store.getByText("Written from the README, within store limits.").waitFor();
    // Off a Mac, a product that points to no store does not start on Apple's.
    assert.notEqual(await store.locator("select").inputValue(), "mac_app_store");
    await store.locator("select").selectOption("mac_app_store");
    await store.getByRole("button", { name: "Write" }).click();
    await store.getByText(/^Written by Portlark without AI\..* Edits are not saved: copy what you keep\.$/).waitFor();
    await store.getByRole("button", { name: "Rewrite" }).waitFor();
    const name = store.getByLabel("Name", { exact: true });
    const counter = name.locator("xpath=preceding-sibling::div[1]").locator(".counter");
    await name.fill("x".repeat(31));
    assert.equal(await counter.innerText(), "1 over");
    assert.match(await counter.getAttribute("class"), /\bover\b/);
    assert.equal(await name.inputValue(), "x".repeat(31));
    await name.fill("x".repeat(28));
    assert.equal(await counter.innerText(), "28 of 30");
    assert.match(await counter.getAttribute("class"), /\bnear\b/);
    await name.locator("xpath=preceding-sibling::div[1]").getByRole("button", { name: "Copy" }).click();
    await store.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => window.copied), "x".repeat(28));

    // The imported stills and social images go to the check.
    const shots = main.getByRole("region", { name: "Screenshot sizes", exact: true });
    assert.notEqual(await shots.locator("select").inputValue(), "mac-app-store");
    await shots.locator("select").selectOption("mac-app-store");
    await shots.getByRole("button", { name: "Check 4 imported" }).click();
    await shots.getByRole("list", { name: "Screenshot checks" }).getByRole("listitem").first().waitFor();
    const sent = h.sent.find((s) => s.cmd === "check_store_images");
    assert.equal(sent.args.store, "mac-app-store");
    assert.equal(sent.args.paths.length, 4);
  } finally {
    await h.close();
  }
});
