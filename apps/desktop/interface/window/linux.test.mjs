// The window on Linux as a person meets it: what it says of Mac-only work,
// fields that take what the command line takes, a cancelled password
// question, a product just added and the machine's facts in a problem
// report. `portlark-desktop` under Xvfb, driven through WebKitWebDriver;
// pastes are real pastes from the window's clipboard. Run as a program: it
// ends with status 77 (skipped) where the driver or Xvfb is missing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Key } from "selenium-webdriver";
import { reportServer } from "../e2e/harness.mjs";
import { coreCall, inWindow, missing, portlarkPath, xp } from "./harness.mjs";

const why = missing();
if (why) {
  console.log(why);
  process.exit(77);
}

const nav = (name) => `//nav[@aria-label='Sidebar']//button[.//*[contains(@class, 'label')][normalize-space(.)=${JSON.stringify(name)}]]`;

// A folder added from the command line before the window opens.
function added(home, env, name, files) {
  const folder = join(home, name);
  mkdirSync(folder);
  for (const [file, text] of Object.entries(files)) writeFileSync(join(folder, file), text);
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
  return folder;
}

const extension = {
  "manifest.json": JSON.stringify({ manifest_version: 3, name: "Tab Tidy", version: "1.0.0", description: "Tidies tabs." }),
  "background.js": "chrome.runtime.onInstalled.addListener(() => {});\n",
};
const makefile = { Makefile: "all:\n\tmkdir -p dist && echo hello > dist/acme.txt\n", VERSION: "1.0.0\n" };

// No toast or note in the window is drawn as an alarm.
async function noAlarm(w, where = "") {
  assert.deepEqual(await w.all(`${where}//*[@role='status'][.//*[contains(concat(' ', @class, ' '), ' bad ')]]`), []);
  assert.deepEqual(await w.all(`${where}//*[contains(normalize-space(.), 'lacks its')]`), []);
}

test("Settings, Signing on Linux for a browser extension says what needs macOS and raises no alarm", async () => {
  const before = (home, env) => {
    added(home, env, "tab-tidy", extension);
    // A second product without a macOS app keeps a choice from before, with the Accounts key not set up.
    added(home, env, "acme", makefile);
    coreCall(env, "set_signing", { productId: "acme", settings: { identity: "-", installer_identity: null, entitlements: null, notary: { kind: "accounts_key" } } });
  };
  await inWindow({ before }, async (w) => {
    await w.click(nav("Settings"));
    const signing = "//section[@id='signing']";
    // What needs macOS, and what applies here.
    await w.waitFor(`${signing}${xp.text("Mac signing and notarization need macOS: Apple's codesign and notarytool run only on a Mac. What Portlark signs on this computer: update feeds, with the updater keys on each product's Releases tab, and the SHA256SUMS checksums beside released files.")}`, 30_000);
    const choose = async (name) => {
      const select = await w.find(`${signing}//select[@id='sign-product']`);
      await select.findElement({ xpath: `.//option[normalize-space(.)=${JSON.stringify(name)}]` }).then((o) => o.click());
    };
    await choose("Tab Tidy");
    await w.waitFor(`${signing}${xp.text("Tab Tidy has no macOS app, so it needs no Mac signing. Nothing to set here.")}`, 30_000);
    // Nothing Apple-only is offered, and nothing is red.
    for (const apple of ["Signing identity", "Entitlements", "Notarization"]) {
      assert.deepEqual(await w.all(`${signing}//*[(self::label or self::span) and normalize-space(.)=${JSON.stringify(apple)}]`), [], apple);
    }
    assert.deepEqual(await w.all(`${signing}//*[contains(concat(' ', @class, ' '), ' bad ')]`), []);
    await noAlarm(w, signing);

    // Kept choices show, to change or clear, still without an alarm.
    await choose("acme");
    await w.waitFor(`${signing}${xp.text("acme has no macOS app, so nothing signs with these choices. They stay as saved until you change or clear them.")}`);
    await w.waitFor(`${signing}${xp.holding("Your App Store Connect key lacks its")}`);
    assert.deepEqual(await w.all(`${signing}//*[contains(concat(' ', @class, ' '), ' bad ')]`), []);
  });
});

test("a destination field refuses a pasted line break and an overlong value by the field, and saves neither", async () => {
  const before = (home, env) => {
    added(home, env, "acme", makefile);
    coreCall(env, "save_destination", {
      productId: "acme", index: null, config: { kind: "this-mac", label: "Releases here", channel: "stable", environment: "", settings: {} },
    });
  };
  await inWindow({ before, owner: true }, async (w) => {
    await w.click(nav("acme"));
    await w.click(`//main${xp.tab("Publish")}`);
    await w.click(`//main${xp.button("More for Releases here")}`);
    await w.click(`//*[@role='menuitem'][normalize-space(.)="Settings"]`);
    const editor = xp.dialog("Set up Releases here");
    const folder = `${editor}${xp.labelled("Folder (optional)")}`;

    // A real paste: the window's clipboard holds two lines, and Ctrl+V goes to the field.
    w.shell.send("clipboard ~/Releases\\nOld");
    await w.shell.next("clipboard: set");
    await w.click(folder);
    await (await w.find(folder)).sendKeys(Key.chord(Key.CONTROL, "v"));
    const refusal = "Folder is one line: take out the line break or other control character. Nothing was pasted.";
    await w.waitFor(`${editor}${xp.text(refusal)}`);
    assert.equal(await w.value(folder), "");

    // One line pastes as it is, and the sentence goes.
    w.shell.send("clipboard ~/Releases");
    await w.shell.next("clipboard: set");
    await (await w.find(folder)).sendKeys(Key.chord(Key.CONTROL, "v"));
    await w.gone(`${editor}${xp.text(refusal)}`);
    assert.equal(await w.value(folder), "~/Releases");

    // Longer than the command line takes: said by the field, under its label, with Cancel and Save in reach.
    await w.d.executeScript(
      "const f = arguments[0]; f.value = '~/' + 'x'.repeat(4998); f.dispatchEvent(new Event('input', { bubbles: true }));",
      await w.find(folder),
    );
    await w.click(`${editor}${xp.button("Save")}`);
    await w.waitFor(`${editor}${xp.text("Folder is 5000 bytes; it holds at most 4 KiB.")}`);
    await w.waitFor(`${editor}${xp.button("Cancel")}`);
    const saved = coreCall(w.env, "destinations", { productId: "acme" }).configured[0].config.settings;
    assert.equal(saved.folder ?? null, null);
  });
});

test("cancelling the password question is a calm note, and the request still waits", async () => {
  await inWindow({ before: (home, env) => added(home, env, "acme", makefile), owner: true }, async (w) => {
    await w.click(nav("acme"));
    await w.click(`//main${xp.tab("Build")}`);
    await w.click(`${xp.list("Targets")}${xp.button("Build")}`);
    const request = `//main${xp.list("Waiting for your approval")}/li[contains(normalize-space(.), "Run the build command of acme")]`;
    await w.click(`${request}${xp.button("Approve")}`);
    await w.shell.next("question: ");
    w.shell.send("press Cancel");
    await w.waitFor(xp.status("Not approved: the check was cancelled. Nothing was changed."), 30_000);
    await noAlarm(w);
    await w.waitFor(request);
    const waiting = coreCall(w.env, "list_approvals", { onlyPending: false }).map((r) => r.state);
    assert.deepEqual(waiting, ["pending"]);
  });
});

test("a folder added in the window opens as the product shown; its import's details say when it ended", async () => {
  await inWindow({ before: (home, env) => added(home, env, "tab-tidy", extension) }, async (w) => {
    await w.click(nav("Tab Tidy"));
    await w.waitFor(`//main//h1[normalize-space(.)="Tab Tidy"]`);
    const folder = join(w.home, "acme");
    mkdirSync(folder);
    for (const [file, text] of Object.entries(makefile)) writeFileSync(join(folder, file), text);
    await w.emit("drag", { phase: "drop", paths: [folder] });
    await w.click(`${xp.dialog("Add a folder")}${xp.button("Add acme")}`);
    await w.waitFor(`//main//h1[normalize-space(.)="acme"]`, 30_000);

    // The row's time is the end; the details say the start, the length and the end.
    await w.click(nav("Activity"));
    const row = `${xp.list("Jobs")}//button[contains(normalize-space(.), "acme")]`;
    await w.click(row);
    await w.waitFor(`${xp.region("Job")}//p[contains(normalize-space(.), "started") and contains(normalize-space(.), " · ended ")]`);
  });
});

test("the Add dialog draws a guessed build's command as code, and a package.json without a name is no 'Custom build package'", async () => {
  await inWindow({}, async (w) => {
    const folder = join(w.home, "noname");
    mkdirSync(folder);
    writeFileSync(join(folder, "package.json"), JSON.stringify({ version: "1.0.0", scripts: { build: "node -e 1" } }));
    // The page takes dropped files once its Library has come.
    await w.waitFor(xp.text("No products"));
    await w.emit("drag", { phase: "drop", paths: [folder] });
    const dialog = xp.dialog("Add a folder");
    await w.waitFor(`${dialog}//dd[normalize-space(.)="a project with its own build command (version 1.0.0)"]`, 30_000);
    await w.waitFor(`${dialog}//code[normalize-space(.)="npm run build"]`);
    assert.deepEqual(await w.all(`${dialog}//*[contains(text(), "\`")]`), []);
    assert.deepEqual(await w.all(`${dialog}//*[contains(normalize-space(.), "Custom build package")]`), []);
  });
});

test("a build card shows every saved command", async () => {
  const before = (home, env) => {
    added(home, env, "acme", makefile);
    const target = coreCall(env, "list_products")[0].targets[0].id;
    coreCall(env, "save_build_commands", {
      productId: "acme", targetId: target,
      commands: ["clean", "all", "check"].map((goal) => ({ program: "make", args: [goal], cwd: "", env: {} })),
    });
  };
  await inWindow({ before }, async (w) => {
    await w.click(nav("acme"));
    await w.click(`//main${xp.tab("Build")}`);
    for (const goal of ["clean", "all", "check"]) await w.waitFor(`${xp.list("Targets")}//code[normalize-space(.)="$ make ${goal}"]`);
    assert.deepEqual(await w.all(`${xp.list("Targets")}//*[normalize-space(.)="Details"]`), []);
  });
});

// What os-release says of this machine, as the report names it.
function systemName() {
  const fields = Object.fromEntries(
    readFileSync("/etc/os-release", "utf8").split("\n").filter((l) => l.includes("=")).map((l) => {
      const at = l.indexOf("=");
      return [l.slice(0, at), l.slice(at + 1).replace(/^["']|["']$/g, "")];
    }),
  );
  return fields.PRETTY_NAME || [fields.NAME, fields.VERSION_ID].filter(Boolean).join(" ");
}

test("a problem report carries this machine's system in the fields the receiver reads", async () => {
  const server = await reportServer();
  await inWindow({ extraEnv: { PORTLARK_REPORT_URL: server.url } }, async (w) => {
    await w.click(nav("Settings"));
    await w.click(`//main${xp.button("Report a Problem…")}`);
    const dialog = xp.dialog("Report a Problem");
    await w.waitFor(`${dialog}${xp.holding(systemName())}`, 30_000);
    await w.fill(`${dialog}${xp.labelled("What happened?")}`, "The window froze after Save.");
    await w.click(`${dialog}${xp.button("Send")}`);
    await w.waitFor(`${dialog}${xp.text("Sent.")}`);
    const report = JSON.parse(server.got[0]);
    assert.equal(report.os_version, systemName());
    assert.ok("mac_model" in report);
  }).finally(server.close);
});
