// Settings' AI and Signing sections against the core: a model server on
// 127.0.0.1 chosen and its model saved, the key panel's waiting lines, a
// refused address and a saved key; the built-in model's progress pushed as
// events; a product's signing choices with a fake `security` listing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { coreCall, open, portlarkPath, until } from "./harness.mjs";


async function settings(h) {
  await h.page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
  const main = h.page.getByRole("main");
  await main.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  return main;
}

// Answers the model list the way Ollama does; anything else is not found.
async function fakeOllama(models) {
  const server = createServer((req, res) => {
    if (req.url !== "/api/tags") return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ models: models.map((name) => ({ name })) }));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

test("a local server is chosen with its model, keys wait with their lines, a bad address is refused", async () => {
  const ollama = await fakeOllama(["llama3:8b", "qwen2:1.5b"]);
  const h = await open({
    fakes: {
      ai_check: { kind: "ollama", ok: true, message: "Ollama answered." },
      ai_models: { models: [{ id: "claude-a", label: "Claude A" }, { id: "claude-b", label: "Claude B" }], default: "claude-a" },
    },
    before: (_home, env) => {
      const stored = coreCall(env, "get_ai_settings");
      coreCall(env, "set_ai_settings", { settings: { ...stored, provider: "off", ollama_url: `${ollama.url}/` } });
    },
  });
  // What the page last asked the core to store; the core's own record is read once at the end.
  const sets = () => h.sent.filter((c) => c.cmd === "set_ai_settings").map((c) => c.args.settings);
  const last = () => sets().at(-1) ?? {};
  const saved = (want) => until(last, want);
  try {
    const main = await settings(h);
    const ai = main.getByRole("radiogroup", { name: "AI" });
    assert.equal(await ai.getByRole("radio", { name: /^Off/ }).isChecked(), true);
    await ai.getByText("Ollama", { exact: true }).waitFor();

    // Choosing the server saves it with its first model; the provider in use can then be tested.
    await ai.getByRole("radio", { name: /^Local server/ }).check();
    const server = ai.getByLabel("Server");
    assert.equal(await server.locator("option:checked").innerText(), `Ollama, ${ollama.url.slice("http://".length)}`);
    await ai.getByRole("button", { name: "Test" }).click();
    await ai.getByText("Ollama answered.").waitFor();
    const chosen = last();
    assert.deepEqual([chosen.provider, chosen.ollama_url, chosen.ollama_model], ["ollama", ollama.url, "llama3:8b"]);
    await ai.getByLabel("Model", { exact: true }).selectOption("qwen2:1.5b");
    assert.equal((await saved((s) => s.ollama_model === "qwen2:1.5b")).ollama_model, "qwen2:1.5b");

    // A key choice without a key keeps Ollama; so does a custom address that is refused.
    await ai.getByRole("radio", { name: /^API key/ }).check();
    await ai.getByText("Ollama stays in use until a key is saved.").waitFor();
    await ai.getByLabel("Provider").selectOption("custom");
    await ai.getByText("Ollama stays in use until the address and model are set.").waitFor();
    await ai.getByLabel("Address").fill("127.0.0.1:1234/v1");
    await ai.getByLabel("Address").press("Tab");
    await ai.getByText("Start with http:// or https://, like http://127.0.0.1:1234/v1.").waitFor();
    assert.equal(await ai.getByLabel("Address").getAttribute("aria-invalid"), "true");
    assert.deepEqual(sets().map((s) => s.provider), ["ollama", "ollama"]);

    // A saved key makes its provider the one in use; the preset's default model removes the entry.
    await ai.getByLabel("Provider").selectOption("anthropic");
    await ai.getByLabel("Anthropic API key").fill("  sk-test  ");
    await ai.getByRole("button", { name: "Save key" }).click();
    await h.page.getByText("Saved the Anthropic key in the keyring.").waitFor();
    assert.deepEqual(h.sent.find((c) => c.cmd === "set_secret").args, { account: "ai:anthropic", value: "sk-test" });
    assert.equal((await saved((s) => s.provider === "anthropic")).provider, "anthropic");
    await ai.getByText("Saved", { exact: true }).waitFor();
    const model = ai.getByLabel("Model", { exact: true });
    assert.equal(await model.locator("option:checked").innerText(), "Other...");
    assert.equal(h.calls.filter((c) => c === "ai_models").length, 1, "one model list after Save key");
    await model.selectOption("claude-b");
    await saved((s) => s.models?.anthropic === "claude-b");
    await model.selectOption({ label: "Other..." });
    await ai.getByLabel("Model name").fill("claude-sonnet-5-5");
    await ai.getByLabel("Model name").press("Tab");
    await saved((s) => s.models && !("anthropic" in s.models));
    // The page has sent it; the core stores it after the save before it, so wait for the record.
    const kept = await until(() => coreCall(h.env, "get_ai_settings"), (k) => k.models && !("anthropic" in k.models));
    assert.deepEqual([kept.provider, kept.models, kept.ollama_model, kept.custom_url], ["anthropic", {}, "qwen2:1.5b", ""]);

    // The built-in model, not downloaded here, offers its download meanwhile.
    await ai.getByRole("radio", { name: /^Built-in model/ }).check();
    await ai.getByRole("button", { name: /^Download \d+\.\d GB$/ }).waitFor();
    await ai.getByText("Anthropic stays in use until the download ends.").waitFor();
  } finally {
    await h.close();
    await ollama.close();
  }
});

test("the built-in model's progress follows the events; a download from elsewhere that ends refreshes the section", async () => {
  const h = await open({
    fakes: {
      get_ai_settings: { provider: "local", models: {}, ollama_url: "http://127.0.0.1:9", ollama_model: null, custom_url: "" },
      local_model_status: { status: { state: "downloading", name: "Qwen", size: 2e9, done: 5e8, percent: 25, helper: true, detail: null } },
      ai_local_servers: [],
    },
  });
  const count = (cmd) => h.calls.filter((c) => c === cmd).length;
  try {
    const main = await settings(h);
    const ai = main.getByRole("radiogroup", { name: "AI" });
    const bar = ai.getByRole("progressbar", { name: "Download" });
    await ai.getByText("Downloading, 25%").waitFor();
    await ai.getByText("25%, 0.5 of 2.0 GB").waitFor();
    for (const [progress, text, value] of [
      [{ done: 1e9, total: 2e9, verifying: false }, "50%, 1.0 of 2.0 GB", "50"],
      [{ done: 5, total: 0, verifying: false }, "0%, 0.0 of 0.0 GB", "0"],
      [{ done: 2e9, total: 2e9, verifying: true }, "Checking the download...", "100"],
    ]) {
      await h.emit("local-model", { progress });
      await ai.getByText(text, { exact: true }).waitFor();
      assert.equal(await bar.getAttribute("value"), value);
    }
    assert.equal(await ai.getByRole("button", { name: "Cancel" }).count(), 0);
    const before = [count("local_model_status"), count("get_ai_settings"), count("ai_statuses")];
    await h.emit("local-model", { progress: { done: 2e9, total: 2e9, verifying: false } });
    await until(() => count("ai_statuses"), (n) => n > before[2]);
    assert.deepEqual([count("local_model_status"), count("get_ai_settings")], [before[0] + 1, before[1] + 1]);
  } finally {
    await h.close();
  }
});

test("signing: a lost identity stays chosen, problems cannot be chosen, a blank profile stores none, the guide card checks again", async () => {
  const listing = [
    '  1) 0123456789ABCDEF0123456789ABCDEF01234567 "Apple Development: Ada Byron (XY12345678)"',
    '  2) 89ABCDEF0123456789ABCDEF0123456789ABCDEF "Developer ID Application: Ada Byron (AB12CD34EF)" (CSSMERR_TP_CERT_EXPIRED)',
    "     2 identities found",
  ].join("\n");
  const lost = "Developer ID Application: Gone Away (ZZ12345678)";
  let productId = "";
  const h = await open({
    before: (home, env) => {
      mkdirSync(join(home, ".local", "bin"), { recursive: true });
      writeFileSync(join(home, ".local", "bin", "security"), `#!/bin/sh\ncat <<'EOF'\n${listing}\nEOF\n`);
      chmodSync(join(home, ".local", "bin", "security"), 0o755);
      const folder = join(home, "app");
      mkdirSync(folder);
      writeFileSync(join(folder, "package.json"), '{"name":"demo","version":"1.0.0"}');
      execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });
      productId = coreCall(env, "list_products")[0].id;
      coreCall(env, "set_signing", {
        productId,
        settings: { identity: lost, installer_identity: null, entitlements: null, notary: { kind: "keychain_profile", value: "old-profile" } },
      });
    },
  });
  try {
    const main = await settings(h);
    const identity = main.getByLabel("Signing identity");
    await identity.waitFor();
    assert.equal(await identity.locator("option:checked").innerText(), "Gone Away (ZZ12345678) (not found)");
    const cannot = identity.locator('optgroup[label="Cannot sign"] option');
    assert.equal(await cannot.innerText(), "Ada Byron (AB12CD34EF) (expired)");
    assert.equal(await cannot.isDisabled(), true);
    assert.deepEqual(await identity.locator("optgroup").evaluateAll((all) => all.map((g) => g.label)),
      ["Development (not for sharing)", "Cannot sign"]);
    assert.equal(await main.getByLabel("Installer identity").count(), 0);

    // No Developer ID that can sign: the guide card, whose Check again reads the identities again.
    const card = main.getByRole("group", { name: "Get a Developer ID" });
    await card.getByText("How to get one").click();
    await card.getByRole("link", { name: "Enroll" }).waitFor();
    await card.getByRole("button", { name: "Check again" }).click();
    await card.getByText("Checked.").waitFor();

    // The stored profile shows; a two-letter name is refused once a password is typed.
    const notary = main.getByRole("radiogroup", { name: "Notarization sign-in" });
    assert.equal(await notary.getByRole("radio", { name: "Apple ID profile" }).isChecked(), true);
    const profile = main.getByLabel("Profile name");
    assert.equal(await profile.inputValue(), "old-profile");
    await profile.fill("pl");
    await main.getByLabel("App-specific password").fill("abcd-efgh-ijkl-mnop");
    await main.getByText("A profile name has at least 3 characters, like portlark.").waitFor();
    assert.equal(await main.getByRole("button", { name: "Make the profile" }).isDisabled(), true);
    assert.equal(await main.getByRole("button", { name: "Test", exact: true }).isDisabled(), true);
    // Off a Mac the card says why nothing is made or tested here.
    await main.getByText("Needs macOS. Notarizing runs Apple's notarytool, which only a Mac has.").waitFor();

    // A blank profile name saves no notary setting; the lost identity is kept.
    await profile.fill("");
    await main.getByRole("button", { name: "Save", exact: true }).click();
    await h.page.getByText("Signing saved.").waitFor();
    const saved = coreCall(h.env, "get_signing", { productId });
    assert.deepEqual([saved.identity, saved.notary], [lost, null]);
    await notary.getByRole("radio", { name: "Key from Accounts", checked: true }).waitFor();
  } finally {
    await h.close();
  }
});
