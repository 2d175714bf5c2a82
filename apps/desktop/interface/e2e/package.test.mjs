// The Package tab against the real core: formats, signing and notarizing, the
// newest package and the checks; the disk-image layout editor with the mouse
// and the keyboard; and the Build on GitHub dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, portlarkPath } from "./harness.mjs";

const sha1 = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
const devId = "Developer ID Application: Example Team (AB12CD34EF)";

// A project with a GitHub remote; `tauri` makes it one the CI workflow can build.
function project(home, env, name, { tauri = false } = {}) {
  const dir = join(home, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "package.json"), JSON.stringify({ name, version: "1.0.0" }));
  if (tauri) {
    mkdirSync(join(dir, "src-tauri"));
    writeFileSync(join(dir, "src-tauri", "tauri.conf.json"), JSON.stringify({ productName: name, version: "1.0.0", identifier: `com.example.${name}` }));
    writeFileSync(join(dir, "src-tauri", "Cargo.toml"), `[package]\nname = "${name}"\nversion = "1.0.0"\n`);
  }
  execFileSync("git", ["init", "-q", dir]);
  execFileSync("git", ["-C", dir, "remote", "add", "origin", `https://github.com/example/${name}.git`]);
  execFileSync(portlarkPath(), ["add", dir, "--anyway"], { env, stdio: "ignore" });
  return dir;
}

// A Mac app product and a keychain that lists one Developer ID identity.
function macApp(home, env) {
  const dir = project(home, env, "acme");
  execFileSync(portlarkPath(), ["target", "add", "acme", "--run", "make app", "--output", "build/Acme.app", "--platform", "macos"], { env, stdio: "ignore" });
  const bin = join(home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "security"), `#!/bin/sh\necho '  1) ${sha1} "${devId}"'\necho '     1 valid identities found'\n`);
  chmodSync(join(bin, "security"), 0o755);
  return dir;
}

async function packageTab(page, name) {
  const main = page.getByRole("main");
  await main.getByRole("button", { name: new RegExp(name) }).first().click();
  await page.getByRole("tablist", { name: "Product" }).getByRole("tab", { name: "Package" }).click();
  return main;
}

const texts = (items) => items.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, " ").trim()));

// Waits for something the page sends on its own time.
async function until(done) {
  for (let i = 0; i < 100 && !done(); i++) await new Promise((r) => setTimeout(r, 50));
}

const job = (fields) => ({ product_id: "acme", kind: "package", created: new Date().toISOString(), data: {}, ...fields });

test("formats, signing and notarizing, the newest package and the checks", async () => {
  const approval = { id: "ap-1", product_id: "acme", action: "notarize", plan: { title: "Notarize acme" }, requested_by: "app", state: "pending", created: new Date().toISOString() };
  const fakes = { request_notarize: { approval, already_waiting: false } };
  const h = await open({ fakes, before: (home, env) => void macApp(home, env) });
  const { page } = h;
  try {
    const main = await packageTab(page, "acme");
    const formats = main.getByRole("radiogroup", { name: "Package format" });
    const dmg = formats.getByRole("radio", { name: /^Disk image \(DMG\)/ });
    assert.equal(await dmg.isDisabled(), true);
    await formats.getByText("macOS · needs python3, hdiutil").waitFor();
    assert.equal(await formats.getByRole("radio", { name: /^ZIP archive/ }).isChecked(), true);
    // A project the workflow cannot build shows no GitHub Actions panel.
    await main.getByRole("heading", { name: "Checks" }).waitFor();
    await main.getByText("No checks apply.").waitFor();
    assert.equal(await main.getByRole("heading", { name: "GitHub Actions" }).count(), 0);
    await main.getByText("Nothing packaged yet.").waitFor();

    const identity = main.getByLabel("Signing identity");
    // The identities are read on their own, after the formats.
    await identity.locator("option", { hasText: devId }).waitFor({ state: "attached" });
    assert.deepEqual(await identity.locator("option").allInnerTexts(), ["Do not sign", "Ad hoc (this Linux machine only)", devId]);
    const notarize = main.getByRole("checkbox", { name: /^Notarize/ });
    assert.equal(await notarize.isDisabled(), true);
    await main.getByText("Needs macOS. Notarizing runs Apple's notarytool, which only a Mac has.").waitFor();

    await identity.selectOption(sha1);
    await notarize.check();
    const ask = main.getByRole("button", { name: "Ask to notarize" });
    await main.getByRole("alert").getByText(/^The App Store Connect key in Accounts lacks its Key ID and Issuer ID and private key \(\.p8\)\./).waitFor();
    assert.equal(await ask.isDisabled(), true);
    await main.getByRole("radio", { name: "Apple ID profile" }).check();
    const profile = main.getByLabel("Profile name");
    for (const [text, refused] of [["ab", true], [" prof ", false]]) {
      await profile.fill(text);
      assert.equal(await main.getByText("Name the notarytool profile (at least 3 characters) made in Settings, Signing.").count(), refused ? 1 : 0);
      assert.equal(await ask.isDisabled(), refused);
    }
    await ask.click();
    await page.getByText("Notarizing waits for your approval above.").waitFor();
    fakes.request_notarize = { approval, already_waiting: true };
    await ask.click();
    await page.getByText("This request is already waiting for your approval above.").waitFor();
    const asked = h.sent.filter((s) => s.cmd === "request_notarize");
    assert.equal(asked.length, 2);
    assert.deepEqual(asked[0].args.request, {
      format: "zip", sign_identity: sha1, installer_identity: null, notarize: { kind: "keychain_profile", value: "prof" }, dmg: null,
    });

    // Ad hoc turns notarizing off and disables it.
    await identity.selectOption("-");
    assert.equal(await notarize.isChecked(), false);
    assert.equal(await notarize.isDisabled(), true);
    const make = main.getByRole("button", { name: "Make ZIP" });
    assert.equal(await make.isDisabled(), false);

    // While a package is made the button waits; the finished one lists its files and checks.
    await h.emit("job-event", { type: "state", job: job({ id: "k1", state: "running", title: "Package acme as ZIP" }) });
    await main.getByText("A package is being made. Wait for it, or stop it in Activity.").waitFor();
    assert.equal(await make.isDisabled(), true);
    const checks = [
      { id: "a", level: "pass", title: "Signed", detail: "ok" },
      { id: "b", level: "warn", title: "No notes", detail: "Add release notes." },
      { id: "c", level: "fail", title: "Not notarized", detail: "Gatekeeper blocks it.", fix: "Notarize it." },
    ];
    await h.emit("job-event", { type: "state", job: job({
      id: "k1", state: "succeeded", title: "Package acme as ZIP", finished: new Date().toISOString(),
      artifacts: [{ path: "/out/acme.zip", size: 2048, sha256: "0123456789abcdef".repeat(4) }],
      data: { checks, checksums: "/out/SHA256SUMS" },
    }) });
    const files = main.getByRole("list", { name: "Files" });
    await files.getByRole("button", { name: "acme.zip" }).waitFor();
    assert.deepEqual(await texts(files.getByRole("listitem")), ["acme.zip 2.0 KB 0123456789abcdef...", "SHA256SUMS checksums"]);
    assert.deepEqual(await texts(main.getByRole("list", { name: "Package checks" }).getByRole("listitem")), [
      "Warn No notes Add release notes.", "Fail Not notarized Gatekeeper blocks it.",
    ]);
    await main.getByText("Next: Notarize it.").waitFor();
    assert.equal(await make.isDisabled(), false);

    await main.getByRole("button", { name: "Write SBOM" }).click();
    await page.getByText("SBOM written.").waitFor();
    await main.getByRole("button", { name: /sbom\.cdx\.json$/ }).waitFor();
  } finally {
    await h.close();
  }
});

test("the disk-image layout: dragging with snapping, nudging, checks and Save", async () => {
  const started = job({ id: "k2", state: "queued", title: "Package acme as DMG" });
  const fakes = {
    package_formats: [{ id: "dmg", label: "Disk image (DMG)", platform: "mac_o_s", host_ok: true, requires: ["hdiutil"], note: null, command: null }],
    start_package: started,
    // The back end draws each background in a second or two; a blank picture keeps the test quick.
    dmg_preview: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mP8/x8AAwMCAO+ip1sAAAAASUVORK5CYII=",
  };
  const h = await open({ fakes, before: (home, env) => void macApp(home, env) });
  const { page } = h;
  try {
    await page.setViewportSize({ width: 1280, height: 900 });
    const main = await packageTab(page, "acme");
    const canvas = main.getByRole("group", { name: "DMG window, 660 by 400 points" });
    await canvas.waitFor();
    const app = canvas.getByRole("slider", { name: "acme.app position" });
    const folder = canvas.getByRole("slider", { name: "Applications position" });
    const at = (slider) => slider.getAttribute("aria-valuetext");
    assert.equal(await at(app), "x 180, y 190");
    const caption = main.getByText(/^Drag the icons into place\./);
    const scaleOf = async () => {
      const m = /shown at (\d+)%/.exec(await caption.innerText());
      return m ? Number(m[1]) / 100 : 1;
    };

    // A drag that ends within 6 points of the middle snaps there; with Alt held it does not.
    const drag = async (slider, dx, dy, alt = false) => {
      const scale = await scaleOf();
      const box = await slider.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + 10;
      if (alt) await page.keyboard.down("Alt");
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + (dx * scale) / 2, y + (dy * scale) / 2);
      await page.mouse.move(x + dx * scale, y + dy * scale);
      const guide = await canvas.locator(".guide.v").count();
      await page.mouse.up();
      if (alt) await page.keyboard.up("Alt");
      return guide;
    };
    assert.equal(await drag(app, 146, 0), 1);
    assert.equal(await at(app), "x 330, y 190");
    assert.equal(await canvas.locator(".guide").count(), 0);
    assert.equal(await drag(app, -4, 0, true), 0);
    assert.equal(await at(app), "x 326, y 190");

    // Arrow keys nudge by 1, by 10 with Shift; a narrow stage reports its scale and drags in layout points.
    await app.focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Shift+ArrowUp");
    assert.equal(await at(app), "x 325, y 180");
    await page.setViewportSize({ width: 700, height: 900 });
    await caption.getByText(/shown at \d+%\.$/).waitFor();
    assert.ok((await scaleOf()) < 1);
    await drag(folder, 100, 40, true);
    assert.equal(await at(folder), "x 580, y 230");
    await page.setViewportSize({ width: 1280, height: 900 });

    // Bad input: a four-digit colour and a window too small refuse Save and the make button.
    const save = main.getByRole("button", { name: "Save" });
    await main.getByRole("radio", { name: "Colour" }).check();
    const colour = main.getByLabel("Colour value");
    assert.equal(await colour.inputValue(), "#F3EFE6");
    await colour.fill("#abcd");
    await main.getByRole("alert").filter({ hasText: "Use a colour like #F3EFE6." }).first().waitFor();
    assert.equal(await save.isDisabled(), true);
    assert.equal(await main.getByRole("button", { name: "Make DMG" }).isDisabled(), true);
    await colour.fill("#abc");
    assert.equal(await save.isDisabled(), false);
    await main.getByText("More options").click();
    const width = main.getByLabel("Width");
    for (const [text, shown] of [["", "660"], ["5000", "5000"]]) {
      await width.fill(text);
      await width.blur();
      assert.equal(await width.inputValue(), shown);
    }
    await main.getByText("The window must be between 320x200 and 3000x2000.").first().waitFor();
    await width.fill("660");
    await width.blur();

    // A picture asks for its Retina twin; a cancelled chooser leaves the background as it was.
    fakes.dialog_open = "/pictures/bg.png";
    await main.getByRole("radio", { name: "Picture" }).check();
    await main.getByText("For Retina, add bg@2x.png beside it.").waitFor();
    await main.getByText("bg.png", { exact: true }).waitFor();
    fakes.dialog_open = null;
    await main.getByRole("radio", { name: "Colour" }).check();
    await main.getByRole("radio", { name: "Picture" }).click();
    assert.equal(await main.getByRole("radio", { name: "Colour" }).isChecked(), true);
    assert.equal(await main.getByRole("radio", { name: "Picture" }).isChecked(), false);

    // None, then Template, returns to the template chosen before.
    await main.getByRole("radio", { name: "None" }).check();
    await main.getByRole("radio", { name: "Template" }).check();
    await main.getByRole("list", { name: "Templates" }).getByRole("button", { name: "Clean light", pressed: true }).waitFor();

    await save.click();
    await page.getByText("Layout saved.").waitFor();
    await main.getByRole("button", { name: "Saved" }).waitFor();
    const saved = h.sent.find((s) => s.cmd === "save_dmg_layout").args.layout;
    assert.deepEqual([saved.app_pos, saved.applications_pos, saved.background], [[325, 180], [580, 230], { kind: "template", value: "clean-light" }]);

    // The package takes the layout the editor holds.
    await main.getByRole("button", { name: "Make DMG" }).click();
    await page.getByText("Package acme as DMG.").waitFor();
    const request = h.sent.find((s) => s.cmd === "start_package").args.request;
    assert.deepEqual(request.dmg, saved);
  } finally {
    await h.close();
  }
});

test("Build on GitHub: the jobs narrow the preview, the file is written, the files are fetched", async () => {
  const h = await open({ before: (home, env) => void project(home, env, "tapp", { tauri: true }) });
  const { page } = h;
  try {
    const main = await packageTab(page, "tapp");
    const panel = main.getByRole("region", { name: "GitHub Actions" });
    await panel.getByText("No build file yet.").waitFor();
    await panel.getByText("Write the file, push it, then wait for GitHub.").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Get files" }).isDisabled(), true);

    await panel.getByRole("button", { name: "Write build file" }).click();
    const dialog = page.getByRole("dialog", { name: "Build on GitHub" });
    const jobs = dialog.getByRole("group", { name: "Jobs" });
    const windows = jobs.getByRole("checkbox", { name: /^Windows \(x64\) on windows-latest/ });
    await windows.waitFor();
    assert.equal(await windows.isChecked(), true);
    await dialog.getByText(/tapp\/\.github\/workflows\/portlark-other-systems\.yml$/).waitFor();
    const previews = () => h.sent.filter((s) => s.cmd === "ci_preview");
    const before = previews().length;
    await windows.uncheck();
    assert.equal(previews().length, before);
    await windows.check();
    await until(() => previews().length > before);
    assert.equal(previews().length, before + 1);
    assert.equal(previews().at(-1).args.only, null);
    assert.equal(await dialog.getByText("Replace the existing file").count(), 0);

    await dialog.getByRole("button", { name: "Write build file" }).click();
    await dialog.getByText("Wrote .github/workflows/portlark-other-systems.yml.", { exact: false }).first().waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await panel.getByText("Build file written. No files taken yet.").waitFor();
    await panel.getByRole("button", { name: "Update build file" }).waitFor();

    await panel.getByRole("button", { name: "Get files" }).click();
    // The job fails at once in a folder without commits, so its failure can
    // show beside the started line: either one says the job ran.
    await page.getByText(/^Files from CI for tapp.*\.$/).first().waitFor();
    assert.deepEqual(h.sent.find((s) => s.cmd === "ci_files").args, { productId: "tapp", run: null });
  } finally {
    await h.close();
  }
});
