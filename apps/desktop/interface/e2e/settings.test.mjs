// The Settings screen against the core: appearance and notifications saved
// at once, the tools, the jump list's scrolling, the data removal rows and
// the shared registry of the maker's apps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { open, portlarkPath, probePath } from "./harness.mjs";

const probe = (env, ...args) => execFileSync(probePath(), args, { env, encoding: "utf8" }).trim();

async function settings(h) {
  await h.page.getByText("No products").waitFor();
  await h.page.getByRole("navigation", { name: "Sidebar" }).getByRole("button", { name: "Settings" }).click();
  const main = h.page.getByRole("main");
  await main.getByRole("heading", { name: "Settings", level: 1 }).waitFor();
  return main;
}

const tools = [
  { name: "git", path: "/usr/bin/git", version: "git version 2.39.5", used_for: "history, tags, changelog", install_hint: "brew install git" },
  { name: "gh", path: null, version: null, used_for: "GitHub releases", install_hint: "brew install gh" },
  { name: "swift", path: "/usr/bin/swift", version: null, used_for: "Swift packages", install_hint: "Install Xcode" },
  { name: "xcodebuild", path: null, version: null, used_for: "Xcode apps", install_hint: "Install Xcode from the App Store" },
];

test("sections in order, appearance and notifications saved at once, tools, guide and about", async () => {
  // Settings saved before notifications existed: absent means on.
  const h = await open({ fakes: { get_settings: { theme: "system", welcomed: 1 }, tool_statuses: tools } });
  const { page } = h;
  try {
    const main = await settings(h);
    const names = await main.locator("section[aria-label]").evaluateAll((all) => all.map((s) => `${s.getAttribute("aria-label")}#${s.id}`));
    assert.deepEqual(names, [
      "Appearance#", "Notifications#", "Agents#agents", "Tools#tools", "Signing#signing", "AI#ai",
      "Ecosystem#ecosystem", "Guide#", "About#", "Remove Portlark data#remove-data",
    ]);
    const jump = main.getByRole("navigation", { name: "Sections" });
    assert.deepEqual(await jump.getByRole("button").allInnerTexts(), ["Agents", "Tools", "Signing", "AI", "Ecosystem"]);

    const on = main.getByRole("radiogroup", { name: "Notifications" }).getByRole("radio", { name: "On" });
    assert.equal(await on.isChecked(), true);
    await main.getByRole("radiogroup", { name: "Notifications" }).getByRole("radio", { name: "Off" }).check();
    await main.getByRole("radiogroup", { name: "Appearance" }).getByRole("radio", { name: "Dark" }).check();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    const saved = JSON.parse(probe(h.env, "desktop", "call", "get_settings", "{}"));
    assert.equal(saved.theme, "dark");
    assert.equal(saved.notifications, false);
    assert.equal(await on.isChecked(), false);

    const section = main.getByRole("region", { name: "Tools" });
    await section.getByText("2 of 4 found").waitFor();
    const rows = section.getByRole("list", { name: "Tools" }).getByRole("listitem");
    assert.equal(await rows.count(), 4);
    assert.equal(await rows.nth(0).getByText("git version 2.39.5").getAttribute("title"), "/usr/bin/git");
    assert.equal(await rows.nth(1).locator("code").getAttribute("title"), "Run this in Terminal to install");
    assert.equal(await rows.nth(1).locator("code").innerText(), "brew install gh");
    assert.equal(await rows.nth(2).getByText("Found", { exact: true }).getAttribute("title"), "/usr/bin/swift");
    assert.equal(await rows.nth(3).locator("code").count(), 0);
    await rows.nth(3).getByText("Install Xcode from the App Store").waitFor();
    const before = h.calls.filter((c) => c === "tool_statuses").length;
    await section.getByRole("button", { name: "Check again" }).click();
    await page.waitForFunction(() => !document.querySelector('#tools button[aria-busy="true"]'));
    assert.equal(h.calls.filter((c) => c === "tool_statuses").length, before + 1);

    const about = main.getByRole("region", { name: "About" });
    await about.getByText("Version 0.1.0").waitFor();
    await about.getByRole("button", { name: "How it works" }).click();
    await page.getByRole("dialog", { name: "How Portlark works" }).getByRole("button", { name: "Got it" }).click();
    await about.getByRole("button", { name: "Report a Problem…" }).click();
    await page.getByRole("dialog", { name: /Report a Problem/ }).waitFor();
    await page.keyboard.press("Escape");
    await main.getByRole("region", { name: "Guide" }).getByRole("button", { name: "Show" }).click();
    await page.getByRole("region", { name: "Guide" }).and(page.locator(".guide")).waitFor();
    assert.ok(h.calls.includes("guide_reopen"));
  } finally {
    await h.close();
  }
});

test("the jump list scrolls to its section and keeps it there while the page above grows, until the wheel turns", async () => {
  const h = await open({ fakes: { tool_statuses: tools } });
  const { page } = h;
  try {
    await page.setViewportSize({ width: 1000, height: 420 });
    const main = await settings(h);
    // WebKit keeps no scroll anchor; without Chromium's, only the screen's own correction holds the section.
    await page.addStyleTag({ content: "* { overflow-anchor: none !important; }" });
    const jump = main.getByRole("navigation", { name: "Sections" });
    assert.equal(await jump.locator('[aria-current="true"]').count(), 0);
    // How far the AI section's top lies from the top of the scrolled page body.
    const offset = () => page.evaluate(() => {
      const body = document.querySelector("#ai").closest(".body");
      return Math.round(document.querySelector("#ai").getBoundingClientRect().top - body.getBoundingClientRect().top);
    });
    const grow = () => page.evaluate(() => {
      const filler = document.createElement("div");
      filler.style.height = "300px";
      document.querySelector("#tools").append(filler);
      return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    });
    await jump.getByRole("button", { name: "AI" }).click();
    await page.waitForFunction(() => document.querySelector('nav[aria-label="Sections"] [aria-current="true"]')?.textContent === "AI");
    assert.equal(await offset(), 0);
    await grow();
    assert.equal(await offset(), 0);
    await page.mouse.move(500, 300);
    await page.mouse.wheel(0, 0.01);
    await grow();
    assert.equal(await offset(), 300);
  } finally {
    await h.close();
  }
});
