// The layout rule against the back end: the records it reads are the ones
// the back end writes (`pl-probe dmg`), and it finds what the back end's
// validation finds, or, for a record the back end cannot read, says what the
// back end's reader says.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { checkLayout } from "./rules";
import type { DmgLayout } from "./types";

// pl-probe is a large program that takes a while to start on a busy machine.
vi.setConfig({ testTimeout: 120_000, hookTimeout: 120_000 });

const probe = process.env.PL_PROBE ?? fileURLToPath(new URL("../../../../../build-test/bin/pl-probe", import.meta.url));

/** The back end's answer: its output, or its message without the place in the text. */
function backEnd(...args: string[]): { ok: true; out: string } | { ok: false; message: string } {
  const r = spawnSync(probe, ["dmg", ...args], { encoding: "utf8" });
  if (r.status === 0) return { ok: true, out: r.stdout.trim() };
  if (r.status !== 1) throw new Error(`pl-probe dmg ${args[0]} ended with ${r.status}: ${r.stderr}`);
  return { ok: false, message: r.stderr.trim().replace(/ at line \d+ column \d+$/, "") };
}

// Each page sentence that has a counterpart in the back end's validation; the others are the page's own.
const validation: Array<[string, RegExp]> = [
  ["The window must be between 320x200 and 3000x2000.", /^window size \d+x\d+ is outside 320x200 to 3000x2000$/],
  ["Icon size must be between 16 and 512.", /^icon size must be between 16 and 512$/],
  ["Text size must be between 10 and 16.", /^text size must be between 10 and 16$/],
  ["Use a colour like #F3EFE6.", /^background colour must look like #RRGGBB, not /],
];

describe.skipIf(!process.env.PL_PROBE && !existsSync(probe))("the layout rule and the back end", () => {
  let base: DmgLayout;
  beforeAll(() => {
    const written = backEnd("default", "Harbor");
    if (!written.ok) throw new Error(written.message);
    base = JSON.parse(written.out) as DmgLayout;
  });

  it("the back end's default layout is the record the page reads, and it passes", () => {
    expect(Object.keys(base)).toEqual([
      "volume_name", "window", "icon_size", "text_size", "background", "app_pos", "applications_pos", "extras", "format", "template",
    ]);
    expect(base.window).toEqual([660, 400]);
    expect(checkLayout(base)).toEqual([]);
    expect(backEnd("validate", JSON.stringify(base))).toEqual({ ok: true, out: "" });
  });

  it.each<[Partial<DmgLayout>, string[]]>([
    [{ window: [300, 400], app_pos: [100, 100], applications_pos: [116, 116], icon_size: 80 },
      ["The window must be between 320x200 and 3000x2000.", "The icons overlap."]],
    [{ window: [3000, 2001] }, ["The window must be between 320x200 and 3000x2000."]],
    [{ icon_size: 513 }, ["Icon size must be between 16 and 512.", "The icons overlap."]],
    [{ window: [100, 100], icon_size: 8 }, ["The window must be between 320x200 and 3000x2000.", "Icon size must be between 16 and 512."]],
    [{ text_size: 17, volume_name: "" }, ["Text size must be between 10 and 16.", "The volume needs a name."]],
    [{ background: { kind: "color", value: "#12345g" } }, ["Use a colour like #F3EFE6."]],
    [{ background: { kind: "color", value: "#a1B2c3" } }, []],
    [{ background: { kind: "none" } }, []],
    [{ app_pos: [180, 190], applications_pos: [196, 206], icon_size: 80 }, ["The icons overlap."]],
    [{ app_pos: [180, 190], applications_pos: [260, 190], icon_size: 80 }, []],
    [{ app_pos: [-40, 190] }, []],
  ])("%j", (over, want) => {
    // The record as the back end writes it after reading it.
    const read = backEnd("read", JSON.stringify({ ...base, ...over }));
    if (!read.ok) throw new Error(read.message);
    const record: unknown = JSON.parse(read.out);
    expect(checkLayout(record)).toEqual(want);

    const first = want.map((p) => validation.find(([sentence]) => sentence === p)).find((v) => v !== undefined);
    const validated = backEnd("validate", read.out);
    if (first) expect(validated.ok ? "" : validated.message).toMatch(first[1]);
    else expect(validated).toEqual({ ok: true, out: "" });
  });

  const without = (key: string) => (b: DmgLayout) => Object.fromEntries(Object.entries(b).filter(([k]) => k !== key));
  const withValue = (over: Record<string, unknown>) => (b: DmgLayout) => ({ ...b, ...over });
  it.each<[string, (b: DmgLayout) => unknown]>([
    ["no window", without("window")],
    ["no applications_pos", without("applications_pos")],
    ["no format", without("format")],
    ["a window of objects", withValue({ window: { width: 660, height: 400 } })],
    ["a window of three", withValue({ window: [660, 400, 1] })],
    ["a word in a window", withValue({ window: [660, "400"] })],
    ["a fraction in a position", withValue({ app_pos: [180.5, 190] })],
    ["null in a position", withValue({ applications_pos: [480, null] })],
    ["a negative window", withValue({ window: [-660, 400] })],
    ["an icon size in words", withValue({ icon_size: "large" })],
    ["an icon size with quotes and a line end", withValue({ icon_size: 'a"b\\\n\t' })],
    ["a background without a value", withValue({ background: { kind: "template" } })],
    ["an unknown background", withValue({ background: { kind: "video", value: "x" } })],
    ["a number", () => 5],
  ])("%s: the back end's own sentence", (_, edit) => {
    const value = edit(base);
    const read = backEnd("read", JSON.stringify(value));
    expect(read.ok).toBe(false);
    expect(checkLayout(value)).toEqual([read.ok ? "" : read.message]);
  });
});
