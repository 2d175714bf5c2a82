import { describe, expect, it } from "vitest";
import { plain } from "./outside";
import * as a from "./assetsTab";

describe("storeCounter", () => {
  it.each([
    ["x".repeat(31), 30, "1 over", "over"],
    ["x".repeat(28), 30, "28 of 30", "near"],
    ["x".repeat(26), 30, "26 of 30", "ok"],
    ["x".repeat(27), 30, "27 of 30", "near"],
    ["x".repeat(30), 30, "30 of 30", "near"],
    ["é✓🙂", 30, "3 of 30", "ok"],
    ["🙂".repeat(31), 30, "1 over", "over"],
    ["x".repeat(3600), 4000, "3600 of 4000", "near"],
    ["x".repeat(3599), 4000, "3599 of 4000", "ok"],
    ["", 80, "0 of 80", "ok"],
  ])("%#", (text, limit, want, tone) => expect(a.storeCounter(text, limit)).toEqual({ text: want, tone }));
});

describe("aiCredit", () => {
  it.each([
    [{ provider: "off", note: "Set up AI in Settings for better copy." }, "Written by Portlark without AI. Set up AI in Settings for better copy."],
    [{ provider: "anthropic", fallback: true, note: null }, "Written by Portlark without AI."],
    [{ provider: "local" }, "Written by the built-in model."],
    [{ provider: "openai" }, "Written by OpenAI."],
    [{ provider: "someday" }, "Written by someday."],
  ])("%#", (answer, want) => expect(a.aiCredit(answer)).toBe(want));

  it("polished notes", () => expect(a.aiCredit({ provider: "local" }, "Polished")).toBe("Polished by the built-in model."));
});

describe("files", () => {
  const file = (name: string, group: string, kind = "image", more: Partial<a.AssetFile> = {}): a.AssetFile => ({ path: `/a/${group}/${name}`, name, kind, group, ...more });
  const files = [
    file("one.png", "showlark/launch/stills"),
    file("clip.mp4", "showlark/launch", "video"),
    file("icon.png", "icons/mac"),
    file("notes.txt", "showlark/launch", "text"),
    file("two.png", "showlark/launch/stills"),
    file("shot.png", "Screens"),
  ];

  it("groups in the order of first appearance, icons apart, other kinds left out", () => {
    expect(a.groupFiles(files).map((g) => [g.group, g.files.map((f) => f.name)])).toEqual([
      ["showlark/launch/stills", ["one.png", "two.png"]],
      ["showlark/launch", ["clip.mp4"]],
      ["Screens", ["shot.png"]],
    ]);
    expect(a.mediaFiles(files)).toHaveLength(5);
    expect(a.iconFiles(files).map((f) => f.name)).toEqual(["icon.png"]);
    expect(a.stillPaths(files)).toEqual(["/a/showlark/launch/stills/one.png", "/a/showlark/launch/stills/two.png", "/a/Screens/shot.png"]);
  });

  it("check tones", () => {
    expect(["fail", "error", "warn", "warning", "ok", "pass", "info"].map(a.checkTone)).toEqual(["bad", "bad", "warn", "warn", "ok", "ok", "ok"]);
  });

  it.each([
    ["showlark/launch/social", "launch · social"],
    ["showlark/launch", "launch"],
    ["press/kit", "press · kit"],
  ])("groupHeading %s", (group, want) => expect(a.groupHeading(group)).toBe(want));

  it("tile lines and addresses", () => {
    expect(a.tileLine(file("a.png", "g", "image", { width: 1280, height: 800, size: 2048 }))).toBe("1280×800 · 2.0 KB");
    expect(a.tileLine(file("a.mp4", "g", "video", { width: 1280, size: 500 }))).toBe("500 B");
    expect(a.assetUrl("/home/me/Movies/Showlark/My film/a.png")).toBe("asset://localhost/home/me/Movies/Showlark/My%20film/a.png");
  });

  it("the import line", () => {
    expect(a.importLine(files, 2)).toBe("4 assets imported");
    expect(a.importLine([file("a.png", "showlark/x")], 1)).toBe("1 asset imported");
    expect([a.importLine([], 1), a.importLine([], 3)]).toEqual(["1 project found, none imported.", "3 projects found, none imported."]);
  });
});

describe("projects", () => {
  it.each([
    [7, 6, "1 older project is not shown."],
    [9, 6, "3 older projects are not shown."],
    [6, 6, null],
    [0, 0, null],
  ])("%i projects", (n, shown, note) => {
    const got = a.projectsShown(Array.from({ length: n }, (_, i) => i));
    expect([got.shown.length, got.note]).toEqual([shown, note]);
  });

  it("lines and pictures", () => {
    const p: a.Project = { dir: "/m/p", title: "Launch", video: "/m/p/v.mp4", stills: ["/m/p/s1.png", "/m/p/s2.png"], social: ["/m/p/x.png"], created: null };
    expect(a.projectLine(p, 0)).toBe("Video, 2 stills, 1 social");
    expect(a.projectLine({ dir: "/m/q", title: "Q", stills: ["/s.png"], created: "2026-01-01T00:00:00Z" }, Date.parse("2026-01-01T00:10:00Z"))).toBe("1 still · 10 min ago");
    expect(a.projectSummary(p)).toBe("Video, 2 stills, 1 social image");
    expect(a.projectSummary({ dir: "/d", title: "T", stills: ["/s.png"], social: [] })).toBe("1 still, 0 social images");
    expect([a.projectPicture(p), a.projectPicture({ dir: "", title: "", social: ["/x.png"] }), a.projectPicture({ dir: "", title: "" })]).toEqual([
      "/m/p/s1.png", "/x.png", null,
    ]);
    expect([a.importedText(1, "Launch"), a.importedText(4, "Launch")]).toEqual(["Imported 1 file from Launch.", "Imported 4 files from Launch."]);
  });
});

describe("the audit report", () => {
  it("verdicts, the meta line and the top findings", () => {
    expect([true, false, null].map(a.verdictLine)).toEqual([
      { text: "Ready to launch", bad: false },
      { text: "Not ready to launch", bad: true },
      { text: "Readiness unknown", bad: false },
    ]);
    expect(plain(a.auditMeta({ verdict: "Fix two things", site: "acme.example" }, 0))).toBe("Fix two things · acme.example");
    const findings = [
      { priority: "low", title: "a" },
      { priority: "Critical", title: "b" },
      { priority: "HIGH", title: "c" },
      { priority: "high", title: "d" },
      { priority: "critical", title: "e" },
    ];
    expect(a.topFindings({ findings })).toEqual([
      { priority: "Critical", title: "b", critical: true },
      { priority: "HIGH", title: "c", critical: false },
      { priority: "high", title: "d", critical: false },
    ]);
  });

  it.each([
    [["/r/report.json"], true],
    [["/r/REPORT.JSON"], true],
    [["/r/a.json", "/r/b.json"], false],
    [["/r/report.html"], false],
    [[], false],
  ])("takesReportDrop %o", (paths, want) => expect(a.takesReportDrop(paths)).toBe(want));

  it("the failure line", () => {
    expect(a.reportFailure("That file is not a report.  ")).toBe(
      "That file is not a report. The report was not imported. Choose a Ramplark report saved as JSON.",
    );
  });
});

describe("the store a list starts on", () => {
  it.each([
    ["a Node package off a Mac", { platform: "package" }, false, "google_play", "google-play"],
    ["a Node package on a Mac", { platform: "package" }, true, "mac_app_store", "app-store"],
    ["an extension", { platform: "browser_extension" }, false, "chrome", "chrome-web-store"],
    ["an app with a Play destination", { platform: "mac_o_s", destinations: [{ kind: "google-play" }] }, true, "google_play", "google-play"],
    ["an iPhone app off a Mac", { platform: "i_o_s" }, false, "app_store", "app-store"],
  ])("%s", (_name, product, mac, text, images) => {
    expect(a.storeFor(product, a.textStores, mac)).toBe(text);
    expect(a.storeFor(product, a.imageStores, mac)).toBe(images);
  });
});
