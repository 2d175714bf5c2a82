// Text from outside Portlark, on every screen that shows it in the real
// window. The first journey: a product named with escape sequences, a bell
// and a direction override, a build whose log line holds them, a version, a
// folder and a picture's file name that hold them, and a project shared by
// another app under such a name, read in the log view, the Remove dialog,
// the Ecosystem table, the Add dialog, History, the Package tab and the
// Publish tab. The second: a product whose folder, bundle id, summary, adding
// agent, build output and warning, releases, destination, signing files,
// audit report and connected agent are all hostile, an agent over MCP with a
// right-to-left name, a request that did not start for a hostile reason and a
// hostile credential file, read on every screen that shows them. Each reads
// with its control characters written visibly and set apart in an isolate of
// its own. The same `portlark-desktop` under Xvfb as window.test.mjs, driven
// through WebKitWebDriver.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { coreCall, lit, missing, portlarkPath, xp } from "./harness.mjs";
import { acmeFolder, approve, inWindow, nav, pressUntil } from "./steps.mjs";

const why = missing();
if (why) throw new Error(why);

// ESC ] 52 (the clipboard), BEL, ESC [ 2J (clear the screen) and U+202E (right-to-left override).
const hostile = "evil\x1b]52;c;ZXZpbA==\x07\x1b[2J\u202egnp.exe";
const shown = "evil\\e]52;c;ZXZpbA==\\a\\e[2J\\u202Egnp.exe";
// Every control the window writes visibly (line feeds and tabs stand in a page's text as they are):
// the isolate opener the second journey gives must not reach the page raw either.
const raw = /[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]/;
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
    const textOf = (element) => w.d.executeScript("return arguments[0].innerText", element);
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
    assert.match(await textOf(logged), /\\u202E evil \\a/);
    assert.equal(await isolated(logged), true);
    await clean("the log view");

    // History: the saved release's version.
    await w.click(nav(shown));
    await w.click(`//main${xp.tab("Releases")}`);
    const cell = await w.find(`//main//td[contains(@class, 'version')]`, 15_000);
    assert.match(await textOf(cell), /^2\.0\.0\\u202E-evil/);
    assert.equal(await isolated(cell), true);
    await clean("History");

    // The Package tab: the picture the icons are made from, by its file name.
    await w.click(`//main${xp.tab("Package")}`);
    const made = await w.find(`//main//*[contains(normalize-space(.), "gnp.png")][not(*[contains(normalize-space(.), "gnp.png")])]`, 15_000);
    assert.match(await textOf(made), /pic\\e\[2J\\u202Egnp\.png is 512 by 512 px/);
    await clean("the Package tab");

    // The Publish tab: the destination's name, in its row and its dialog's title.
    await w.click(`//main${xp.tab("Publish")}`);
    const destination = await w.find(`//main${xp.list("Destinations")}/li//strong[contains(normalize-space(.), "gnp.exe")]`, 15_000);
    assert.equal(await textOf(destination), shown);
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
    const text = await textOf(row);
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

// ---- every screen -----------------------------------------------------------

// Each hostile text: OSC 52 (a clipboard write) and its BEL, a screen clear,
// a direction override, an isolate never closed and a zero-width space
// after a word that tells it apart.
const osc = "\x1b]52;c;ZXZpbA==\x07";
const mean = (word) => `${word}${osc}\x1b[2J\u202e\u2066\u200b`;
// A text as the window writes it: each control character visibly, as the terminal does.
const names = { "\x1b": "\\e", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\x07": "\\a", "\b": "\\b", "\f": "\\f", "\v": "\\v" };
const visibly = (text) =>
  text.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g, (c) => {
    const code = c.charCodeAt(0);
    return names[c] ?? (code < 0x80 ? `\\x${code.toString(16).toUpperCase().padStart(2, "0")}` : `\\u${code.toString(16).toUpperCase().padStart(4, "0")}`);
  });
// Bytes as printf(1) writes them back, for a Makefile.
const printf = (text) => [...Buffer.from(text)].map((b) => (b < 0x20 || b > 0x7e || b === 0x25 || b === 0x27 || b === 0x5c ? `\\${b.toString(8).padStart(3, "0")}` : String.fromCharCode(b))).join("");
// An agent over MCP names itself in a right-to-left script: allowed, since it holds no control character.
const mcpName = "סוכן קוד";

// The agent over MCP builds the product: its answer.
function agentBuilds(env, product) {
  const lines = [
    { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: mcpName, version: "1" } } },
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "build", arguments: { product: product.id, target: product.targets[0].id } } },
  ];
  const input = `${lines.map((l) => JSON.stringify(l)).join("\n")}\n`;
  return spawnSync(portlarkPath(), ["mcp"], { env, input, encoding: "utf8", timeout: 60_000 }).stdout;
}

const folderName = `acme${osc}\x1b[2J\u202egnp`;
// No "[" here: the build's output is a pattern.
const outName = `out${osc}\u202egnp`;
let productId = "";

function everywhere(home, env) {
  const folder = join(home, folderName);
  mkdirSync(folder);
  // The build warns in a compiler's words and writes its output to a folder of a hostile name.
  const out = printf(outName);
  writeFileSync(join(folder, "Makefile"), `all:\n\t@printf '${printf(`src/main.c:3:5: warning: ${mean("diag")}\n`)}'; mkdir -p "$$(printf '${out}')" && echo hi > "$$(printf '${out}')/a.txt"\n`);
  writeFileSync(join(folder, "VERSION"), "1.0.0\n");
  writeFileSync(join(folder, ".gitignore"), "out*\n");
  const git = (...args) => execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.invalid", ...args], { cwd: folder, stdio: "ignore" });
  git("init", "-q");
  git("add", ".");
  git("commit", "-qm", "First");
  execFileSync(portlarkPath(), ["add", folder, "--anyway"], { env, stdio: "ignore" });

  // The library as a hand edit leaves it: a bundle id, a summary and the agent that added it, all hostile.
  const file = join(env.PORTLARK_HOME, "library.json");
  const library = JSON.parse(readFileSync(file, "utf8"));
  const p = library.products[0];
  productId = p.id;
  Object.assign(p, { name: "acme", bundle_id: mean("com.example.acme"), summary: `${mean("summary")}\nsecond line`, added_by: { client: mean("client"), name: mean("agent") } });
  Object.assign(p.targets[0], { outputs: [outName], platform: "cli" });
  p.stacks.push("electron");
  p.destinations = [{ kind: "this-mac", label: mean("dest"), channel: "stable", environment: "", settings: { folder: join(home, mean("copies")) } }];
  writeFileSync(file, JSON.stringify(library));

  // Releases: the current one's files in a folder of a hostile name, one left partly rolled back with steps by hand.
  const docs = join(env.PORTLARK_HOME, "products", p.id);
  mkdirSync(docs, { recursive: true });
  const dist = join(home, mean("dist"));
  mkdirSync(dist);
  const zip = (version) => {
    writeFileSync(join(dist, `acme-${version}-mac.zip`), "zip");
    return { path: join(dist, `acme-${version}-mac.zip`), kind: "zip", platform: "mac_o_s", size: 3, sha256: null };
  };
  const release = (version, day, state, more = {}) => ({
    version, channel: "stable", created: `2026-01-0${day}T00:00:00Z`, notes: "", artifacts: [], publishes: [mean("dest")], state, ...more,
  });
  writeFileSync(join(docs, "releases.json"), JSON.stringify([
    release("2.0.0", 3, "published", { artifacts: [zip("2.0.0")] }),
    release("1.9.0", 2, "partly_rolled_back", { left_by_hand: ["Remove \u202eevil.txt by hand", mean("step")] }),
    release("1.8.0", 1, "superseded", { artifacts: [zip("1.8.0")] }),
  ]));
  const line = (version, day) => ({ at: `2026-01-0${day}T00:00:00Z`, destination: mean("dest"), version, channel: "stable", ok: true, job_id: `job-${day}`, kind: "this-mac", index: 0 });
  writeFileSync(join(docs, "publish-history.json"), JSON.stringify([line("1.8.0", 1), line("2.0.0", 3)]));
  // Signing choices kept from a Mac: an entitlements file and an API key file and id.
  writeFileSync(join(docs, "signing.json"), JSON.stringify({
    identity: null, installer_identity: null, entitlements: join(home, mean("app.entitlements")),
    notary: { kind: "api_key", value: { key_id: mean("KEY"), issuer: "issuer", key_path: join(home, mean("AuthKey.p8")) } },
  }));
  // A Ramplark report of a hostile name with a hostile finding.
  const report = join(home, `${mean("report")}.json`);
  writeFileSync(report, JSON.stringify({ findings: [{ title: mean("finding"), severity: "critical" }] }));
  coreCall(env, "ramplark_import", { productId: p.id, path: report });

  // A request that was approved and then did not start, for a hostile reason.
  const probe = (...args) => execFileSync(join(dirname(portlarkPath()), "pl-probe"), args, { env, encoding: "utf8" }).trim();
  const plan = { title: mean("request"), destination: "This computer", steps: [], irreversible: false };
  const id = probe("approvals", "request", p.id, "notarize", "{}", "--plan", JSON.stringify(plan));
  probe("approvals", "decide", id, "yes");
  probe("approvals", "fail", id, mean("reason"));

  // An agent over MCP asks for the first build; it waits for the person's yes.
  assert.match(agentBuilds(env, p), /needs your yes before its build command runs/);

  // The connector knows one agent, under a hostile name.
  const dir = join(home, "connector");
  mkdirSync(dir);
  const agents = { agents: [{ id: "claude_code", name: mean("Claude"), installed: true, way: "plugin", connected: true }], wrongPlace: false, servers: [] };
  writeFileSync(join(dir, "tovik-connect"), `#!${process.execPath}\nif (["status", "detect"].includes(process.argv[2])) process.stdout.write(${JSON.stringify(JSON.stringify(agents))}); else process.exit(2);\n`, { mode: 0o755 });
  env.PORTLARK_CONNECT = join(dir, "tovik-connect");

  // A Google Play key file of a hostile name and account.
  writeFileSync(join(home, `${mean("play")}.json`), JSON.stringify({ type: "service_account", client_email: `${mean("ci")}@proj.iam.example`, private_key: "k" }));
}

test("every screen shows each hostile text visibly, in an isolate of its own", async () => {
  await inWindow({ before: everywhere, owner: true, extraEnv: { PORTLARK_SECRETS: "file" } }, async (w) => {
    // No raw control in what the page shows, in its tooltips or in its accessible names.
    const clean = async (where) => {
      const seen = await w.d.executeScript(`
        const out = [document.body.innerText];
        for (const e of document.querySelectorAll("[title], [aria-label], [placeholder], [alt]"))
          for (const name of ["title", "aria-label", "placeholder", "alt"]) if (e.hasAttribute(name)) out.push(e.getAttribute(name));
        return out;`);
      for (const text of seen) assert.doesNotMatch(text, raw, `${where}: ${JSON.stringify(text.slice(0, 200))}`);
    };
    // Every text of the page that shows `marker` sits in an isolate holding
    // that outside text alone: what the isolate holds besides it has no white
    // space (a path around it), unless it is one of the outside texts
    // `wholes` matches (a build's summary), or a line of a log, each line an
    // outside text of its own.
    const isolated = async (marker, where, wholes = []) => {
      const texts = await w.d.executeScript(`
        const out = [];
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode())
          if (n.data.includes(arguments[0])) out.push({ text: n.parentElement.closest("bdi")?.textContent ?? null, log: !!n.parentElement.closest("[role=log]") });
        return out;`, marker);
      assert.ok(texts.length > 0, `${where}: ${JSON.stringify(marker)} is not shown`);
      for (const { text, log } of texts) {
        assert.notEqual(text, null, `${where}: ${JSON.stringify(marker)} is not in an isolate`);
        const own = log || !/\s/.test(text.split(marker).join("")) || wholes.some((whole) => whole.test(text));
        assert.ok(own, `${where}: ${JSON.stringify(marker)} shares its isolate: ${JSON.stringify(text.slice(0, 200))}`);
      }
    };
    const V = (word) => visibly(mean(word));
    const settle = () => new Promise((resolve) => setTimeout(resolve, 1000));

    // Approvals: the MCP agent's request, said as asked by it; approved, its build runs.
    await w.click(nav("Approvals"));
    const request = `//main//li[contains(normalize-space(.), "Run the build command of acme")]`;
    await w.waitFor(`${request}//*[contains(normalize-space(.), ${lit(mcpName)})]`, 15_000);
    await isolated(mcpName, "Approvals");
    await isolated(V("request"), "Approvals, Recent decisions");
    await clean("Approvals");
    await approve(w, `${request}${xp.button("Approve")}`);
    const built = () => coreCall(w.env, "list_jobs", { productId, limit: 5 }).find((j) => j.kind === "build" && !["queued", "running"].includes(j.state));
    await w.d.wait(built, 60_000, "the approved build did not end");
    assert.equal(built().state, "succeeded", built().error ?? "");
    // Approved once, the agent's next build runs as the agent's own.
    agentBuilds(w.env, { id: productId, targets: [{ id: "custom" }] });
    const agents = () => coreCall(w.env, "list_jobs", { productId, limit: 5 }).find((j) => j.kind === "build" && j.agent?.name === mcpName);
    await w.d.wait(() => agents()?.state === "succeeded", 30_000, "the agent's build did not succeed");

    // The Overview: who added it, the connected agent, its folder, bundle id and summary, the audit.
    await w.click(nav("acme"));
    await w.waitFor(`//main//section[@aria-labelledby='about-heading']`, 15_000);
    await w.waitFor(`//main//*[contains(normalize-space(.), ${lit(visibly(mean("finding")))})]`, 15_000);
    await settle();
    for (const [word, where] of [["agent", "the product's header"], ["Claude", "the agent button"], ["com.example.acme", "About"], ["finding", "the audit"], ["report", "the audit"]])
      await isolated(V(word), `the Overview, ${where}`);
    await isolated(V("summary"), "the Overview, About", [/\nsecond line$/]);
    await isolated(visibly(folderName), "the Overview, About");
    await clean("the Overview");

    // The Launch dialog: the agent's name in its title, the product's folder in its line and command.
    await w.click(`//main${xp.button(`Open in ${V("Claude")}`)}`);
    const launch = `//*[@role='dialog'][.//h2[contains(normalize-space(.), "Start ")]]`;
    await w.waitFor(`${launch}//*[contains(normalize-space(.), "Opens a new")]`, 15_000);
    await isolated(V("Claude"), "the Launch dialog");
    await isolated(visibly(folderName), "the Launch dialog", [/^cd /, /claude/]);
    await clean("the Launch dialog");
    await w.click(`${launch}${xp.button("Cancel")}`);
    await w.gone(launch);

    // The Build tab: the build's last line and its warning.
    await w.click(`//main${xp.tab("Build")}`);
    await w.waitFor(`//main//section[@aria-label='What went wrong']`, 15_000);
    await isolated(visibly(outName), "the Build tab's last build", [/^Built .* in [\d.]+ s$/]);
    await isolated("diag\\u202E", "the Build tab's warning", [/^src\/main\.c:3:5: warning: diag/]);
    await clean("the Build tab");

    // The Package tab: the command, run in the product's folder.
    await w.click(`//main${xp.tab("Package")}`);
    await w.click(`//main//summary[normalize-space(.)="Details"]`, 15_000);
    await isolated(visibly(folderName), "the Package tab's command", [/^tar /, /\S+ -/]);
    await clean("the Package tab");

    // The Publish tab: the destination in its row and its history.
    await w.click(`//main${xp.tab("Publish")}`);
    await w.waitFor(`//main${xp.list("Destinations")}/li`, 15_000);
    await settle();
    await isolated(V("dest"), "the Publish tab");
    await clean("the Publish tab");

    // History: the steps left by hand; Go back: what it says of the destination.
    await w.click(`//main${xp.tab("Releases")}`);
    await w.waitFor(`//main//*[contains(@class, 'by-hand')]`, 15_000);
    await isolated("\\u202Eevil.txt", "History's steps by hand", [/^Remove \\u202Eevil\.txt by hand$/]);
    await isolated(V("step"), "History's steps by hand");
    await clean("History");
    const back = `//*[@role='dialog'][.//h2[contains(normalize-space(.), "1.8.0")]]`;
    // A button drawn again as the history is read again takes no press for a moment: pressed until it opens.
    await pressUntil(w, `//main${xp.button("Go back to 1.8.0")}`, `${back}//p[contains(@class, "note")]`, "Go back did not open its dialog", { tries: 4 });
    await isolated(V("dest"), "the Go back dialog");
    await clean("the Go back dialog");
    await w.click(`${back}${xp.button("Cancel")}`);
    await w.gone(back);

    // Update feeds: the feed written beside the release's files, in the hostile folder.
    const feeds = xp.region("Update feeds");
    await w.fill(`${feeds}//input[@type='url']`, "https://downloads.example.invalid/acme/");
    await w.click(`${feeds}${xp.button("Write feed")}`);
    await w.waitFor(`${feeds}//*[contains(@class, 'wrote')]`, 30_000);
    await isolated(V("dist"), "the feed written");
    await clean("Update feeds");

    // Activity: the request that did not start, and the agent's build.
    await w.click(nav("Activity"));
    await w.waitFor(`//main${xp.list("Jobs")}//*[contains(normalize-space(.), "Did not start")]`, 15_000);
    await isolated(V("reason"), "Activity");
    await isolated(V("request"), "Activity");
    await isolated(mcpName, "Activity");
    await clean("Activity");

    // Settings: the connected agent, and the signing files kept from a Mac.
    await w.click(nav("Settings"));
    await w.waitFor(`//main//*[contains(normalize-space(.), "Notarization reads the key file")]`, 15_000);
    await settle();
    for (const word of ["Claude", "app.entitlements", "AuthKey.p8", "KEY"]) await isolated(V(word), "Settings");
    await clean("Settings");

    // Accounts: a Google Play key file dropped, named with its account.
    await w.click(nav("Accounts"));
    const play = `//main//li[.//*[normalize-space(.)="Google Play"]]`;
    await w.click(`${play}${xp.button("Connect")}`, 15_000);
    await w.emit("drag", { phase: "drop", paths: [join(w.home, `${mean("play")}.json`)] });
    await w.waitFor(`${play}//*[contains(normalize-space(.), "loaded")]`, 15_000);
    await isolated(V("play"), "Accounts");
    await isolated(V("ci"), "Accounts");
    await clean("Accounts");
  });
});
