// Mirrors the web project into a build tree's own folder, where that build
// installs its npm packages and writes the page: two build trees (./run's
// and ./test's) never replace each other's packages under running suites,
// and the source tree gets no node_modules, dist or generated files.
//
//   node scripts/stage.mjs SOURCE_INTERFACE COPY
//
// Files are copied when their size or time differs, with their time kept,
// so what depends on them is rebuilt only when they changed; files the
// source no longer has are removed. The two files of the desktop folder the
// project reads (core/commands.def and the icons) are mirrored beside the
// copy, so its relative paths hold. COPY/.source names the source folder.
import {
  copyFileSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, utimesSync,
  writeFileSync,
} from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

// Written by the builds and tests, never mirrored (nor removed from the copy).
const own = new Set(["node_modules", "dist", "test-results", join("src", "generated")]);

function same(from, to) {
  if (!existsSync(to)) return false;
  const a = statSync(from);
  const b = statSync(to);
  return a.size === b.size && Math.trunc(a.mtimeMs) === Math.trunc(b.mtimeMs);
}

function copyFile(from, to) {
  if (same(from, to)) return;
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
  const { atime, mtime } = statSync(from);
  utimesSync(to, atime, mtime);
}

function mirror(from, to, root) {
  mkdirSync(to, { recursive: true });
  const names = new Set();
  for (const entry of readdirSync(from, { withFileTypes: true })) {
    const rel = relative(root, join(from, entry.name));
    if (own.has(rel)) continue;
    names.add(entry.name);
    if (entry.isDirectory()) mirror(join(from, entry.name), join(to, entry.name), root);
    else if (entry.isFile()) copyFile(join(from, entry.name), join(to, entry.name));
  }
  for (const entry of readdirSync(to, { withFileTypes: true })) {
    const rel = relative(root, join(from, entry.name));
    if (names.has(entry.name) || own.has(rel) || entry.name === ".source") continue;
    rmSync(join(to, entry.name), { recursive: true, force: true });
  }
}

const [source, copy] = process.argv.slice(2).map((p) => resolve(p));
if (!source || !copy) {
  console.error("usage: node scripts/stage.mjs SOURCE_INTERFACE COPY");
  process.exit(2);
}
mirror(source, copy, source);
// A checkout whose node_modules is a link to another checkout's packages
// lends them to its copy as they are.
const modules = join(source, "node_modules");
if (existsSync(modules) && lstatSync(modules).isSymbolicLink() && !existsSync(join(copy, "node_modules"))) {
  symlinkSync(resolve(source, readlinkSync(modules)), join(copy, "node_modules"));
}
copyFile(join(source, "..", "core", "commands.def"), join(copy, "..", "core", "commands.def"));
mirror(join(source, "..", "icons"), join(copy, "..", "icons"), join(source, "..", "icons"));
const told = join(copy, ".source");
if (!existsSync(told) || readFileSync(told, "utf8") !== `${source}\n`) writeFileSync(told, `${source}\n`);
