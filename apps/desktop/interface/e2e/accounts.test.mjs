// The Accounts screen against the real core with secrets in memory: keys
// saved through the bridge, forms, named accounts, files and other keys.
// Key checks and npm's website are answered by fakes, so nothing leaves the machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { open } from "./harness.mjs";

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__portlarkInvoke(c, a), [cmd, args]);

async function accounts(h) {
  await h.page.getByText("No products").waitFor();
  await h.page.keyboard.press("Control+4");
  const main = h.page.getByRole("main");
  await main.getByRole("heading", { name: "Accounts" }).waitFor();
  return main;
}

// Scrolls the page under a button by dy, presses the button in the same task when asked, and
// lets two frames pass so that the scroll's event has been delivered.
const scrollUnder = (button, dy, press) =>
  button.evaluate(
    async (b, [dy, press]) => {
      let box = b.parentElement;
      while (box && getComputedStyle(box).overflowY !== "auto") box = box.parentElement;
      box.scrollTop += dy;
      if (press) b.click();
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    },
    [dy, press],
  );

const row = (main, name) => main.getByRole("listitem").filter({ has: main.page().getByText(name, { exact: true }) }).first();

test("the header counts connected services and a saved key reads Connected", async () => {
  const h = await open({ fakes: { npm_website: null } });
  try {
    let main = await accounts(h);
    await main.getByText("Kept in the keyring").waitFor();
    assert.equal(await row(main, "Microsoft Store").getByRole("button", { name: "Connect", exact: true }).count(), 0);
    await row(main, "Microsoft Store").getByText("No key needed.").waitFor();
    await row(main, "Google Play").getByRole("button", { name: "Connect", exact: true }).waitFor();

    await invoke(h.page, "set_secret", { account: "github:token", value: "t1" });
    await h.page.keyboard.press("Control+1");
    main = await accounts(h);
    await main.getByText("1 of 19 connected").waitFor();
    const github = main.getByRole("list", { name: "Code and releases" }).getByRole("listitem").first();
    await github.getByText("Connected", { exact: true }).waitFor();
    await github.getByText("Expires in about 90 days").waitFor();
  } finally {
    await h.close();
  }
});

test("forms refuse what is missing, keep unchanged plain values unwritten and check what they save", async () => {
  const h = await open({
    fakes: { npm_website: null, check_key: { state: "rejected", text: "The token was refused.", link: "https://tokens.example/new" } },
  });
  try {
    await invoke(h.page, "set_secret", { account: "amo:issuer", value: "user:1" });
    await invoke(h.page, "set_secret", { account: "amo:secret", value: "s" });
    const main = await accounts(h);

    const play = row(main, "Google Play");
    await play.getByRole("button", { name: "Connect", exact: true }).click();
    await play.getByRole("button", { name: "Save" }).click();
    await play.getByText("Add the key to keep: paste it, or choose or drop its file.").waitFor();

    // A plain value comes back into its field; saving it unchanged writes nothing.
    const firefox = row(main, "Firefox Add-ons");
    await firefox.getByRole("button", { name: "More for Firefox Add-ons", exact: true }).click();
    await h.page.getByRole("menuitem", { name: "Replace key" }).click();
    assert.equal(await play.getByRole("button", { name: "Save" }).count(), 0);
    const issuer = firefox.getByRole("textbox", { name: "JWT issuer" });
    await h.page.waitForFunction(() => document.querySelector("#acc-firefox-amo-issuer")?.value === "user:1");
    assert.equal(await firefox.getByLabel("JWT secret").inputValue(), "");
    const before = h.sent.length;
    await firefox.getByRole("button", { name: "Save" }).click();
    await firefox.getByRole("button", { name: "Connect", exact: true }).or(firefox.getByText("Connected")).first().waitFor();
    assert.equal(h.sent.slice(before).filter((c) => c.cmd.startsWith("set_secret")).length, 0);

    // A new key is written, read again and checked; a refused key offers a new one.
    const gitlab = row(main, "GitLab");
    await gitlab.getByRole("button", { name: "Connect", exact: true }).click();
    await gitlab.getByLabel("Your GitLab host").fill("");
    await gitlab.getByRole("button", { name: "Save" }).click();
    await gitlab.getByText("Paste the key to keep.").waitFor();
    await gitlab.getByLabel("Token", { exact: true }).fill("  glpat-1  ");
    await gitlab.getByRole("button", { name: "Save" }).click();
    await gitlab.getByText("The token was refused.").waitFor();
    await gitlab.getByRole("link", { name: "Make a new one" }).waitFor();
    assert.deepEqual(h.sent.filter((c) => c.cmd === "set_secret" && c.args.account === "gitlab:token").map((c) => c.args.value), ["glpat-1"]);
    assert.deepEqual(h.sent.filter((c) => c.cmd === "check_key").map((c) => c.args.account), ["gitlab:token"]);
  } finally {
    await h.close();
  }
});

test("named accounts are refused by the rule, listed under their service and removed alone", async () => {
  const h = await open({ fakes: { npm_website: null, check_key: { state: "saved", text: "Saved" } } });
  try {
    await invoke(h.page, "set_secret", { account: "github:token", value: "t1" });
    const main = await accounts(h);
    const github = row(main, "GitHub");

    // A menu opened in the moment the page scrolled stays open; a scroll that moves its button closes it.
    const more = github.getByRole("button", { name: "More for GitHub", exact: true });
    await scrollUnder(more, 40, true);
    assert.equal(await h.page.getByRole("menu", { name: "More for GitHub" }).count(), 1);
    await scrollUnder(more, -40, false);
    await h.page.getByRole("menu", { name: "More for GitHub" }).waitFor({ state: "detached" });

    await github.getByRole("button", { name: "More for GitHub", exact: true }).click();
    await h.page.getByRole("menuitem", { name: "Add another account" }).click();
    const name = github.getByRole("textbox", { name: "Account name" });
    await name.fill("Default");
    await github.getByLabel("Token", { exact: true }).fill("t2");
    await github.getByRole("button", { name: "Save" }).click();
    await github.getByText("Default is the account without a name. Pick another name.").waitFor();
    await name.fill("work");
    await github.getByRole("button", { name: "Save" }).click();

    const list = main.getByRole("list", { name: "GitHub accounts" });
    await list.getByText("work", { exact: true }).waitFor();
    assert.deepEqual(await list.locator(".name").allInnerTexts(), ["Default", "work"]);
    await github.getByText("2 accounts").waitFor();

    await github.getByRole("button", { name: "More for GitHub", exact: true }).click();
    await h.page.getByRole("menuitem", { name: "Add another account" }).click();
    await github.getByRole("textbox", { name: "Account name" }).fill("work");
    await github.getByRole("button", { name: "Save" }).click();
    await github.getByText("There is already an account named work.").waitFor();
    await github.getByRole("button", { name: "Cancel" }).click();

    await list.getByRole("button", { name: "More for GitHub (work)" }).click();
    await h.page.getByRole("menuitem", { name: "Remove" }).click();
    await list.getByText("Remove from the keyring?").waitFor();
    assert.equal(await list.getByRole("button", { name: "Keep" }).evaluate((e) => e === document.activeElement), true);
    await list.getByRole("button", { name: "Remove" }).click();
    await h.page.getByText("Removed GitHub (work) from the keyring.").waitFor();
    await main.getByRole("list", { name: "GitHub accounts" }).waitFor({ state: "detached" });
    assert.deepEqual(await invoke(h.page, "secret_accounts", {}), { ok: ["github:token"] });
  } finally {
    await h.close();
  }
});

test("credential files, npm's token page and other keys", async () => {
  let json = "";
  const h = await open({
    fakes: { npm_website: "https://npm.example", check_key: { state: "saved", text: "Saved" } },
    before: (home) => {
      json = join(home, "play.json");
      writeFileSync(json, JSON.stringify({ type: "service_account", client_email: "ci@proj.iam.example", private_key: "k" }));
    },
  });
  try {
    await invoke(h.page, "set_secret", { account: "sparkle:demo", value: "k" });
    await invoke(h.page, "set_secret", { account: "ai:openai", value: "k" });
    const main = await accounts(h);

    // A dropped file is inspected, then saved from its path.
    const play = row(main, "Google Play");
    await play.getByRole("button", { name: "Connect", exact: true }).click();
    await h.emit("drag", { phase: "drop", paths: [json] });
    await play.getByText("play.json loaded").waitFor();
    await play.getByText("Invite ci@proj.iam.example in Play Console, Users and permissions, so it can publish.").waitFor();
    await play.getByRole("button", { name: "Save" }).click();
    await play.getByText("Saved", { exact: true }).waitFor();
    assert.deepEqual(h.sent.filter((c) => c.cmd === "set_secret_from_file").map((c) => c.args), [{ account: "play:service_account_json", path: json }]);

    // Pasted text that is no key gets the store's own sentence, and nothing is saved.
    const asc = row(main, "App Store Connect");
    await asc.getByRole("button", { name: "Connect", exact: true }).click();
    await asc.getByLabel("Key ID").fill("ABC");
    await asc.getByLabel("Issuer ID").fill("iss");
    await asc.getByLabel("Private key").fill("not a key");
    await asc.getByRole("button", { name: "Save" }).click();
    await asc.getByText(/is not an App Store Connect key/).waitFor();
    assert.equal((await invoke(h.page, "secret_accounts", {})).ok.filter((a) => a.startsWith("asc:")).length, 0);

    // npm's links come from the website the core names, fitted to the user once known.
    const npm = row(main, "npm");
    const link = npm.getByRole("link", { name: "Get a token, npm" }).first();
    assert.equal(await link.getAttribute("href"), "https://npm.example/creating-and-viewing-access-tokens");
    await npm.getByRole("button", { name: "Connect", exact: true }).click();
    await npm.getByRole("textbox", { name: "npm user name" }).fill(" ann ");
    assert.equal(await link.getAttribute("href"), "https://npm.example/settings/ann/tokens/granular-access-tokens/new");
    assert.equal(await h.page.evaluate(() => localStorage.getItem("portlark.npmUser")), "ann");

    // Other keys: updater keys stay, AI keys belong elsewhere, a new one is checked before it is kept.
    const other = main.getByRole("list", { name: "Other keys" });
    await other.getByText("sparkle:demo").waitFor();
    await other.getByText("Kept").waitFor();
    assert.equal(await other.getByText("ai:openai").count(), 0);
    await other.getByRole("button", { name: "Add a key" }).click();
    const form = main.getByRole("form", { name: "Add a key" });
    await form.getByLabel("Name", { exact: true }).fill("docker");
    await form.getByLabel("Token", { exact: true }).fill("pw");
    await form.getByRole("button", { name: "Save" }).click();
    await form.getByText("Use a name like docker:registry.example.com.").waitFor();
    await form.getByLabel("Name", { exact: true }).fill("docker:quay.example");
    await form.getByRole("button", { name: "Save" }).click();
    await h.page.getByText("Saved docker:quay.example in the keyring.").waitFor();
    await other.getByRole("button", { name: "More for docker:quay.example" }).click();
    await h.page.getByRole("menuitem", { name: "Remove" }).click();
    await other.getByRole("button", { name: "Remove" }).click();
    await h.page.getByText("Removed docker:quay.example from the keyring.").waitFor();
    await other.getByText("docker:quay.example").waitFor({ state: "detached" });
  } finally {
    await h.close();
  }
});
