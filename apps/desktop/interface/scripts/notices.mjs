// Writes the two notices modules the interface loads on demand: the
// licences of the npm packages the page carries and of the Debian libraries
// portlark-desktop links, and those of the libraries tovik-connect links.
// Each module's default export is one text.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const out = join(root, "src", "generated");
const docs = process.env.PORTLARK_DEBIAN_DOCS ?? "/usr/share/doc";

// The -dev packages scripts/install-deps installs for what each program links.
const connectorLibraries = [
  "libfmt-dev", "libssl-dev", "libsodium-dev", "libcurl4-openssl-dev", "libpcre2-dev", "libicu-dev",
  "libsecret-1-dev", "libyaml-dev", "libtomlplusplus-dev",
];
const appLibraries = [
  ...connectorLibraries,
  "libplist-dev", "libcairo2-dev", "zlib1g-dev", "libbrotli-dev", "libgtk-3-dev", "libwebkit2gtk-4.1-dev",
].sort();

function readJson(path) {
  return JSON.parse(readFileSync(path, "utf8"));
}

function packageDir(name) {
  return join(root, "node_modules", ...name.split("/"));
}

// The page carries its runtime dependencies and whatever they depend on.
function carriedPackages() {
  const seen = new Map();
  const queue = Object.keys(readJson(join(root, "package.json")).dependencies ?? {});
  while (queue.length > 0) {
    const name = queue.shift();
    if (seen.has(name)) continue;
    const dir = packageDir(name);
    if (!existsSync(join(dir, "package.json"))) continue;
    const meta = readJson(join(dir, "package.json"));
    seen.set(name, { dir, meta });
    queue.push(...Object.keys(meta.dependencies ?? {}));
  }
  return [...seen.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
}

function licenceText(dir, meta) {
  const file = readdirSync(dir).sort().find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  if (file) return readFileSync(join(dir, file), "utf8").trim();
  return `Licence: ${typeof meta.license === "string" ? meta.license : "see the package"}`;
}

function npmSection() {
  return carriedPackages()
    .map(([name, { dir, meta }]) => `${name} ${meta.version}\n\n${licenceText(dir, meta)}`)
    .join("\n\n----\n\n");
}

function debianSection(packages) {
  const parts = [];
  for (const pkg of packages) {
    const path = join(docs, pkg, "copyright");
    if (!existsSync(path)) {
      console.warn(`notices: ${path} is missing; ${pkg} is left out`);
      continue;
    }
    parts.push(`${pkg}\n\n${readFileSync(path, "utf8").trim()}`);
  }
  return parts.join("\n\n----\n\n");
}

function module(text) {
  return `export default ${JSON.stringify(text)};\n`;
}

const app = [
  "Portlark is built from these open-source components.",
  npmSection(),
  debianSection(appLibraries),
].join("\n\n====\n\n");
const connector = [
  "tovik-connect is built from these open-source components.",
  debianSection(connectorLibraries),
].join("\n\n====\n\n");

mkdirSync(out, { recursive: true });
writeFileSync(join(out, "notices.js"), module(app));
writeFileSync(join(out, "connector-notices.js"), module(connector));
