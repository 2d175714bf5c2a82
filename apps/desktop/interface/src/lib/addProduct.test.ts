import { describe, expect, it } from "vitest";
import * as a from "./addProduct";

const det = (over: Partial<a.Detection>): a.Detection => ({ name: "x", stacks: [], targets: [], ...over });
const target = (stack: string, platform: string, enabled = true) => ({ stack, platform, enabled });

describe("way for a path", () => {
  it.each([
    ["/x/App.DMG", "artifact"],
    ["/x/Thing.app/", "artifact"],
    ["/x/pkg.TAR.GZ", "artifact"],
    ["/x/tool.whl", "artifact"],
    ["/x/App.AppImage//", "artifact"],
    ["/x/site", "folder"],
    ["/x/app.dmg.d", "folder"],
    ["/x/gz", "folder"],
  ])("%s is %s", (path, way) => expect(a.wayForPath(path)).toBe(way));
});

describe("what a detection is", () => {
  it.each([
    ["switched-on targets, ordered", det({ targets: [target("vite", "web"), target("tauri", "mac_o_s"), target("x", "linux", false)] }), ["mac_o_s", "web"]],
    ["stacks when no target is on", det({ stacks: ["expo", "tauri", "flutter"] }), ["mac_o_s", "i_o_s", "android"]],
    ["browser extension", det({ stacks: ["web_extension"] }), ["browser_extension"]],
    ["nothing known", det({ stacks: ["next_js"] }), []],
  ])("platforms: %s", (_, d, want) => expect(a.detectionPlatforms(d)).toEqual(want));

  it.each([
    [det({ stacks: ["electron"], version: "1.2.0" }), "an Electron app (version 1.2.0)"],
    [det({ targets: [target("static_site", "web")], version: "1.0" }), "a static website (version 1.0)"],
    [det({ targets: [target("web_extension", "browser_extension")] }), "a browser extension"],
    [det({ targets: [target("rust_crate", "cli")] }), "a Rust command line tool"],
    [det({ targets: [target("node_package", "package")] }), "a Node package"],
    [det({ targets: [target("cloudflare_worker", "api")] }), "a Cloudflare server"],
    [det({ stacks: ["astro"] }), "an Astro project"],
    [det({ targets: [target("x", "web", false), target("xcode", "i_o_s")] }), "a Xcode app"],
    [det({}), "a project"],
    [det({ version: "2.0" }), "a project (version 2.0)"],
    [det({ targets: [target({ other: "Custom build" } as never, "package")], version: "1.0.0" }), "a project with its own build command (version 1.0.0)"],
  ])("kind %#", (d, want) => expect(a.kindOfProject(d)).toBe(want));

  it.each([
    [["i_o_s", "i_pad_o_s"], "an iOS app for the App Store"],
    [["i_pad_o_s"], "an iPad app for the App Store"],
    [["mac_o_s", "windows", "linux"], "a signed DMG for Mac, a Windows installer and Linux packages (AppImage, deb, rpm)"],
    [[], ""],
  ])("outputs %#", (platforms, want) => expect(a.outputs(platforms)).toBe(want));

  it.each([
    [["android"], [], "GitHub Releases and Google Play"],
    [["mac_o_s"], [], "GitHub Releases, Homebrew tap, Mac App Store and 2 more"],
    [["web"], [], "Vercel, Netlify, Cloudflare Pages and Workers, and 1 more"],
    [["package"], ["rust_crate"], "crates.io"],
    [["package"], [], ""],
    [["browser_extension"], [], "Firefox Add-ons, Chrome Web Store and Microsoft Edge Add-ons"],
    [["i_o_s"], [], "TestFlight and App Store (iOS)"],
  ])("destinations %#", (platforms, stacks, want) => expect(a.likelyDestinations(platforms, stacks)).toBe(want));
});

describe("setup task", () => {
  it("names the product, its folder under ~ and the rules, in seven lines", () => {
    const lines = a.setupTask({ id: "acme", name: "My App", root: "/home/u/My App" }, "/home/u").split("\n");
    expect(lines).toHaveLength(7);
    expect(lines[0]).toBe('Set up "My App" ("~/My App") for release with Portlark (MCP server portlark, product id acme).');
    expect(lines[6]).toBe("Never ask for, read or write keys or tokens. Do not publish: request_publish only files a request that I approve.");
  });
  it("leaves other folders whole and plain values unquoted", () => {
    expect(a.setupTask({ id: "k", name: "Kit", root: "/home/uv/kit" }, "/home/u").split("\n")[0]).toBe(
      "Set up Kit (/home/uv/kit) for release with Portlark (MCP server portlark, product id k).",
    );
  });
});

describe("GitHub readiness", () => {
  const tool = (name: string, on: boolean, hint?: string) => ({ name, path: on ? `/bin/${name}` : null, install_hint: hint });
  it.each([
    ["no statuses yet", null, [], {}],
    ["gh signed in", [tool("git", true), tool("gh", true)], [{ service: "github", login: "ana" }], { note: "gh: ana. Private repos work." }],
    ["gh signed in without a name", [tool("gh", true)], [{ service: "github" }], { note: "gh signed in. Private repos work." }],
    ["neither", [tool("git", false, "apt install git"), tool("gh", false)], [], { block: "Neither git nor gh is installed. Run apt install git in Terminal." }],
    ["neither, no hint", [], [], { block: "Neither git nor gh is installed. Run xcode-select --install in Terminal." }],
    ["gh not signed in", [tool("gh", true)], [{ service: "gitlab", login: "x" }], { note: "Public repos only. For private ones, run gh auth login." }],
    ["only git", [tool("git", true), tool("gh", false)], [], { note: "Public repos only. For private ones, run brew install gh, then gh auth login." }],
  ])("%s", (_, tools, logins, want) => expect(a.githubReadiness(tools, logins, true)).toEqual(want));

  it("off a Mac names no distribution's command", () => {
    const linux = (tools: ReturnType<typeof tool>[]) => a.githubReadiness(tools, [], false);
    expect(linux([tool("git", true), tool("gh", false, "sudo apt-get install gh")])).toEqual({
      note: "Public repos only. For private ones, install GitHub's gh with your system's software installer and sign in with gh auth login.",
    });
    expect(linux([tool("git", false, "sudo apt-get install git")])).toEqual({
      block: "Neither git nor gh is installed. Install git with your system's software installer, then add it.",
    });
    expect(JSON.stringify(linux([tool("git", true), tool("gh", false, "sudo apt-get install gh")]))).not.toMatch(/apt/);
  });
});

describe("the add button and the sub-folder note", () => {
  it.each([
    [{ way: "github", address: "owner/repo.git" }, "Add repo"],
    [{ way: "github", address: "owner/.." }, "Add repository"],
    [{ way: "folder", path: null }, "Add"],
    [{ way: "folder", path: "/w/mono", several: true }, "Add as one product"],
    [{ way: "folder", path: "/w/site", name: "Site" }, "Add Site"],
    [{ way: "artifact", path: "/w/Acme.DMG" }, "Add Acme"],
    [{ way: "artifact", path: "/w/Tool.app/" }, "Add Tool"],
    [{ way: "artifact", path: "/w/tool.tar.gz" }, "Add tool.tar.gz"],
  ])("%o", (state, want) => expect(a.addButtonLabel(state)).toBe(want));

  it.each([
    [[], null],
    [["app"], "The project is in app."],
    [["a", "b"], "Separate projects: a and b. Add each on its own."],
    [["a", "b", "c", "d"], "Separate projects: a, b, c and d. Add each on its own."],
    [["a", "b", "c", "d", "e"], "Separate projects: a, b, c and 2 more. Add each on its own."],
  ])("%o", (found, want) => expect(a.subFolderNote(found)).toBe(want));
});
