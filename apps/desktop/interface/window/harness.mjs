// The real window under test: `portlark-desktop` itself on a private Xvfb
// display, started by WebKitWebDriver with its automation switch and driven
// through selenium-webdriver. Every call the page makes goes through
// WebKitGTK's own message channel to the core in that process; nothing
// stands in for it. Homes are fresh per window; the store is read back with
// `pl-desktop-driver call`, a second process on the same store. A window
// opened with `owner` answers the owner check before a yes for real: PAM
// under pam_wrapper, its password typed into the window's own question
// through the shell's test driver.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { freshHome, program } from "../e2e/harness.mjs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, Key, WebDriver, until } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export { coreCall, driverPath, portlarkPath } from "../e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// The checkout these files come from: a build tree's copy of the web project
// names its source folder in ".source".
function checkout() {
  let project = join(here, "..");
  try {
    project = readFileSync(join(project, ".source"), "utf8").trim();
  } catch {
    // the source folder itself
  }
  return join(project, "..", "..", "..");
}

const onPath = (name) => (process.env.PATH ?? "").split(delimiter).some((dir) => dir && existsSync(join(dir, name)));

/** Why the real window cannot be driven here, or null when it can. */
export function missing() {
  const lacking = [["WebKitWebDriver", "webkit2gtk-driver"], ["Xvfb", "xvfb"]].filter(([name]) => !onPath(name));
  if (lacking.length === 0) return null;
  return `The real-window tests need ${lacking.map(([name, pkg]) => `${name} (Debian's ${pkg})`).join(" and ")}; scripts/install-deps installs them.`;
}

export function desktopPath() {
  return program("portlark-desktop", "PL_DESKTOP");
}


// ---- the display and the driver ------------------------------------------------

let display = null;

// One Xvfb for the test file, on a display number it picks itself.
async function startDisplay() {
  if (display) return display;
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    child.on("exit", (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
  child.unref();
  process.on("exit", () => child.kill());
  display = { name: `:${number}`, child };
  return display;
}

// The TCP ports a process listens on, read from /proc: its socket inodes and
// the kernel's tables of listening sockets.
function listeningPorts(pid) {
  const inodes = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (match) inodes.add(match[1]);
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    return [];
  }
  const ports = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let lines = [];
    try {
      lines = readFileSync(table, "utf8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      // local address, state 0A (listening), inode
      if (f.length > 9 && f[3] === "0A" && inodes.has(f[9])) ports.push(parseInt(f[1].split(":")[1], 16));
    }
  }
  return ports;
}

/**
 * The port a server started with port 0 ends up listening on, once it
 * listens: the kernel picked it and the server holds it, so no other process
 * can be given it in between (a port picked free and closed could be).
 */
export async function listenedPort(child, what, ms = 60_000) {
  for (let waited = 0; waited < ms; waited += 50) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} ended before it listened`);
    const [port] = listeningPorts(child.pid);
    if (port) return port;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not listen within ${ms / 1000} s`);
}

async function waitForDriver(port) {
  for (let i = 0; i < 100; i++) {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start");
}

// The processes whose parent is `pid`, from /proc.
function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

async function ended(pid, ms) {
  for (let waited = 0; waited < ms && alive(pid); waited += 50) await new Promise((r) => setTimeout(r, 50));
  return !alive(pid);
}

// ---- the window's own questions ------------------------------------------------------

/** The login password the owner check of a window opened with `owner` takes. */
export const ownerPassword = "window owner";

// The PAM turn (one test of the machine at a time runs pam_wrapper's
// children) and the environment that makes the service "portlark" take
// `ownerPassword`, its files in `dir`; `end()` lets the turn go.
async function pamTurn(dir) {
  const child = spawn(program("pl-pam-turn", "PL_PAM_TURN"), [dir, ownerPassword], { stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stderr.on("data", (chunk) => (err += chunk));
  const env = await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(JSON.parse(out));
    });
    child.on("exit", (code) => reject(new Error(`pl-pam-turn ended with status ${code}: ${err.trim()}`)));
  });
  const end = async () => {
    child.stdin.end();
    if (child.exitCode === null) await new Promise((resolve) => child.on("exit", resolve));
  };
  return { env, end };
}

// The shell's test driver, reached on a Unix socket this side listens on:
// WebKitWebDriver starts the window, so its standard input is not ours. The
// window connects at start, takes the driver's commands from here and copies
// every line the driver prints back.
async function shellDriver(path) {
  const lines = [];
  let at = 0;
  let socket = null;
  let told = () => {};
  const server = createServer((s) => {
    socket = s;
    let rest = "";
    s.setEncoding("utf8");
    s.on("data", (chunk) => {
      const parts = (rest + chunk).split("\n");
      rest = parts.pop();
      lines.push(...parts);
      told();
    });
    s.on("error", () => {});
  });
  await new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(path, resolve);
  });
  return {
    /** The next line from the driver that starts with `prefix`; the lines before it are passed over. */
    async next(prefix, ms = 30_000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = lines.findIndex((line, i) => i >= at && line.startsWith(prefix));
        if (found >= 0) {
          at = found + 1;
          return lines[found];
        }
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`the window's driver said no "${prefix}…" line; it said:\n${lines.join("\n")}`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          told = () => {
            clearTimeout(timer);
            resolve();
          };
        });
      }
    },
    /** Whether any line so far starts with `prefix`. */
    said(prefix) {
      return lines.some((line) => line.startsWith(prefix));
    },
    /** How many lines so far start with `prefix`. */
    count(prefix) {
      return lines.filter((line) => line.startsWith(prefix)).length;
    },
    send(line) {
      if (!socket) throw new Error("the window has not reached its driver's socket");
      socket.write(`${line}\n`);
    },
    close() {
      socket?.destroy();
      server.close();
    },
  };
}

// ---- finding things on the page ---------------------------------------------------

/** A text as an XPath literal. */
export function lit(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

export const xp = {
  /** The innermost element whose whole text is `text`. */
  text: (text) => `//*[normalize-space(.)=${lit(text)} and not(*[normalize-space(.)=${lit(text)}])]`,
  /** The innermost element whose text holds `text`. */
  holding: (text) => `//*[contains(normalize-space(.), ${lit(text)}) and not(*[contains(normalize-space(.), ${lit(text)})])]`,
  button: (name) => `//button[normalize-space(.)=${lit(name)} or @aria-label=${lit(name)}]`,
  buttonStarting: (name) => `//button[starts-with(normalize-space(.), ${lit(name)})]`,
  tab: (name) => `//*[@role='tab'][normalize-space(.)=${lit(name)}]`,
  dialog: (name) => `//*[@role='dialog'][@aria-label=${lit(name)} or @aria-labelledby=//*[normalize-space(.)=${lit(name)}]/@id]`,
  region: (name) => `//*[(self::section or @role='region') and (@aria-label=${lit(name)} or @aria-labelledby=//*[normalize-space(.)=${lit(name)}]/@id)]`,
  list: (name) => `//*[(self::ul or self::ol or @role='list') and (@aria-label=${lit(name)} or @aria-labelledby=//*[normalize-space(.)=${lit(name)}]/@id)]`,
  labelled: (name) => `//*[(self::input or self::textarea or self::select) and (@aria-label=${lit(name)} or @id=//label[normalize-space(.)=${lit(name)}]/@for)]`,
  radio: (name) => `//label[normalize-space(.)=${lit(name)}]//input[@type='radio'] | //*[@role='radio'][normalize-space(.)=${lit(name)}]`,
  status: (text) => `//*[@role='status'][contains(normalize-space(.), ${lit(text)})]`,
};

// ---- the window -------------------------------------------------------------

/**
 * Opens `portlark-desktop` on a fresh home. `before(home, env)` prepares the
 * store first. With `owner`, the window's owner check before a yes is PAM
 * under pam_wrapper (holding the PAM turn until the window closes), answered
 * through `shell`, the window's own test driver. Answers { d, home, env,
 * shell, find, click, fill, waitFor, gone, emit, close }.
 */
export async function openWindow({ before, extraEnv = {}, owner = false } = {}) {
  const { name } = await startDisplay();
  const { home, env } = freshHome("portlark-window-", {
    DISPLAY: name,
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    ...extraEnv,
  });
  delete env.WAYLAND_DISPLAY;
  if (before) await before(home, env);

  // WebKitWebDriver hands the window its own environment; pam_wrapper's
  // preload goes to the window alone, through env(1).
  let browser = { binary: desktopPath(), args: ["--automation"] };
  let shell = null;
  let turn = null;
  let server = null;
  let d;
  try {
    if (owner) {
      env.PL_DESKTOP_TEST_DRIVER = "1";
      env.PL_DESKTOP_TEST_DRIVER_SOCKET = join(home, "driver.sock");
      shell = await shellDriver(env.PL_DESKTOP_TEST_DRIVER_SOCKET);
      mkdirSync(join(home, "pam"));
      turn = await pamTurn(join(home, "pam"));
      // In a sanitizer build the preload carries the sanitizer's runtime,
      // which every program the window starts inherits: npm's node would end
      // with status 1 on its own leak report. Leaks are not what these
      // journeys look at.
      const sanitized = (turn.env.LD_PRELOAD ?? "").includes("libasan");
      const leaks = sanitized ? { ASAN_OPTIONS: [env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":") } : {};
      const assigned = Object.entries({ ...turn.env, ...leaks }).map(([key, value]) => `${key}=${value}`);
      browser = { binary: "/usr/bin/env", args: [...assigned, browser.binary, ...browser.args] };
    }
    server = spawn("WebKitWebDriver", ["--port=0"], { env, stdio: ["ignore", "ignore", "inherit"] });
    const port = await listenedPort(server, "WebKitWebDriver", 5_000);
    await waitForDriver(port);
    const capabilities = new Capabilities({ "webkitgtk:browserOptions": browser });
    d = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), capabilities);
  } catch (e) {
    server?.kill();
    shell?.close();
    await turn?.end();
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
  const shown = async (xpath, ms) => d.wait(until.elementLocated(By.xpath(xpath)), ms, `nothing at ${xpath}`);

  const w = {
    d,
    home,
    env,
    shell,
    /** The first element at `xpath`, once it is there. */
    find: (xpath, ms = 10_000) => shown(xpath, ms),
    all: (xpath) => d.findElements(By.xpath(xpath)),
    async waitFor(xpath, ms = 10_000) {
      await shown(xpath, ms);
    },
    /** Waits until nothing is at `xpath`. */
    async gone(xpath, ms = 10_000) {
      // A look that fails while the page redraws counts as not gone yet.
      const none = () => d.findElements(By.xpath(xpath)).then((found) => found.length === 0, () => false);
      await d.wait(none, ms, `still there: ${xpath}`);
    },
    async click(xpath, ms = 10_000) {
      const element = await shown(xpath, ms);
      await d.wait(until.elementIsEnabled(element), ms, `disabled: ${xpath}`);
      await d.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element);
      await element.click();
    },
    /** Replaces the text of the field at `xpath`, as typing does. */
    async fill(xpath, value) {
      const element = await shown(xpath, 10_000);
      await element.click();
      await element.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      // WebKit's driver types no line break for "\n": Enter does.
      if (value !== "") await element.sendKeys(...value.split("\n").flatMap((line, i) => (i === 0 ? [line] : [Key.ENTER, line])));
    },
    async value(xpath) {
      return (await shown(xpath, 10_000)).getAttribute("value");
    },
    /** An event the window's shell sends, such as the "drag" of files dropped on it. */
    async emit(event, payload) {
      await d.executeScript("window.__portlark.emit(arguments[0], arguments[1])", event, payload);
    },
    /** A picture of the window, for a failing test's output. */
    async shot(file) {
      writeFileSync(file, Buffer.from(await d.takeScreenshot(), "base64"));
    },
    async close() {
      const programs = childrenOf(server.pid);
      await d.quit().catch(() => {});
      for (const pid of programs) {
        if (await ended(pid, 2000)) continue;
        try {
          process.kill(pid, "SIGTERM");
          if (!(await ended(pid, 8000))) process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      server.kill();
      await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.on("exit", resolve)));
      shell?.close();
      await turn?.end();
      rmSync(home, { recursive: true, force: true });
    },
  };
  try {
    await w.waitFor(xp.button("Library"), 30_000);
  } catch (e) {
    await w.close();
    throw e;
  }
  return w;
}

/** Runs `body` on a fresh window; a failure leaves a picture of the window for the output. */
export async function inWindow(options, body) {
  const w = await openWindow(options);
  try {
    await body(w);
  } catch (e) {
    const file = join(tmpdir(), `portlark-window-failed-${process.pid}-${Date.now()}.png`);
    await w.shot(file).then(() => console.log(`# the window at the failure: ${file}`), () => {});
    throw e;
  } finally {
    await w.close();
  }
}

// ---- a registry on loopback -------------------------------------------------------

// A verdaccio on 127.0.0.1 with one user, as the npm destination's own tests run it; null when it is not installed.
export async function verdaccio() {
  const program = join(checkout(), "tests", "npm-registry", "node_modules", ".bin", "verdaccio");
  if (!existsSync(program)) return null;
  const dir = mkdtempSync(join(tmpdir(), "portlark-verdaccio-"));
  writeFileSync(join(dir, "config.yaml"), [
    "storage: ./storage", "auth:", "  htpasswd:", "    file: ./htpasswd", "    max_users: 10", "uplinks: {}",
    "packages:", "  '**':", "    access: $all", "    publish: $authenticated", "log: { type: stdout, format: pretty, level: warn }", "",
  ].join("\n"));
  const child = spawn(program, ["--config", "./config.yaml", "--listen", "127.0.0.1:0"], { cwd: dir, stdio: "ignore" });
  const stop = () => {
    child.kill();
    rmSync(dir, { recursive: true, force: true });
  };
  let port;
  try {
    port = await listenedPort(child, "verdaccio");
  } catch (e) {
    stop();
    throw e;
  }
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 600; i++) {
    if (await fetch(`${url}-/ping`).then((r) => r.ok, () => false)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const made = await fetch(`${url}-/user/org.couchdb.user:alice`, {
    method: "PUT", headers: { "content-type": "application/json" }, body: JSON.stringify({ name: "alice", password: "alice-secret-1" }),
  }).then((r) => r.json(), () => ({}));
  if (!made.token) {
    stop();
    throw new Error("verdaccio gave no token");
  }
  return { url, token: made.token, stop };
}
