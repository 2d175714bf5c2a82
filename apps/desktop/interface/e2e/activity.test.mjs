// Activity and Approvals against the real core: requests filed with
// pl-probe, jobs run in the store or pushed as the window's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { driverPath, open, portlarkPath, probePath } from "./harness.mjs";

const probe = (env, ...args) => execFileSync(probePath(), args, { env, encoding: "utf8" }).trim();
const call = (env, command, args) =>
  JSON.parse(execFileSync(driverPath(), ["call", command, args], { env, encoding: "utf8" }));

function addProduct(h, name) {
  const folder = join(h.home, name);
  mkdirSync(folder);
  writeFileSync(join(folder, "package.json"), JSON.stringify({ name, version: "1.0.0" }));
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env: h.env, stdio: "ignore" });
  return call(h.env, "list_products", "{}").find((p) => p.name === name).id;
}

// The product "acme" added from the command line, then the Activity screen.
async function activityWithProduct(h) {
  await h.page.getByText("No products").waitFor();
  const id = addProduct(h, "acme");
  await h.emit("library-changed", null);
  await h.emit("menu", { id: "view_activity" });
  return id;
}

const job = (over) => ({ kind: "build", state: "failed", created: "2026-01-01T00:00:00Z", finished: "2026-01-01T00:01:00Z", ...over });

test("an empty Activity, then a waiting request rejected on the Approvals screen", async () => {
  const plan = { title: "Publish 1.2.0 to npm", destination: "npm", irreversible: true, steps: [{ description: "Upload the package" }] };
  const h = await open({
    extraEnv: { PORTLARK_SECRETS: "file" },
    before: (_home, env) => void probe(env, "approvals", "request", "p1", "publish", "{}", "--plan", JSON.stringify(plan)),
  });
  const { page } = h;
  const main = page.getByRole("main");
  try {
    await page.getByText("No products").waitFor();
    await h.emit("menu", { id: "view_activity" });
    await main.getByText("Nothing yet.", { exact: true }).waitFor();
    await main.getByRole("button", { name: "Add product" }).waitFor();

    await h.emit("menu", { id: "view_approvals" });
    await main.getByText("1 waiting", { exact: true }).waitFor();
    const waiting = main.getByRole("list", { name: "Waiting for your approval" });
    await waiting.getByText("Cannot be undone").waitFor();
    assert.match(await waiting.locator(".meta").first().innerText(), / now · Cannot be undone$/);
    await waiting.getByText("Upload the package").waitFor();
    await waiting.getByRole("button", { name: "Approve" }).waitFor();
    await waiting.getByRole("button", { name: "Reject" }).click();
    await page.getByRole("status").filter({ hasText: "Rejected: Publish 1.2.0 to npm" }).waitFor();
    await main.getByText("Nothing waiting.", { exact: true }).waitFor();
    const recent = main.getByRole("list", { name: "Recent decisions" });
    await recent.getByText("Publish 1.2.0 to npm").waitFor();
    await recent.getByText("Rejected", { exact: true }).waitFor();
  } finally {
    await h.close();
  }
});

test("a failed job's detail and log, the filters, and building again without a target", async () => {
  const h = await open({ before: (_home, env) => void probe(env, "jobs", "run-demo", "fail", "The demo broke.") });
  const { page } = h;
  const main = page.getByRole("main");
  try {
    const id = await activityWithProduct(h);
    const detail = main.getByRole("region", { name: "Job" });
    await detail.getByRole("alert").filter({ hasText: "The demo broke." }).waitFor();
    await detail.getByRole("log", { name: "Job log" }).getByText("Working.").waitFor();
    await detail.getByRole("button", { name: "Report a Problem…" }).waitFor();

    const show = main.getByRole("radiogroup", { name: "Show" });
    await show.getByRole("radio", { name: "Running 0" }).click();
    await main.getByText("Nothing running.", { exact: true }).waitFor();
    await show.getByRole("radio", { name: "Failed 1" }).click();

    await h.emit("job-event", { type: "state", job: job({ id: "b1", product_id: id, title: "Build acme", data: {} }) });
    const jobs = main.getByRole("list", { name: "Jobs" });
    await jobs.getByRole("button", { name: /Build acme/ }).click();
    await detail.getByText("No output.").waitFor();
    await detail.getByRole("button", { name: "Build again" }).click();
    await main.getByRole("heading", { name: "acme" }).waitFor();
    assert.equal(h.calls.includes("start_build"), false);
  } finally {
    await h.close();
  }
});

test("packaging again asks for the signing and passes it; a long log draws only what shows", async () => {
  const lines = Array.from({ length: 3001 }, (_, i) => ({ stream: "stdout", text: `line ${i + 1}` }));
  const started = job({ id: "k2", kind: "package", title: "Package acme as PKG", state: "queued", finished: null });
  const h = await open({
    fakes: { get_signing: { identity: "Dev ID", installer_identity: "Inst" }, start_package: started, job_log: lines },
  });
  const { page } = h;
  const main = page.getByRole("main");
  try {
    const id = await activityWithProduct(h);
    await h.emit("job-event", { type: "state", job: job({ id: "k1", kind: "package", product_id: id, title: "Package acme as PKG" }) });
    const detail = main.getByRole("region", { name: "Job" });
    const log = detail.getByRole("log", { name: "Job log" });
    // It follows the end: the last rows are drawn, the first are not.
    await log.getByText("line 3001", { exact: true }).waitFor();
    assert.equal(await log.getByText("line 1", { exact: true }).count(), 0);
    assert.equal(await detail.getByRole("button", { name: "Wrap" }).count(), 0);
    assert.ok((await log.locator(".line").count()) < 100);

    await detail.getByRole("button", { name: "Package again" }).click();
    await main.getByRole("list", { name: "Jobs" }).getByText("Waiting").waitFor();
    const call = h.sent.find((c) => c.cmd === "start_package");
    assert.deepEqual(call.args, { productId: id, request: { format: "pkg", sign_identity: "Dev ID", installer_identity: "Inst" } });
  } finally {
    await h.close();
  }
});

test("Recent decisions say how the work a yes started ended: stopped and failed in their tones", async () => {
  const decided = (id, title) => ({
    id, product_id: "p1", action: "build", state: "executed", plan: { title }, requested_by: "app",
    created: "2026-01-01T00:00:00Z", decided: "2026-01-01T00:00:10Z", job_id: `job-${id}`,
  });
  const approvals = [decided("a", "Build One"), decided("b", "Build Two"), decided("c", "Build Three")];
  const jobs = [
    job({ id: "job-a", product_id: "p1", state: "cancelled", summary: "Stopped because Portlark quit." }),
    job({ id: "job-b", product_id: "p1", state: "failed", error: "Folder not found: the folder of One is not at /x any more." }),
    job({ id: "job-c", product_id: "p1", state: "succeeded" }),
  ];
  const h = await open({ fakes: { list_approvals: approvals, list_jobs: jobs } });
  const main = h.page.getByRole("main");
  try {
    await h.page.getByText("No products").waitFor();
    await h.emit("menu", { id: "view_approvals" });
    const recent = main.getByRole("list", { name: "Recent decisions" });
    const row = (title) => recent.getByRole("listitem").filter({ hasText: title });
    await row("Build One").getByText("Stopped", { exact: true }).waitFor();
    await row("Build One").getByText("Stopped because Portlark quit.").waitFor();
    await row("Build Two").getByText("Failed", { exact: true }).waitFor();
    await row("Build Two").getByText(/^Folder not found/).waitFor();
    await row("Build Three").getByText("Done", { exact: true }).waitFor();
    assert.equal(await row("Build One").getByText("Done", { exact: true }).count(), 0);
    assert.equal(await row("Build Two").getByText("Done", { exact: true }).count(), 0);
  } finally {
    await h.close();
  }
});
