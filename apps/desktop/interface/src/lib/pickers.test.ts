import { afterEach, describe, expect, it } from "vitest";
import { onePath, pickBuild, pickProjectFolder } from "./pickers";

afterEach(() => {
  delete (globalThis as any).window;
});

describe("pickers", () => {
  it.each([
    ["/home/a/acme", "/home/a/acme"],
    [["/a", "/b"], null],
    [["/a"], null],
    ["", null],
    [null, null],
    [{ path: "/a" }, null],
    [42, null],
  ])("the answer %j counts as %j", (answer, want) => {
    expect(onePath(answer)).toBe(want);
  });

  it("asks the window's dialog with the picker's kind, title and filter", async () => {
    const asked: unknown[] = [];
    (globalThis as any).window = {
      __portlarkInvoke: async (cmd: string, args: unknown) => (asked.push([cmd, args]), { ok: ["/x", "/y"] }),
    };
    expect(await pickProjectFolder()).toBeNull();
    await pickBuild();
    expect(asked[0]).toEqual(["dialog_open", { directory: true, multiple: null, title: "Choose your project folder", filters: null }]);
    const build = asked[1] as [string, { directory: boolean; title: string; filters: Array<{ name: string; extensions: string[] }> }];
    expect([build[1].directory, build[1].title, build[1].filters[0].name]).toEqual([false, "Choose a finished build", "Builds"]);
    expect(build[1].filters[0].extensions).toContain("AppImage");
  });
});
