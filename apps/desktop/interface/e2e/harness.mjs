// The browser test fixture: the built page (dist/) served on
// http://portlark.test/ through request interception in Debian's Chromium,
// with the desktop core behind it as `pl-desktop-driver bridge` on a fresh
// store. The page's calls go to the bridge as lines; every event the bridge
// writes is pushed into the page through window.__portlark.emit.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { createServer } from "node:http";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "dist");
export const origin = "http://portlark.test";

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

/** A program of the build: where `variable` says, else in build-test/bin. */
export function program(name, variable) {
  const path = process.env[variable] ?? join(here, "..", "..", "..", "..", "build-test", "bin", name);
  if (!existsSync(path)) throw new Error(`${name} is not at ${path}; set ${variable}`);
  return path;
}

export function probePath() {
  return program("pl-probe", "PL_PROBE");
}

export function driverPath() {
  return program("pl-desktop-driver", "PL_DESKTOP_DRIVER");
}

export function portlarkPath() {
  return program("portlark", "PL_PORTLARK");
}

// Text pasted into a field as the clipboard gives it, line breaks and all.
export const pasteInto = (field, text) =>
  field.evaluate((e, pasted) => {
    const data = new DataTransfer();
    data.setData("text/plain", pasted);
    e.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);

/** One command of the core from a second process on the window's store; answers its value. */
export function coreCall(env, command, args = {}) {
  return JSON.parse(execFileSync(driverPath(), ["call", command, JSON.stringify(args)], { env, encoding: "utf8" }));
}

/** `read()` again every 50 ms until `want` takes what it answers (at most 20 s); answers the last one read. */
export async function until(read, want) {
  for (let i = 0; i < 400; i++) {
    const got = await read();
    if (want(got)) return got;
    await new Promise((done) => setTimeout(done, 50));
  }
  return read();
}

/**
 * A temporary home with an empty store in it, and the environment of the core's programs there.
 * Secrets live in memory unless `extraEnv` says `PORTLARK_SECRETS: "file"`: then in the home's own
 * file, so a request one program files is sealed with a key the next one reads.
 */
export function freshHome(prefix, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    // The guide and the agent connector keep their files here, not in the
    // keyring wrapper's folder that every test of a run shares.
    XDG_DATA_HOME: join(home, ".local", "share"),
    PORTLARK_HOME: join(home, "store"),
    PORTLARK_SECRETS: "memory",
    PORTLARK_NO_SHELL_PATH: "1",
    ...extraEnv,
  };
  return { home, env };
}

/** A loopback server that takes problem reports: `got` lists the bodies posted to `url`. */
export async function reportServer() {
  const got = [];
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      got.push(body);
      res.writeHead(200, { "content-type": "application/json" }).end("{}");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { got, url: `http://127.0.0.1:${server.address().port}/reports`, close: () => new Promise((r) => server.close(r)) };
}

// Starts the bridge on a new store; answers call(cmd, args) → envelope and close().
function startBridge(env, onEvent) {
  const child = spawn(driverPath(), ["bridge"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if ("event" in message) return onEvent(message.event, message.payload);
    const done = waiting.get(message.id);
    if (!done) return;
    waiting.delete(message.id);
    done("ok" in message ? { ok: message.ok } : { err: message.err });
  });
  const ended = new Promise((resolve) => child.on("close", resolve));
  return {
    call(cmd, args) {
      const id = next++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await ended;
    },
  };
}

/**
 * Opens the page with a fresh store. Answers { page, home, env, emit, calls, sent, close }:
 * `env` is the environment of the store (for other runs of pl-desktop-driver,
 * pl-probe or portlark), `emit` pushes an event into the page as the window would, `calls` lists the
 * command names the page called and `sent` those calls with their
 * arguments. `fakes` answers commands in place of the core (name → value); `before(home, env)` runs before the page opens.
 */
export async function open({ extraEnv = {}, fakes = {}, before } = {}) {
  const { home, env } = freshHome("portlark-e2e-", extraEnv);
  if (before) await before(home, env);
  const browser = await chromium.launch({
    executablePath: process.env.PL_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
  });
  const context = await browser.newContext();
  const page = await context.newPage();
  const pending = [];
  let loaded = false;
  const emit = async (name, payload) => {
    if (!loaded) return void pending.push([name, payload]);
    await page.evaluate(([n, p]) => window.__portlark?.emit(n, p), [name, payload ?? null]);
  };
  const bridge = startBridge(env, (name, payload) => void emit(name, payload).catch(() => {}));

  await page.route(`${origin}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    let file = normalize(join(dist, path));
    if (!file.startsWith(dist) || !existsSync(file) || path.endsWith("/")) file = join(dist, "index.html");
    await route.fulfill({ status: 200, contentType: types[extname(file)] ?? "application/octet-stream", body: readFileSync(file) });
  });
  const calls = [];
  const sent = [];
  await page.exposeFunction("__portlarkInvoke", (cmd, args) => {
    calls.push(cmd);
    sent.push({ cmd, args });
    return cmd in fakes ? { ok: fakes[cmd] } : bridge.call(cmd, args);
  });
  await page.goto(`${origin}/`);
  loaded = true;
  for (const [name, payload] of pending.splice(0)) await emit(name, payload);

  return {
    page,
    home,
    env,
    emit,
    calls,
    sent,
    async close() {
      await browser.close();
      await bridge.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}
