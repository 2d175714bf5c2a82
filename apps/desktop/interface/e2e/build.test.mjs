// The built interface: exactly eight files, carried by the program as they
// are, the page's policy naming each script by its digest, and the three
// on-demand scripts loaded only when they are wanted.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { driverPath, open } from "./harness.mjs";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");

function files(dir, prefix = "") {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`],
  );
}

const roles = [
  ["page", /^index\.html$/],
  ["bundle", /^assets\/index-[\w-]{8}\.js$/],
  ["styles", /^assets\/index-[\w-]{8}\.css$/],
  ["serif 400", /^assets\/source-serif-4-latin-400-normal-[\w-]{8}\.woff2$/],
  ["serif 600", /^assets\/source-serif-4-latin-600-normal-[\w-]{8}\.woff2$/],
  ["version", /^assets\/version-[\w-]{8}\.js$/],
  ["notices", /^assets\/notices-[\w-]{8}\.js$/],
  ["connector notices", /^assets\/connector-notices-[\w-]{8}\.js$/],
];

function built() {
  const all = files(dist).sort();
  const byRole = Object.fromEntries(roles.map(([role, pattern]) => [role, all.filter((f) => pattern.test(f))]));
  for (const [role, found] of Object.entries(byRole)) assert.equal(found.length, 1, `${role}: ${found.join(", ") || "none"}`);
  assert.deepEqual(all, Object.values(byRole).flat().sort(), "no other file");
  return { all, file: Object.fromEntries(Object.entries(byRole).map(([role, [f]]) => [role, f])) };
}

const digest = (file) => `'sha256-${createHash("sha256").update(readFileSync(join(dist, file))).digest("base64")}'`;

test("eight files, carried as built, each script in the policy by its digest", () => {
  const { all, file } = built();
  const driver = (...args) => execFileSync(driverPath(), args, { encoding: "utf8" });

  const carried = driver("assets").trim().split("\n").map((line) => line.split("\t"));
  assert.deepEqual(carried.map(([key]) => key), all.map((f) => `/${f}`), "the program carries this build's files");
  for (const [key, , size] of carried) assert.equal(Number(size), statSync(join(dist, key)).size, key);

  const [key, type, policy] = driver("page", "/").split("\n");
  assert.deepEqual([key, type], ["/index.html", "text/html"]);
  const scriptSrc = policy.split("; ").find((d) => d.startsWith("script-src "));
  const scripts = all.filter((f) => f.endsWith(".js"));
  assert.equal(scripts.length, 4);
  assert.deepEqual(scriptSrc.split(" ").slice(1), ["'self'", ...scripts.map(digest).sort()]);

  // The bundle names the on-demand scripts relatively; the page names only the bundle and the styles.
  const bundle = readFileSync(join(dist, file.bundle), "utf8");
  for (const role of ["version", "notices", "connector notices"]) {
    assert.ok(bundle.includes(`./${file[role].slice("assets/".length)}`), role);
  }
  const page = readFileSync(join(dist, "index.html"), "utf8");
  assert.deepEqual([...page.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]).sort(), [`/${file.bundle}`, `/${file.styles}`].sort());
  assert.doesNotMatch(page, /<script>|<style/);
});

test("the version script loads at start-up, the notices scripts only when asked for", async () => {
  const { file } = built();
  const h = await open();
  const loaded = () => h.page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname));
  try {
    await h.page.getByText("No products").waitFor();
    await h.page.waitForFunction((name) => performance.getEntriesByType("resource").some((e) => e.name.endsWith(name)), file.version);
    assert.ok(h.calls.includes("app_version"));
    const before = await loaded();
    assert.equal(before.includes(`/${file.notices}`) || before.includes(`/${file["connector notices"]}`), false);

    await h.emit("menu", { id: "help_notices" });
    await h.page.waitForFunction(
      (names) => names.every((n) => performance.getEntriesByType("resource").some((e) => e.name.endsWith(n))),
      [file.notices, file["connector notices"]],
    );
  } finally {
    await h.close();
  }
});
