// The guide panel against the real guide file on a fresh store: skipping moves
// through the steps, the close button hides it, "Show Guide" brings it back with
// the focus on its primary button.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open } from "./harness.mjs";

test("the guide: skip, close and reopen", async () => {
  const h = await open({ extraEnv: { PORTLARK_CONNECT: "/nonexistent/tovik-connect" } });
  const { page } = h;
  try {
    const panel = page.getByRole("region", { name: "Guide" });
    await panel.getByRole("heading", { name: "Connect your agent" }).waitFor();
    // Off a Mac, the steps of the apps that run elsewhere are left out.
    await panel.getByRole("button", { name: "Skip", exact: true }).click();
    await panel.getByRole("heading", { name: "Package the sample" }).waitFor();
    await panel.getByText("2 of 2", { exact: true }).waitFor();
    assert.equal(await panel.getByRole("heading", { name: "Check the sample" }).count(), 0);
    await panel.getByRole("button", { name: "Skip Guide" }).click();
    await panel.waitFor({ state: "detached" });

    await h.emit("menu", { id: "help_guide" });
    const primary = panel.getByRole("button", { name: "Connect Agent…" });
    await primary.waitFor();
    await page.waitForFunction(() => document.activeElement?.textContent?.includes("Connect Agent…"));
    assert.equal(await panel.getByText("1 of 2", { exact: true }).count(), 1);
  } finally {
    await h.close();
  }
});
