import { describe, expect, it } from "vitest";
import * as r from "./rules";

describe("splitCommandLine", () => {
  it.each([
    ['a "" b', { words: ["a", "", "b"] }],
    ["a\\ b c", { words: ["a b", "c"] }],
    [`echo '$x'`, { words: ["echo", "$x"] }],
    [`say "a \\"q\\" b"`, { words: ["say", 'a "q" b'] }],
    ["  spaced   out  ", { words: ["spaced", "out"] }],
    ["a 'b", { error: "A quote is not closed." }],
    ['a "b', { error: "A quote is not closed." }],
  ])("%s", (text, want) => expect(r.splitCommandLine(text)).toEqual(want));
});

describe("quoteWord", () => {
  it.each([
    ["", "''"],
    ["plain/path-1.0:x,y@z%+=", "plain/path-1.0:x,y@z%+="],
    ["a b", "'a b'"],
    ["it's", `'it'"'"'s'`],
  ])("%s", (w, want) => expect(r.quoteWord(w)).toBe(want));
});

describe("parseBuildCommands", () => {
  const earlier = [{ program: "old", args: [], cwd: "web", env: { A: "1" } }];
  it.each([
    ["a | b", { error: "Line 1 uses shell syntax (pipes, &&, $). Use one command per line." }],
    ["# note\n\nmake\nmake && test", { error: "Line 2 uses shell syntax (pipes, &&, $). Use one command per line." }],
    ["echo 'a | b'", { commands: [{ program: "echo", args: ["a | b"], cwd: "web", env: { A: "1" } }] }],
    [`echo '$x'`, { commands: [{ program: "echo", args: ["$x"], cwd: "web", env: { A: "1" } }] }],
    ["  \n# only", { error: "Write at least one command." }],
    ["a 'b", { error: "A quote is not closed." }],
    ["make\nmake test", {
      commands: [
        { program: "make", args: [], cwd: "web", env: { A: "1" } },
        { program: "make", args: ["test"], cwd: "", env: null },
      ],
    }],
  ])("%j", (text, want) => expect(r.parseBuildCommands(text, earlier)).toEqual(want));
});

describe("checkOwnCommands", () => {
  it.each([
    ["gh release create {tag} {{x}} --notes {notes}", null],
    ["# c\n\n{{anything}}/bin/up {version}", null],
    ["{version} x", "Line 1: placeholders go in the arguments, not in the program ({version})."],
    ["ok\nup {name}", "Line 2: {name} is not a placeholder. Use {version}, {tag}, {product}, {files}, {notes}."],
    ["a; b", "Line 1: this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line."],
    ["\n\nup 'x", "Line 3: A quote is not closed."],
  ])("%j", (text, want) => expect(r.checkOwnCommands(text)).toBe(want));
});

describe("lists", () => {
  it("word and output lists", () => {
    expect(r.wordList("a, b a\nc,,b")).toEqual(["a", "b", "c"]);
    expect(r.outputList(" dist/a.zip ,\n\n b.dmg\r\n")).toEqual(["dist/a.zip", "b.dmg"]);
  });
});

describe("variable names", () => {
  it.each([
    ["DYLD_LIBRARY_PATH", "DYLD_LIBRARY_PATH changes how programs start or load code. Pick another name."],
    ["ld_preload", "ld_preload changes how programs start or load code. Pick another name."],
    ["path", "path is set by Portlark. Pick another name."],
    ["PORTLARK_X", "PORTLARK_X is set by Portlark. Pick another name."],
    ["node_options", "node_options changes how programs start or load code. Pick another name."],
    ["A".repeat(65), `"${"A".repeat(65)}" is not a variable name. Use letters, digits and _, not starting with a digit.`],
    ["1ABC", '"1ABC" is not a variable name. Use letters, digits and _, not starting with a digit.'],
    ["API_TOKEN", null],
    ["_x" + "A".repeat(62), null],
  ])("%s", (name, want) => expect(r.checkVariableName(name)).toBe(want));

  it("first bad name among the rows, and own-command accounts", () => {
    expect(r.firstBadVariable([{ name: " " }, { name: "OK" }, { name: " HOME " }])).toBe(
      "HOME changes how programs start or load code. Pick another name.",
    );
    expect(r.firstBadVariable([{ name: "A" }, { name: "A" }])).toBeNull();
    expect(r.ownVariableAccount("staging", "TOKEN")).toBe("command:staging.TOKEN");
    expect(r.ownVariableAccount(null, "TOKEN")).toBe("command:TOKEN");
  });
});

describe("disk-image layout", () => {
  const good: r.DmgLayout = {
    volume_name: "Harbor", window: [660, 400], icon_size: 80, text_size: 12,
    background: { kind: "color", value: "#F3EFE6" }, app_pos: [180, 170], applications_pos: [480, 170],
    extras: [], format: "ulfo", template: null,
  };
  it.each([
    [{}, []],
    [{ window: [300, 400] }, ["The window must be between 320x200 and 3000x2000."]],
    [{ icon_size: 600 }, ["Icon size must be between 16 and 512.", "The icons overlap."]],
    [{ text_size: 9 }, ["Text size must be between 10 and 16."]],
    [{ background: { kind: "color", value: "#abcd" } }, ["Use a colour like #F3EFE6."]],
    [{ background: { kind: "color", value: " #abc " } }, []],
    [{ volume_name: " " }, ["The volume needs a name."]],
    [{ applications_pos: [196, 186] }, ["The icons overlap."]],
    [{ applications_pos: [260, 170] }, []],
    [{ text_size: 20, volume_name: "", icon_size: 10 }, [
      "Icon size must be between 16 and 512.", "Text size must be between 10 and 16.", "The volume needs a name."]],
  ])("%j", (over, want) => expect(r.checkLayout({ ...good, ...over })).toEqual(want));

  // What the back end's reader says of a record it cannot read; the page says the same and never throws.
  const without = (key: string) => Object.fromEntries(Object.entries(good).filter(([k]) => k !== key));
  it.each([
    [null, "invalid type: null, expected struct DmgLayout"],
    ["x", 'invalid type: string "x", expected struct DmgLayout'],
    [without("window"), "missing field `window`"],
    [without("format"), "missing field `format`"],
    [{ ...without("app_pos"), window: 5 }, "invalid type: integer `5`, expected a sequence"],
    [{ ...good, window: { width: 660, height: 400 } }, "invalid type: map, expected a sequence"],
    [{ ...good, window: [660] }, "invalid length 1, expected a tuple of size 2"],
    [{ ...good, window: [660, "400"] }, 'invalid type: string "400", expected u32'],
    [{ ...good, window: [-1, 400] }, "invalid value: integer `-1`, expected u32"],
    [{ ...good, app_pos: [1.5, 2] }, "invalid type: floating point `1.5`, expected i32"],
    [{ ...good, applications_pos: [null, 2] }, "invalid type: null, expected i32"],
    [{ ...good, app_pos: [-5, 2147483648] }, "invalid value: integer `2147483648`, expected i32"],
    [{ ...good, icon_size: "80" }, 'invalid type: string "80", expected u32'],
    [{ ...good, volume_name: 7 }, "invalid type: integer `7`, expected a string"],
    [{ ...good, background: { value: "#fff" } }, "missing field `kind`"],
    [{ ...good, background: { kind: "color" } }, "missing field `value`"],
    [{ ...good, background: { kind: "paint", value: "x" } },
      "unknown variant `paint`, expected one of `none`, `color`, `image`, `template`"],
    [{ ...good, window: ['a"\\\n\u001b', 1] }, 'invalid type: string "a\\"\\\\\\n\\u{1b}", expected u32'],
    [{ ...good, toString: 1, __proto__: 2 }, null],
  ])("%j reads as the back end reads it", (value, want) => {
    expect(r.layoutReadError(value)).toBe(want);
    if (want) expect(r.checkLayout(value)).toEqual([want]);
  });
  it("geometry: inside the window, pointer points, scale, snapping", () => {
    expect(r.keepInside([-5, 999], good)).toEqual([40, 400 - 40 - 25]);
    expect(r.toLayoutPoint({ x: 110, y: 60 }, { x: 10, y: 10 }, 0.5, [5, 5])).toEqual([195, 95]);
    expect(r.toLayoutPoint({ x: 10, y: 10 }, { x: 0, y: 0 }, 0, [0, 0])).toEqual([10, 10]);
    expect(r.previewScale(330, 660)).toBe(0.5);
    expect(r.previewScale(1000, 660)).toBe(1);
    expect(r.previewScale(0, 660)).toBe(1);
    const other: [number, number] = [480, 170];
    expect(r.dragIcon([334, 180], [0, 4], other, good)).toEqual({ point: [330, 170], guides: { x: 330, y: 170 } });
    expect(r.dragIcon([334, 180], [0, 4], other, good, false).point).toEqual([334, 176]);
    expect(r.dragIcon([475, 300], [0, 0], other, good)).toEqual({ point: [480, 300], guides: { x: 480, y: null } });
    expect(r.noSnap({ altKey: true })).toBe(true);
  });

  it.each([
    [{ kind: "template", value: "night" }, "light"],
    [{ kind: "template", value: "paper" }, "dark"],
    [{ kind: "color", value: "#202020" }, "light"],
    [{ kind: "color", value: "#fff" }, "dark"],
    [{ kind: "picture", value: "/x.png" }, "dark"],
  ])("label tone %j", (bg, want) => expect(r.labelTone(bg)).toBe(want));
});

describe("settings, keys and notary profiles", () => {
  it("destination settings", () => {
    const reqs = [
      { kind: "setting", key: "repo", label: "Repository" },
      { kind: "setting", key: "tag", label: "Tag", optional: true },
      { kind: "setting", key: "extra", label: "Extra", more: true, optional: true },
      { kind: "secret", key: "token", label: "Token" },
    ];
    const got = r.destinationSettings(reqs, { repo: " ", extra: "x" });
    expect(got.errors).toEqual({ repo: "Repository is needed." });
    expect(got.main.map((s) => s.key)).toEqual(["repo", "tag"]);
    expect(got.more.map((s) => s.key)).toEqual(["extra"]);
    expect(got.moreOpen).toBe(true);
  });

  it.each([
    [{ state: "unknown_host", fingerprints: ["SHA256:x"] }, true],
    [{ state: "unknown_host", fingerprints: [] }, false],
    [{ state: "ok", fingerprints: ["SHA256:x"] }, false],
  ])("trust %j", (res, want) => expect(r.canTrustServerKey(res)).toBe(want));

  it.each([
    ["keychain_profile", "ab", [], "Name the notarytool profile (at least 3 characters) made in Settings, Signing."],
    ["keychain_profile", " my.profile ", [], null],
    ["api_key", "", ["Key ID", "Issuer ID"],
      "The App Store Connect key in Accounts lacks its Key ID and Issuer ID. Add it in Accounts (a Team key, with an Issuer ID)."],
    ["api_key", "", [], null],
  ])("notary %s %j", (way, name, parts, want) => expect(r.checkNotaryProfile(way, name, parts)).toBe(want));
});

describe("problem report", () => {
  it.each([
    [{ message: "ab", email: "" }, "Say what happened to send the report."],
    [{ message: "x".repeat(4001), email: "" }, "Shorten the text to 4000 characters."],
    [{ message: "x".repeat(4000), email: "" }, null],
    [{ message: "It broke", email: "a@b" }, "Check the email address."],
    [{ message: "It broke", email: "a@b.c" }, "Check the email address."],
    [{ message: "It broke", email: "a@@b.co" }, "Check the email address."],
    [{ message: "It broke", email: " ada@example.org " }, null],
  ])("%j", (draft, want) => expect(r.checkReport(draft)).toBe(want));

  it("payload", () => {
    const draft = { message: " m ", prefilled: false, email: " ", include: { app: true, log: false }, place: "" };
    expect(r.reportPayload(draft, { source: "job", jobId: "j", productId: "p" })).toEqual({
      message: " m ", email: null, include: { app: true, log: false }, source: "job", job_id: "j", product_id: "p",
    });
  });
});

describe("normaliseRepo", () => {
  it.each([
    ["owner/repo.git", "https://github.com/owner/repo"],
    ["https://www.github.com/owner/repo/", "https://github.com/owner/repo"],
    ["http://github.com/o-1/r_x.y", "https://github.com/o-1/r_x.y"],
    ["github.com/owner/repo", "https://github.com/owner/repo"],
    ["owner/.", null],
    ["owner/..", null],
    ["owner/.git", null],
    ["-owner/repo", null],
    ["https://gitlab.com/owner/repo", null],
    ["owner/repo/extra", null],
    [`${"a".repeat(40)}/repo`, null],
  ])("%s", (text, want) => expect(r.normaliseRepo(text)).toBe(want));
});
