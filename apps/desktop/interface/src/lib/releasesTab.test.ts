import { describe, expect, it } from "vitest";
import * as r from "./releasesTab";
import { plain } from "./outside";

const preview = (current: string): r.BumpPreview => ({
  current,
  source: "product",
  options: [
    { id: "patch", channel: "stable", version: "0.0.1" },
    { id: "minor", channel: "stable", version: "0.1.0" },
    { id: "major", channel: "stable", version: "1.0.0" },
    { id: "beta", channel: "beta", version: "0.0.1-beta.1" },
    { id: "alpha", channel: "alpha", version: "0.0.1-alpha.1" },
  ],
});
const shown = (o: r.VersionOption[]) => o.map((x) => [x.id, x.label, x.hint, x.version].join("|"));

describe("versionOptions", () => {
  it.each([
    ["0.0.0", "stable", true, ["minor|First release|Early version|0.1.0", "major|First release|Stable version|1.0.0"]],
    ["0.0.0", "beta", true, ["beta|Beta|For testers|0.0.1-beta.1"]],
    // A first release offers its version as it is, and the bumps from it.
    ["0.3.0", "stable", true, ["keep|As it is|First release|0.3.0", "patch|Patch|Fixes only|0.0.1", "minor|Minor|New features|0.1.0",
      "major|Major|Breaking changes|1.0.0"]],
    ["0.3.0", "alpha", true, ["alpha|Alpha|Early, unstable|0.0.1-alpha.1"]],
    ["0.3.0", "stable", false, ["patch|Patch|Fixes only|0.0.1", "minor|Minor|New features|0.1.0", "major|Major|Breaking changes|1.0.0"]],
    ["0.3.0", "beta", false, ["beta|Beta|For testers|0.0.1-beta.1"]],
  ])("%s on %s, first %s", (current, channel, first, want) => {
    expect(shown(r.versionOptions(preview(current), channel, first))).toEqual(want);
  });

  it("two bumps that give one version are one choice, the first kept", () => {
    const beta: r.BumpPreview = {
      current: "1.3.0-beta.1", source: "product",
      options: [
        { id: "patch", channel: "stable", version: "1.3.0" },
        { id: "minor", channel: "stable", version: "1.3.0" },
        { id: "major", channel: "stable", version: "2.0.0" },
      ],
    };
    expect(shown(r.versionOptions(beta, "stable", false))).toEqual(["patch|Patch|Fixes only|1.3.0", "major|Major|Breaking changes|2.0.0"]);
  });

  it("a first release needs no releases, notes over the whole history and the product's version", () => {
    expect(r.isFirstRelease([], null, "product")).toBe(true);
    expect(r.isFirstRelease([], "v1.0.0", "product")).toBe(false);
    // No version found anywhere: it starts from 0.0.0, a first release as well.
    expect(r.isFirstRelease([], null, "none")).toBe(true);
    expect(r.isFirstRelease([], null, "release")).toBe(false);
    expect(r.isFirstRelease([{ version: "1.0.0", channel: "stable", state: "draft" }], null, "product")).toBe(false);
  });
});

describe("notes", () => {
  it.each([
    ["## 1.0.0\n### New\n- x", "minor"],
    ["## 1.0.0\n### New\n- x\n### Breaking changes\n- y", "major"],
    ["## 1.0.0\n### Changes\n- New things", "patch"],
  ])("suggestedBump %#", (notes, want) => expect(r.suggestedBump(notes)).toBe(want));

  it.each([
    ["## 1.2.0 (2026-01-01)\n- x", "## 1.3.0 (2026-01-01)\n- x"],
    ["## v9-rc (2026-01-01)\n- x", "## 1.3.0 (2026-01-01)\n- x"],
    ["## 1.2.0 [x] (2026)\n- x", "## 1.2.0 [x] (2026)\n- x"],
    ["Intro\n## 1.2.0 (2026-01-01)", "Intro\n## 1.2.0 (2026-01-01)"],
  ])("rewriteHeading %#", (notes, want) => expect(r.rewriteHeading(notes, "1.2.0", "1.3.0")).toBe(want));

  it.each([
    [1, "v1.0.0", null, "From 1 commit since v1.0.0."],
    [5, "v1.0.0", null, "From 5 commits since v1.0.0."],
    [1, null, null, "From 1 commit in the whole history."],
    [5, null, null, "From 5 commits in the whole history."],
    [0, "v1.0.0", null, "No commits since the last tag."],
    [2, null, { version: "1.1.0", reason: "new features" }, "From 2 commits in the whole history. Suggested 1.1.0 (new features)."],
  ])("notesHint %#", (count, from, suggested, want) => expect(r.notesHint(count, from, suggested)).toBe(want));
});

describe("saving", () => {
  it.each([
    [{ draft: "1.2.0", option: "patch", version: "1.2.0", files: null }, "Save notes for 1.2.0", "1.2.0 is a draft already. This saves its notes and channel."],
    [{ draft: null, option: "keep", version: "0.3.0", files: ["/p/package.json"] }, "Prepare 0.3.0", "Saves 0.3.0 as a local draft."],
    [{ draft: null, option: "minor", version: "1.3.0", files: null }, "Prepare 1.3.0", "Saves 1.3.0 as a local draft."],
    [{ draft: null, option: "minor", version: "1.3.0", files: ["/p/package.json", "/p/src-tauri/Cargo.toml"] }, "Prepare 1.3.0", "Writes 1.3.0 into package.json, Cargo.toml. Local draft."],
    [{ draft: null, option: "minor", version: "1.3.0", files: [] }, "Prepare 1.3.0", "Writes 1.3.0 into the project files. Local draft."],
  ])("prepareAction %#", (state, button, line) => expect(r.prepareAction(state)).toMatchObject({ button, line }));

  it("toasts and the aside", () => {
    expect(r.savedText("save", "1.2.0")).toBe("Saved the notes and channel of 1.2.0.");
    expect(r.savedText("keep", "0.3.0")).toBe("Prepared 0.3.0 as a draft, the version in your files.");
    expect([1, 2].map((n) => r.savedText("prepare", "1.3.0", n))).toEqual([
      "Prepared 1.3.0 as a draft, 1 file updated.",
      "Prepared 1.3.0 as a draft, 2 files updated.",
    ]);
    const a = { draft: null, first: false, source: "product", current: "1.2.0", version: "1.3.0" };
    expect([r.nextAside(a), r.nextAside({ ...a, first: true }), r.nextAside({ ...a, source: "none" }), r.nextAside({ ...a, draft: "1.3.0" })]).toEqual([
      "1.2.0 to 1.3.0", "First release: 1.3.0", "First release: 1.3.0", "Draft 1.3.0",
    ]);
    expect(r.typedVersion("  v1.0.0 ")).toBe("1.0.0");
    expect(r.versionSetText("0.1.0", [])).toBe("Version 0.1.0 set in the project files.");
    expect(r.versionSetText("0.1.0", ["/p/package.json", "VERSION"])).toBe("Version 0.1.0 set in package.json, VERSION.");
  });
});

describe("history", () => {
  const rel = (version: string, state: string, left: string[] = []): r.Release => ({ version, channel: "stable", state, left_by_hand: left });

  it("state words, the current release and going back", () => {
    expect(["draft", "published", "superseded", "rolled_back", "partly_rolled_back", "withdrawn"].map(r.stateWord)).toEqual([
      { text: "Draft", tone: "neutral" },
      { text: "Published", tone: "ok" },
      { text: "Replaced by a newer one", tone: "neutral" },
      { text: "Rolled back", tone: "warn" },
      { text: "Partly rolled back", tone: "warn" },
      { text: "Withdrawn", tone: "bad" },
    ]);
    const list = [rel("1.3.0", "draft"), rel("1.2.0", "published"), rel("1.1.0", "published", ["Remove it.", "Tell them."]), rel("1.0.0", "superseded")];
    const current = r.currentRelease(list);
    expect(current?.version).toBe("1.2.0");
    // Go back is where the library says a rollback goes, superseded releases too.
    expect(list.map((x) => r.canGoBack(x))).toEqual([false, false, false, false]);
    expect([true, false, undefined].map((can_go_back) => r.canGoBack({ can_go_back }))).toEqual([true, false, false]);
    expect(r.currentRelease([rel("0.1.0", "draft")])?.version).toBe("0.1.0");
    // A beta and a fix on the older line went out after 1.2.0: the library's word holds.
    const later = [rel("1.3.0-beta.1", "published"), rel("1.1.5", "published"), { ...rel("1.2.0", "published"), current: true }];
    expect(r.currentRelease(later.map((x) => ({ ...x, current: x.current ?? false })))?.version).toBe("1.2.0");
    expect(list.map(r.byHandText)).toEqual([null, null, ["By hand: ", { outside: "Remove it." }, " ", { outside: "Tell them." }], null]);
  });

  it.each([
    [["1.0", "1.1"], "1.2", ["1.1", "1.2"]],
    [["1.0"], "1.1", ["1.0", "1.1"]],
    [["1.0", "1.1"], "1.0", ["1.1"]],
    [[], "1.0", ["1.0"]],
  ])("keepTwo %#", (ticked, next, want) => expect(r.keepTwo(ticked, next)).toEqual(want));

  it("the compare aside", () => {
    expect([r.compareAside(["1.0", "1.1"]), r.compareAside(["1.0"])].map(plain)).toEqual(["1.0 and 1.1", "Pick two to compare"]);
  });

  it.each([
    [{ change: "major", days_apart: 3, size_delta: 1536, notes_changed: true }, "A major release, 3 days apart. Files +1.5 KB, notes changed."],
    [{ change: "patch", days_apart: 1, size_delta: 0, notes_changed: false }, "A patch, 1 day apart. Files same size."],
    [{ change: "downgrade", days_apart: null, size_delta: -2048, notes_changed: false }, "An older version. Files -2.0 KB."],
    [{ change: "odd", days_apart: 0, size_delta: 5, notes_changed: false }, "Versions that do not compare, 0 days apart. Files +5 B."],
  ])("compareLine %#", (d, want) => expect(r.compareLine(d)).toBe(want));

  it("the channel line", () => {
    expect(plain(r.channelLine({ from_channel: "beta", to_channel: "stable" }))).toBe("Channel moved from beta to stable.");
    expect(r.channelLine({ from_channel: "stable", to_channel: "stable" })).toBeNull();
  });

  it.each([
    [null, "-"],
    [Number.NaN, "-"],
    [0, "0 B"],
    [1023, "1023 B"],
    [-500, "-500 B"],
    [1536, "1.5 KB"],
    [99 * 1024, "99.0 KB"],
    [100 * 1024, "100 KB"],
    [-3 * 1024 * 1024, "-3.0 MB"],
    [5000 * 1024 ** 3, "5000 GB"],
  ])("releaseSize %#", (bytes, want) => expect(r.releaseSize(bytes)).toBe(want));
});

describe("history and prepare", () => {
  it("lists releases newest first; those without a time keep their order at the end", () => {
    const rel = (version: string, created?: string) => ({ version, channel: "stable", state: "published", created }) as r.Release;
    const list = [rel("1.0.0", "2026-01-01T00:00:00Z"), rel("x"), rel("1.2.0", "2026-03-01T00:00:00Z"), rel("y"), rel("1.1.0", "2026-02-01T00:00:00Z")];
    expect(r.newestFirst(list).map((x) => x.version)).toEqual(["1.2.0", "1.1.0", "1.0.0", "x", "y"]);
  });

  it("after Prepare says what to commit in the library's words, else the files it changed", () => {
    expect(r.preparedDetail(["package.json"], "Commit it: git commit package.json -m 'x'")).toBe("Commit it: git commit package.json -m 'x'");
    expect(r.preparedDetail(["package.json", "src/version.ts"], null)).toBe("Changed: package.json, src/version.ts.");
    expect(r.preparedDetail([], undefined)).toBeUndefined();
  });
});
