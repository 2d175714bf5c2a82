import { describe, expect, it } from "vitest";
import * as f from "./feedsPanel";

const mac = { id: "m", name: "Mac", platform: "mac_o_s", enabled: true };

describe("feedKinds", () => {
  it.each([
    [{ stacks: ["tauri"], targets: [mac] }, ["tauri"]],
    [{ stacks: ["electron", "vite"], targets: [mac] }, ["electron"]],
    [{ stacks: ["xcode"], targets: [mac] }, ["sparkle"]],
    [{ stacks: ["xcode"], targets: [{ ...mac, enabled: false }] }, []],
    [{ stacks: ["vite"], targets: [{ ...mac, platform: "web" }] }, []],
    [{}, []],
  ])("%#", (product, want) => expect(f.feedKinds(product as never)).toEqual(want));
});

describe("keyCard", () => {
  const pick = (c: f.KeyCard) => [c.importKey, c.publicKey, c.alert, c.note];
  it.each([
    ["sparkle", null, false, false, [false, true, null, null]],
    ["sparkle", null, true, false, [false, false, null, null]],
    ["tauri", { state: "not_set" }, false, false, [false, true, null, null]],
    ["tauri", { state: "differs", message: "The key in tauri.conf.json is another one." }, false, false,
      [true, false, "The key in tauri.conf.json is another one.", null]],
    ["tauri", { state: "differs" }, false, true, [false, false, null, null]],
    ["tauri", { state: "invalid", message: "Bad key." }, false, false, [false, false, "Bad key.", null]],
    ["tauri", { state: "build_signed" }, false, false, [false, true, null, "Updates are signed with the key in tauri.conf.json."]],
  ] as const)("%s %o shown %s form %s", (kind, status, shown, form, want) => {
    expect(pick(f.keyCard(kind, status, shown, form))).toEqual(want);
  });

  it("titles", () => {
    expect([f.keyCard("sparkle", null).title, f.keyCard("tauri", null).title]).toEqual(["Sparkle key (SUPublicEDKey)", "Tauri updater key (pubkey)"]);
  });
});

describe("health", () => {
  const url = (check: Partial<f.HealthResult["check"]>): f.HealthResult => ({ kind: "url", at: "2026-01-01T00:00:00Z", check: { url: "https://a.example/x", ok: true, ...check } });
  const feed = (kind: string, check: Partial<f.HealthResult["check"]>): f.HealthResult => ({ ...url(check), kind });

  it.each([
    [url({ status: 200, millis: 12, final_url: "https://a.example/x" }), [true, "Reachable", "200 in 12 ms"]],
    [url({ ok: false, status: 404, millis: 3, final_url: "https://a.example/gone" }), [false, "Not reachable", "404 in 3 ms, ends at https://a.example/gone"]],
    [url({ ok: false, status: null, error: "could not connect" }), [false, "Not reachable", "could not connect"]],
    [url({ ok: false }), [false, "Not reachable", "No answer"]],
    [feed("appcast", { newest_version: "1.2.0", downloads: ["a"] }), [true, "Appcast is healthy", "Newest 1.2.0, 1 download reachable, signed"]],
    [feed("tauri", { downloads: ["a", "b"] }), [true, "latest.json is healthy", "Newest unknown, 2 downloads reachable, signed"]],
    [feed("appcast", { ok: false, problems: ["No items.", "No signature."] }), [false, "Appcast has problems", "No items. No signature."]],
    [feed("tauri", { ok: false, problems: [], feed: { error: "timed out" } }), [false, "latest.json has problems", "timed out"]],
    [feed("tauri", { ok: false }), [false, "latest.json has problems", "It did not answer."]],
  ])("healthLine %#", (result, [ok, title, detail]) => {
    expect(f.healthLine(result)).toEqual({ ok, title, detail, address: "https://a.example/x" });
  });

  it("keeps the twenty newest", () => {
    const twenty = Array.from({ length: 20 }, (_, i) => i + 1);
    const kept = f.keepTwenty(twenty, 0);
    expect(kept).toHaveLength(20);
    expect([kept[0], kept[19]]).toEqual([0, 19]);
    expect(f.keepTwenty([1], 0)).toEqual([0, 1]);
  });
});
