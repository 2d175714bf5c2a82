// The stand-in root view against the real core: a product saved into the
// store shows once the back end says the library changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, probePath } from "./harness.mjs";

test("a library-changed event shows a product added to the store", async () => {
  const h = await open();
  try {
    await h.page.getByRole("heading", { name: "Library" }).waitFor();
    assert.equal(await h.page.locator("#app li").count(), 0);

    const product = join(h.home, "product.json");
    writeFileSync(product, JSON.stringify({ id: "p1", name: "Harbor Notes", root: join(h.home, "harbor"), source: { url: join(h.home, "harbor"), kind: "local" }, added: "2026-01-01T00:00:00Z" }));
    execFileSync(probePath(), ["store", "save-product", product], { env: h.env });
    await h.emit("library-changed", null);

    await h.page.getByText("Harbor Notes").waitFor({ timeout: 5000 });
    assert.equal(await h.page.title(), "Portlark");
  } finally {
    await h.close();
  }
});
