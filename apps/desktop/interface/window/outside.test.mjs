// Text from outside Portlark, on every screen that shows it in the real
// window: a product named with escape sequences, a bell and a direction
// override, a build whose log line holds them, a version, a folder and a
// picture's file name that hold them, and a project shared by another app
// under such a name. Each reads with its control characters written visibly
// and set apart in a direction of its own: the log view, the Remove dialog,
// the Ecosystem table, the Add dialog, History, the Package tab and the Publish tab. The same
// `portlark-desktop` under Xvfb as window.test.mjs, driven through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { coreCall, lit, missing, portlarkPath, xp } from "./harness.mjs";
import { acmeFolder, approve, inWindow, nav } from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

// ESC ] 52 (the clipboard), BEL, ESC [ 2J (clear the screen) and U+202E (right-to-left override).
const hostile = "evil\x1b]52;c;ZXZpbA==\x07\x1b[2J\u202egnp.exe";
const shown = "evil\\e]52;c;ZXZpbA==\\a\\e[2J\\u202Egnp.exe";
const raw = /[\x1b\x07\u202e]/;
const picture = "pic\x1b[2J\u202egnp.png";
const version = "2.0.0\u202e-evil";
const folder = "new\x1b[2J\u202efolder";

// acme as the library holds it after a hand edit: the hostile name, a
// picture of a hostile name, a saved release of a hostile version; its
// build prints a hostile line; another app shares a project under a hostile
// name; a folder of a hostile name waits to be added.
function prepared(home, env) {
  const recipe = "@printf 'log \\342\\200\\256 evil \\007 \\033[2J done\\n'; mkdir -p dist && echo hello > dist/acme.txt";
  execFileSync(portlarkPath(), ["add", acmeFolder(home, recipe), "--anyway"], { env, stdio: "ignore" });
  // A command-line program, so the Package tab has formats to offer.
  execFileSync(portlarkPath(), ["target", "edit", "acme", "Custom build", "--platform", "cli"], { env, stdio: "ignore" });
  const file = join(env.PORTLARK_HOME, "library.json");
  const library = JSON.parse(readFileSync(file, "utf8"));
  library.products[0].name = hostile;
  // The window's own icon (512 px): the tab says it is too small, naming it.
  copyFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "icons", "icon.png"), join(home, picture));
  library.products[0].icon = join(home, picture);
  // A destination of the same hostile name, copying to a folder of a hostile name.
  library.products[0].destinations = [{ kind: "this-mac", label: hostile, channel: "stable", environment: "", settings: { folder: join(home, folder) } }];
  writeFileSync(file, JSON.stringify(library));
  const release = { version, channel: "stable", created: "2026-01-02T00:00:00Z", notes: "", artifacts: [], publishes: [], state: "published" };
  const docs = join(env.PORTLARK_HOME, "products", library.products[0].id);
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, "releases.json"), JSON.stringify([release]));
  env.TOVIKLABS_HOME = join(home, "tovik");
  mkdirSync(env.TOVIKLABS_HOME);
  const shared = [{ name: hostile, root: join(home, "site\u202e"), apps: ["ramplark"], updated: "2026-01-01T00:00:00Z" }];
  writeFileSync(join(env.TOVIKLABS_HOME, "registry.json"), JSON.stringify(shared));
  const added = join(home, folder);
  mkdirSync(added);
  writeFileSync(join(added, "package.json"), JSON.stringify({ name: "pkg\u200bname\u202e", version: "1.0.0", scripts: { build: "x" } }));
}

test("a hostile name, file name, version and log line read visibly and isolated on every screen", async () => {
  await inWindow({ before: prepared, owner: true, extraEnv: { TOVIKLABS_HOME: "" } }, async (w) => {
    const page = () => w.d.executeScript("return document.body.innerText");
    const clean = async (where) => assert.doesNotMatch(await page(), raw, where);
    const isolated = (element) => w.d.executeScript("return arguments[0].querySelector('bdi') !== null || arguments[0].closest('bdi') !== null", element);

    // The build: its log line in the log view.
    await w.click(nav(shown));
    await w.waitFor(`//main//h1[normalize-space(.)=${lit(shown)}]`);
    // The Overview and its About panel: the name in the header, isolated, and nothing raw.
    assert.equal(await isolated(await w.find(`//main//h1[normalize-space(.)=${lit(shown)}]`)), true);
    await w.waitFor(`//main//section[@aria-labelledby='about-heading']`, 15_000);
    await clean("the Overview");
    await w.click(`//main${xp.tab("Build")}`);
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), "Run the build command of evil")]`;
    await approve(w, `${request}${xp.button("Approve")}`);
    const built = () => coreCall(w.env, "list_jobs", { productId: "acme", limit: 5 }).some((j) => j.kind === "build" && j.state === "succeeded");
    await w.d.wait(built, 30_000, "the build did not succeed");
    await w.click(nav("Activity"));
    await w.click(`(${xp.list("Jobs")}//button)[1]`);
    const line = `//main//*[@role='log'][@aria-label='Job log']//*[contains(@class, 'text')][contains(., 'evil')]`;
    const logged = await w.find(line, 15_000);
    assert.match(await logged.getText(), /\\u202E evil \\a/);
    assert.equal(await isolated(logged), true);
    await clean("the log view");

    // History: the saved release's version.
    await w.click(nav(shown));
    await w.click(`//main${xp.tab("Releases")}`);
    const cell = await w.find(`//main//td[contains(@class, 'version')]`, 15_000);
    assert.match(await cell.getText(), /^2\.0\.0\\u202E-evil/);
    assert.equal(await isolated(cell), true);
    await clean("History");

    // The Package tab: the picture the icons are made from, by its file name.
    await w.click(`//main${xp.tab("Package")}`);
    const made = await w.find(`//main//*[contains(normalize-space(.), "gnp.png")][not(*[contains(normalize-space(.), "gnp.png")])]`, 15_000);
    assert.match(await made.getText(), /pic\\e\[2J\\u202Egnp\.png is 512 by 512 px/);
    await clean("the Package tab");

    // The Publish tab: the destination's name, in its row and its dialog's title.
    await w.click(`//main${xp.tab("Publish")}`);
    const destination = await w.find(`//main${xp.list("Destinations")}/li//strong[contains(normalize-space(.), "gnp.exe")]`, 15_000);
    assert.equal(await destination.getText(), shown);
    assert.equal(await isolated(destination), true);
    await clean("the Publish tab");
    await w.click(`//main${xp.list("Destinations")}/li[.//strong[contains(normalize-space(.), "gnp.exe")]]${xp.button("Publish")}`);
    const publish = `//*[@role='dialog'][.//h2[normalize-space(.)=${lit(`Publish to ${shown}`)}]]`;
    assert.equal(await isolated(await w.find(`${publish}//h2`, 15_000)), true);
    await clean("the Publish dialog");
    await w.click(`${publish}${xp.button("Cancel")}`);

    // The Remove dialog's title and words.
    await w.click(`//main${xp.button("More")}`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Remove"]`);
    const remove = `//*[@role='dialog'][.//h2[normalize-space(.)=${lit(`Remove ${shown}?`)}]]`;
    assert.equal(await isolated(await w.find(`${remove}//h2`, 15_000)), true);
    await w.find(`${remove}//p[contains(normalize-space(.), "2.0.0\\u202E-evil")]`);
    await clean("the Remove dialog");
    await w.click(`${remove}${xp.button("Keep")}`);

    // The Ecosystem table: a name and a folder another app shared.
    await w.click(nav("Settings"));
    const row = await w.find(`//main//table[@aria-label="Shared projects"]//tr[.//*[contains(@class, 'name')]]`, 15_000);
    const text = await row.getText();
    assert.ok(text.includes(shown), text);
    assert.ok(text.includes("site\\u202E"), text);
    assert.equal(await isolated(await w.find(`//main//table//*[contains(@class, 'name')]`)), true);
    await clean("the Ecosystem table");

    // The Add dialog: the folder dropped, the name found in it and the note on what was taken out.
    await w.emit("drag", { phase: "drop", paths: [join(w.home, folder)] });
    const dialog = xp.dialog("Add a folder");
    await w.waitFor(`${dialog}//h3[normalize-space(.)="pkgname"]`, 30_000);
    await w.waitFor(`${dialog}//*[contains(normalize-space(.), "new\\e[2J\\u202Efolder")]`);
    await w.waitFor(`${dialog}//*[contains(normalize-space(.), "a zero-width space (U+200B) and a bidirectional control (U+202E)")]`);
    await clean("the Add dialog");
  });
});
