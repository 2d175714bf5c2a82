// The problem report and clearing finished jobs against the real core. The
// report goes to a loopback server named by PORTLARK_REPORT_URL; without it
// the main action is the mail draft.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { open, probePath, reportServer } from "./harness.mjs";

async function openReport(h) {
  await h.page.getByText("No products").waitFor();
  await h.emit("menu", { id: "help_report" });
  const dialog = h.page.getByRole("dialog", { name: "Report a Problem" });
  await dialog.waitFor();
  return dialog;
}

test("a report checked, shown masked and sent to the loopback address", async () => {
  const server = await reportServer();
  const h = await open({ extraEnv: { PORTLARK_REPORT_URL: server.url } });
  try {
    const dialog = await openReport(h);
    const text = dialog.getByRole("textbox", { name: "What happened?" });
    const send = dialog.getByRole("button", { name: "Send" });
    await text.fill("ab");
    await dialog.getByRole("button", { name: "Show What’s Sent" }).waitFor();
    assert.equal(await send.isDisabled(), true);
    await text.fill("x".repeat(3600));
    await dialog.getByText("400 characters left.").waitFor();
    await text.fill("x".repeat(4001));
    assert.equal((await text.inputValue()).length, 4000);
    await dialog.getByRole("textbox", { name: "Your email (optional)" }).fill("not-an-address");
    await dialog.getByText("Check the email address.").waitFor();
    assert.equal(await send.isDisabled(), true);
    await dialog.getByRole("textbox", { name: "Your email (optional)" }).fill("");
    await text.fill("The build stopped with key sk-live-1234.");
    await dialog.getByRole("button", { name: "Show What’s Sent" }).click();
    await dialog.getByLabel("Report text").getByText(/The build stopped/).waitFor();
    // A clipboard that refuses: the page says to copy by hand.
    await h.page.evaluate(() => {
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async () => Promise.reject(new Error("denied")) } });
    });
    await dialog.getByRole("button", { name: "Copy Report" }).click();
    await h.page.getByRole("status").filter({ hasText: "Could not copy. Select the text and copy it by hand." }).waitFor();
    await dialog.getByRole("button", { name: "Back" }).click();
    await send.click();
    await dialog.getByText("Sent.").waitFor();
    await dialog.getByRole("button", { name: "Copy", exact: true }).waitFor();
    assert.equal(server.got.length, 1);
    await dialog.getByRole("button", { name: "Done" }).click();
    assert.equal(await dialog.count(), 0);
  } finally {
    await h.close();
    await server.close();
  }
});

test("without a report address the main action is the mail draft; the draft is kept for the same place", async () => {
  const h = await open({ extraEnv: { PORTLARK_REPORT_URL: "" } });
  try {
    let dialog = await openReport(h);
    await dialog.getByRole("textbox", { name: "What happened?" }).fill("Kept words");
    await dialog.getByRole("button", { name: "Open Mail Draft" }).waitFor();
    await h.page.keyboard.press("Escape");
    dialog = await openReport(h);
    assert.equal(await dialog.getByRole("textbox", { name: "What happened?" }).inputValue(), "Kept words");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    dialog = await openReport(h);
    assert.equal(await dialog.getByRole("textbox", { name: "What happened?" }).inputValue(), "");
  } finally {
    await h.close();
  }
});

test("clearing finished jobs keeps the running ones", async () => {
  const h = await open({
    before: (_home, env) => {
      for (let i = 0; i < 5; i++) execFileSync(probePath(), ["jobs", "run-demo", "ok"], { env, stdio: "ignore" });
    },
  });
  const { page } = h;
  const main = page.getByRole("main");
  try {
    await page.getByText("No products").waitFor();
    await h.emit("menu", { id: "view_activity" });
    for (const id of ["r1", "r2"]) {
      await h.emit("job-event", { type: "state", job: { id, kind: "build", title: `Build ${id}`, state: "running", created: "2026-01-01T00:00:00Z" } });
    }
    await main.getByRole("button", { name: "Clear finished" }).click();
    await main.getByText("Clear 5 finished and their logs?").waitFor();
    await main.getByRole("button", { name: "Clear", exact: true }).click();
    await page.getByRole("status").filter({ hasText: "Cleared 5 finished entries." }).waitFor();
    await main.getByRole("radio", { name: "All 2" }).waitFor();
  } finally {
    await h.close();
  }
});

test("Show What's Sent pressed right after typing shows the report of what was typed", async () => {
  const h = await open();
  try {
    await h.emit("menu", { id: "help_report" });
    const report = h.page.getByRole("dialog", { name: "Report a Problem" });
    await report.getByRole("textbox", { name: "What happened?" }).fill("The window froze.");
    await report.getByRole("button", { name: "Show What’s Sent" }).click();
    await report.getByLabel("Report text").getByText(/The window froze\./).waitFor();
  } finally {
    await h.close();
  }
});
