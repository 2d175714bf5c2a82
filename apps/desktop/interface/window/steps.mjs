// The steps the real-window journeys share: the sample folder "acme", the
// sidebar, opening a product, and a yes given as a person gives it (the
// login password typed into the window's own question). Each journey file
// imports them; none runs a test itself.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { delimiter, join } from "node:path";
import { coreCall, lit, missing, ownerPassword, portlarkPath, xp } from "./harness.mjs";

export { inWindow } from "./harness.mjs";

export const nav = (name) => `//nav[@aria-label='Sidebar']//button[.//*[contains(@class, 'label')][normalize-space(.)=${lit(name)}]]`;

// "acme": a git folder whose Makefile writes dist/acme.txt, version 1.0.0;
// `recipe` replaces the Makefile's one command.
export function acmeFolder(home, recipe = "mkdir -p dist && echo hello > dist/acme.txt") {
  const folder = join(home, "acme");
  mkdirSync(folder);
  writeFileSync(join(folder, "Makefile"), `all:\n\t${recipe}\n`);
  writeFileSync(join(folder, "VERSION"), "1.0.0\n");
  firstCommit(folder);
  return folder;
}

// Everything in `folder` as the first commit of a new repository.
function firstCommit(folder) {
  const git = (...args) => execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", ...args], { cwd: folder, stdio: "ignore" });
  git("init", "-q");
  git("add", ".");
  git("commit", "-qm", "First");
}

// The requests of the window's store, decided or not.
export const requests = (w) => coreCall(w.env, "list_approvals", { onlyPending: false });

// Every yes of this suite goes through here, as a person gives it: Approve in
// the page, then the login password typed into the question the window asks
// outside the page (GTK's, reached through the shell's test driver) and its
// Approve pressed; PAM under pam_wrapper checks it. Its primary line is the
// window's own words with the request id and the title, isolated in its own
// direction. With `typo` a wrong password comes first: the window asks again
// and says why; with `hold` the last question stays open that many ms. With
// the right password it answers once a request was approved.
export const askedLine =
  /^question: Approve request ap-[0-9a-f]{10}: \u2068[^\u2068\u2069]+\u2069 \| (The password did not match\. Try again\. \| )?Type your login password for .+ to approve this request\. \| entry Password: \| buttons \[Cancel\] \[Approve\]$/u;
export async function approve(w, button, password = ownerPassword, { typo = false, hold = 0 } = {}) {
  const decided = new Set(requests(w).filter((r) => r.state !== "pending").map((r) => r.id));
  await w.click(button);
  let question = await w.shell.next("question: ");
  assert.match(question, askedLine);
  if (typo) {
    w.shell.send("type not the password");
    w.shell.send("press Approve");
    question = await w.shell.next("question: ");
    assert.match(question, askedLine);
    assert.match(question, /\| The password did not match\. Try again\. \|/);
    // Nothing was decided by the typo.
    assert.equal(requests(w).filter((r) => !decided.has(r.id) && r.state !== "pending").length, 0);
  }
  // `hold`: the question stays open that long, as a person finds the password.
  if (hold) await new Promise((resolve) => setTimeout(resolve, hold));
  w.shell.send(`type ${password}`);
  w.shell.send("press Approve");
  if (password !== ownerPassword) return;
  const approved = () => requests(w).some((r) => !decided.has(r.id) && ["approved", "executed"].includes(r.state));
  await w.d.wait(approved, 30_000, "no request was approved");
}

export async function openProduct(w, name, tab) {
  await w.click(nav(name));
  await w.waitFor(`//main//h1[normalize-space(.)=${lit(name)}]`);
  if (tab) await w.click(`//main${xp.tab(tab)}`);
}

// A product's newest build (acme's unless named), as the store has it.
export const newestBuild = (w, product = "acme") =>
  coreCall(w.env, "list_jobs", { productId: product, limit: 10 }).find((j) => j.kind === "build");

// The Build tab's Build: it waits for a yes, and the window opens Approvals
// on its request; approved there, the build starts. `wrongFirst`: a wrong
// password comes first, and the window asks again. `product`: its name, which is its id.
export async function startApprovedBuild(w, { wrongFirst = false, product = "acme" } = {}) {
  await openProduct(w, product, "Build");
  await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
  const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), ${lit(`Run the build command of ${product}`)})]`;
  await approve(w, `${request}${xp.button("Approve")}`, ownerPassword, { typo: wrongFirst });
  await w.waitFor(xp.status(`Approved: Run the build command of ${product}`));
  await w.gone(request);
  await w.d.wait(() => newestBuild(w, product) !== undefined, 30_000, "the approved build did not start");
}

// The Build tab's Build of a command approved before: no yes is asked; it
// runs to its end.
export async function buildAgain(w, product = "acme") {
  const before = newestBuild(w, product)?.id;
  await openProduct(w, product, "Build");
  await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
  await w.d.wait(() => {
    const b = newestBuild(w, product);
    return b && b.id !== before && b.state === "succeeded";
  }, 60_000, "the build did not succeed");
}

// A control pressed until what it opens or sets shows: a button drawn again
// as the page reads its records again takes no press for a moment, and a
// choice made while a tab settles can be drawn over.
export async function pressUntil(w, control, shows, what, { tries = 5, ms = 10_000 } = {}) {
  for (let tried = 1; ; tried++) {
    await w.click(control);
    if (await w.waitFor(shows, ms).then(() => true, () => false)) return;
    assert.ok(tried < tries, what);
  }
}

// A release option of the Releases tab's Next release, chosen until it holds
// (the notes from git arrive on their own time and can draw over a choice),
// then Prepare pressed and its toast awaited.
export async function prepareRelease(w, group, label, writes, version) {
  const next = xp.region("Next release");
  await w.waitFor(`${next}//textarea`, 30_000);
  const option = `${next}//*[@role='radiogroup'][@aria-label=${lit(group)}]//label[contains(normalize-space(.), ${lit(label)})]`;
  await pressUntil(w, option, `${next}${xp.holding(writes)}`, `choosing ${label} did not hold`, { tries: 6, ms: 5_000 });
  await w.click(`${next}${xp.buttonStarting("Prepare")}`);
  await w.waitFor(xp.status(`Prepared ${version}`));
}

// The same, run to its end.
export async function buildApproved(w, { timeout = 30_000, ...options } = {}) {
  await startApprovedBuild(w, options);
  await w.d.wait(() => newestBuild(w, options.product)?.state === "succeeded", timeout, "the approved build did not succeed");
}

// acme published to the suggested destination "This computer (test)", the yes given in the window.
export async function publishedHere(w, version) {
  await openProduct(w, "acme", "Publish");
  await w.click(`${xp.list("Suggested destinations")}/li[contains(normalize-space(.), "This computer (test)")]${xp.button("Add")}`);
  await w.waitFor(xp.status("Added This computer (test)."));
  await w.click(`${xp.list("Destinations")}${xp.button("Publish")}`);
  await w.click(`${xp.dialog("Publish to This computer (test)")}${xp.button("Show plan")}`);
  await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
  await w.waitFor(`${xp.list("History")}/li[starts-with(normalize-space(.), "${version} to This computer (test) Published")]`, 30_000);
}

// acme added from the command line before the window opens.
export function addedAcme(home, env, recipe) {
  execFileSync(portlarkPath(), ["add", acmeFolder(home, recipe), "--anyway"], { env, stdio: "ignore" });
}

// ---- lark-pkg, an npm package published to a registry on loopback ----------------

// The environment of its windows: npm asks nothing of the network, and the
// token saved before the window opens is read by the window (secrets in the
// home's own file).
export const npmEnv = { npm_config_update_notifier: "false", npm_config_fetch_retries: "0", PORTLARK_SECRETS: "file" };

export const registryRow = `${xp.list("Destinations")}/li[contains(normalize-space(.), "Own registry")]`;
/** The registry's dist-tags of lark-pkg. */
export const distTags = async (registry) => (await fetch(`${registry.url}lark-pkg`).then((r) => r.json()))["dist-tags"];

// lark-pkg: a git folder holding an npm package at 1.0.0, added from the
// command line, its one destination the registry on the Stable channel with
// the registry's token saved under the account "local".
export function larkPkg(registry) {
  return (home, env) => {
    const folder = join(home, "lark-pkg");
    mkdirSync(folder);
    writeFileSync(join(folder, "package.json"), JSON.stringify({ name: "lark-pkg", version: "1.0.0", main: "index.js" }));
    writeFileSync(join(folder, "index.js"), "module.exports = 1;\n");
    writeFileSync(join(folder, ".gitignore"), "*.tgz\n");
    firstCommit(folder);
    execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
    coreCall(env, "save_destination", {
      productId: "lark-pkg", index: null,
      config: { kind: "npm", label: "Own registry", channel: "stable", environment: "", settings: { registry: registry.url, account: "local" } },
    });
    // A registry of its own takes a token of its own, under a named account.
    coreCall(env, "set_secret", { account: "npm:token#local", value: registry.token });
  };
}

// The publish dialog once it read the newest build's version.
export async function prefilled(w, dialog, version) {
  const field = `${dialog}//input[@id='publish-version']`;
  await w.d.wait(async () => (await w.value(field)) === version, 30_000, `the publish dialog did not read ${version}`);
}

// A publish's end in the Publish tab's History: published, or the failure's own words.
export async function published(w, version) {
  const line = `${xp.list("History")}/li[starts-with(normalize-space(.), ${lit(`${version} to Own registry`)})]`;
  await w.waitFor(line, 90_000);
  const newest = coreCall(w.env, "list_jobs", { productId: "lark-pkg", limit: 5 }).find((j) => j.kind === "publish");
  assert.equal(newest?.state === "failed" ? newest.error : null, null, "the publish failed");
  await w.waitFor(`${xp.list("History")}/li[starts-with(normalize-space(.), ${lit(`${version} to Own registry Published`)})]`);
}

// The Publish tab's Publish of the newest build: its dialog, once it holds `version`.
export async function openPublishDialog(w, version) {
  await openProduct(w, "lark-pkg", "Publish");
  await w.click(`${registryRow}${xp.button("Publish")}`);
  const dialog = xp.dialog("Publish to Own registry");
  await prefilled(w, dialog, version);
  return dialog;
}

// The same, its plan (holding `planLine`) approved with the login password.
export async function publishToRegistry(w, version, planLine) {
  const dialog = await openPublishDialog(w, version);
  await w.click(`${dialog}${xp.button("Show plan")}`);
  await w.waitFor(`//*[@role='dialog']//p[contains(normalize-space(.), ${lit(planLine)})]`, 30_000);
  await approve(w, `//*[@role='dialog']${xp.button("Approve and publish")}`);
  await published(w, version);
}

// ---- the pointer, as real X events (xdotool) ------------------------------------

const onPath = (name) => (process.env.PATH ?? "").split(delimiter).some((dir) => dir && existsSync(join(dir, name)));

/** Why a journey that moves the real pointer cannot run here, or null: it fails then, and says so. */
export function pointerMissing() {
  return missing() ?? (onPath("xdotool") ? null : "The real-window pointer test needs xdotool (Debian's xdotool); scripts/install-deps installs it.");
}

export const xdo = (w, ...args) => execFileSync("xdotool", args, { env: w.env, encoding: "utf8" }).trim();

/** The X window of the one window "Portlark". */
export const windowId = (w) => xdo(w, "search", "--sync", "--onlyvisible", "--name", "^Portlark$").split("\n")[0];

/** The window's place and size on the screen, from the X server. */
export function geometryOf(w, id) {
  const out = xdo(w, "getwindowgeometry", id);
  const m = /Position: (-?\d+),(-?\d+)[^]*Geometry: (\d+)x(\d+)/.exec(out);
  assert.ok(m, out);
  return m.slice(1).map(Number);
}

/** A point of an element on the screen (`fx`, `fy`: where across it): the page fills the window below the menu bar. */
export async function screenPoint(w, id, element, fx = 0.5, fy = 0.5) {
  const [x, y, inner] = await w.d.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return [r.left + r.width * arguments[1], r.top + r.height * arguments[2], window.innerHeight];",
    element, fx, fy,
  );
  const [left, top, , height] = geometryOf(w, id);
  return [Math.round(left + x), Math.round(top + (height - inner) + y)];
}

// ---- the file chooser, GTK's own, through the shell's test driver ----------------

/** The open file chooser's line ("chooser: TITLE | folder PATH"), once one is open. */
export async function chooserShown(w, ms = 15_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    w.shell.send("chooser");
    let line;
    do line = await w.shell.next(""); while (!line.startsWith("chooser: ") && line !== "driver: no chooser");
    if (line.startsWith("chooser: ")) return line;
    assert.ok(Date.now() < deadline, "no file chooser opened");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** `path` chosen in the open chooser, as a person types it and presses Open. */
export async function choose(w, path) {
  w.shell.send(`choose ${path}`);
  assert.equal(await w.shell.next("chosen: "), `chosen: ${path}`);
}
