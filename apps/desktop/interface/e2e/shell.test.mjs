// The shell around the screens: shortcuts and the modal rule, the palette,
// the crash and safe-start screens, the fatal screen, the drop overlay and toasts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { open } from "./harness.mjs";

const focused = (locator) => locator.evaluate((e) => e === document.activeElement || e.contains(document.activeElement));

test("shortcuts, the sheet that lists them, and the palette", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByRole("main").getByRole("heading", { name: "Library" }).waitFor();
    const search = page.getByRole("button", { name: /Search or run/ });
    assert.match(await search.innerText(), /Ctrl\+K/);

    await page.keyboard.press("Control+/");
    const sheet = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await sheet.waitFor();
    const rows = await sheet.locator("dt").allInnerTexts();
    assert.deepEqual(rows, [
      "Command palette", "Library", "Approvals", "Activity", "Accounts", "Settings", "Add product", "Open folder",
      "Keyboard shortcuts", "Close sheet or palette",
    ]);
    assert.deepEqual((await sheet.locator("dd").allInnerTexts()).slice(-2), ["Ctrl+/", "Esc"]);
    // Under a dialog a shortcut runs nothing; Tab stays inside the sheet.
    await page.keyboard.press("Control+k");
    await page.keyboard.press("Control+2");
    assert.equal(await page.getByRole("dialog", { name: "Command palette" }).count(), 0);
    await page.getByRole("main").getByRole("heading", { name: "Library" }).waitFor();
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await focused(sheet), true);
    }
    await page.keyboard.press("Escape");
    assert.equal(await sheet.count(), 0);

    await page.keyboard.press("Control+2");
    await page.getByRole("main").getByRole("heading", { name: "Approvals" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Approvals" }).getAttribute("aria-current"), "page");

    await page.keyboard.press("Control+k");
    const palette = page.getByRole("dialog", { name: "Command palette" });
    const field = palette.getByPlaceholder("Search products and actions");
    assert.equal(await focused(field), true);
    const options = palette.getByRole("option");
    assert.equal(await options.first().getAttribute("aria-selected"), "true");
    await page.keyboard.press("ArrowUp");
    assert.equal(await options.last().getAttribute("aria-selected"), "true");
    await page.keyboard.press("Control+n");
    assert.equal(await options.first().getAttribute("aria-selected"), "true");
    // In the window the menu's Ctrl+N comes as "Add Product…": in the palette it moves the selection.
    await h.emit("menu", { id: "file_add" });
    assert.equal(await options.nth(1).getAttribute("aria-selected"), "true");
    assert.equal(await page.getByRole("dialog", { name: "Add product" }).count(), 0);
    await page.keyboard.press("ArrowUp");
    await field.fill("zzzz");
    await palette.getByText('No match for "zzzz"').waitFor();
    await field.fill("activ");
    assert.equal(await options.first().innerText().then((t) => t.split("\n")[0]), "Activity");
    await page.keyboard.press("Enter");
    assert.equal(await palette.count(), 0);
    await page.getByRole("main").getByRole("heading", { name: "Activity" }).waitFor();

    await page.keyboard.press("Control+k");
    await page.keyboard.press("Escape");
    assert.equal(await palette.count(), 0);
    assert.equal(await focused(page.locator("body")), true);

    // A double click on the search field opens the palette and keeps it: the
    // second press lands on the backdrop just drawn where the field was.
    await search.dblclick();
    await page.waitForTimeout(700);
    assert.equal(await palette.count(), 1);
    await page.mouse.click(5, 5);
    assert.equal(await palette.count(), 0);
  } finally {
    await h.close();
  }
});

test("menu items run their actions under the modal rule", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByText("No products").waitFor();
    await h.emit("menu", { id: "view_approvals" });
    await page.getByRole("main").getByRole("heading", { name: "Approvals" }).waitFor();
    await h.emit("menu", { id: "help_shortcuts" });
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
    // Under the sheet a screen's item runs nothing, and the palette does not open.
    await h.emit("menu", { id: "view_library" });
    await h.emit("menu", { id: "view_palette" });
    await h.emit("menu", { id: "no_such_item" });
    assert.equal(await page.getByRole("dialog", { name: "Command palette" }).count(), 0);
    await page.keyboard.press("Escape");
    await page.getByRole("main").getByRole("heading", { name: "Approvals" }).waitFor();
    await h.emit("menu", { id: "view_palette" });
    await page.getByRole("dialog", { name: "Command palette" }).waitFor();
  } finally {
    await h.close();
  }
});

test("a settings file that cannot be read shows only the fatal screen", async () => {
  const h = await open({ before: (home) => mkdirSync(join(home, "store", "settings.json"), { recursive: true }) });
  try {
    await h.page.getByRole("heading", { name: "Portlark could not start" }).waitFor();
    await h.page.getByText("support@portlark.app", { exact: false }).waitFor();
    assert.equal(await h.page.getByRole("navigation").count(), 0);
    assert.equal(h.calls.includes("list_products"), false);
  } finally {
    await h.close();
  }
});

for (const [name, crash, shows, hides] of [
  ["a crash last time shows the crash bar", { crashed: true, safe: false }, ["Portlark quit unexpectedly.", "Library"], []],
  ["two crashes open in safe start, with the update check when possible",
    { crashed: true, safe: true, can_update: true }, ["Portlark quit twice while opening.", "Check for Updates…", "Report a Problem…"], ["Portlark quit unexpectedly."]],
  ["safe start without an updater offers the report alone",
    { crashed: true, safe: true, can_update: false }, ["Portlark quit twice while opening.", "Report a Problem…"], ["Check for Updates…"]],
]) {
  test(name, async () => {
    const h = await open({ fakes: { crash_status: crash } });
    try {
      for (const text of shows) await h.page.getByText(text, { exact: true }).first().waitFor();
      for (const text of hides) assert.equal(await h.page.getByText(text, { exact: true }).count(), 0);
      if (!crash.safe) {
        await h.page.getByRole("button", { name: "Not Now" }).click();
        assert.equal(await h.page.getByText("Portlark quit unexpectedly.").count(), 0);
      } else {
        await h.page.keyboard.press("Control+1");
        await h.page.getByText("No products").waitFor();
      }
    } finally {
      await h.close();
    }
  });
}

test("the drop overlay shows off the Library only", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByText("No products").waitFor();
    await h.emit("drag", { phase: "enter" });
    assert.equal(await page.getByText("Drop to add").count(), 0);
    await h.emit("drag", { phase: "leave" });
    await page.keyboard.press("Control+2");
    await page.getByRole("main").getByRole("heading", { name: "Approvals" }).waitFor();
    await h.emit("drag", { phase: "enter" });
    await page.getByText("Drop to add").waitFor();
    await h.emit("drag", { phase: "leave" });
    assert.equal(await page.getByText("Drop to add").count(), 0);
  } finally {
    await h.close();
  }
});

test("a failed job's toast copies its text and opens the log", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByText("No products").waitFor();
    // The test origin is not a secure one, so the page gets a clipboard of the test's own.
    await page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t) => void (window.copied = t) } });
    });
    const job = { id: "j1", kind: "build", title: "Build acme", state: "failed", created: "2026-01-01T00:00:00Z", error: "Build failed: exit 2" };
    await h.emit("job-event", { type: "state", job });
    const toast = page.getByRole("status").filter({ hasText: "Build acme failed: exit 2" });
    await toast.waitFor();
    await toast.getByRole("button", { name: "Copy details" }).click();
    await toast.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => window.copied), "Build acme failed: exit 2");
    await toast.getByRole("button", { name: "Show log" }).click();
    assert.equal(await toast.count(), 0);
    await page.getByRole("main").getByRole("heading", { name: "Activity" }).waitFor();
  } finally {
    await h.close();
  }
});

test("a toast wraps its long words and covers none of an open dialog's buttons", async () => {
  const h = await open();
  const { page } = h;
  try {
    await page.getByText("No products").waitFor();
    // In the last size the corner's toasts would lie over the dialog's footer.
    for (const [width, height] of [[1240, 800], [960, 620], [960, 300]]) {
      await page.setViewportSize({ width, height });
      await h.emit("menu", { id: "file_add" });
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      const path = `/home/someone/${"very-long-folder-name-".repeat(8)}acme`;
      const job = { id: `j${width}`, kind: "build", title: "Build acme", state: "failed", created: "2026-01-01T00:00:00Z",
        error: `Folder not found: the folder of acme is not at ${path} any more (moved, renamed or deleted). Choose where it is now with Locate folder.` };
      await h.emit("job-event", { type: "state", job });
      const toast = page.getByRole("status").filter({ hasText: "Build acme failed" });
      await toast.waitFor();
      const box = await toast.boundingBox();
      // Wrapped: all of it inside the window; the line cut short keeps the whole sentence in its details.
      assert.ok(box.x >= 0 && box.x + box.width <= width && box.y + box.height <= height, JSON.stringify(box));
      assert.match(await toast.locator(".detail").innerText(), /Choose where it is now with Locate folder\.$/);
      for (const button of await dialog.locator("footer button").all()) {
        const b = await button.boundingBox();
        const apart = b.x + b.width <= box.x || box.x + box.width <= b.x || b.y + b.height <= box.y || box.y + box.height <= b.y;
        assert.ok(apart, `the toast ${JSON.stringify(box)} covers ${await button.innerText()} ${JSON.stringify(b)} at ${width} by ${height}`);
      }
      await toast.getByRole("button", { name: "Dismiss" }).click();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  } finally {
    await h.close();
  }
});
