import { afterEach, describe, expect, it } from "vitest";
import { AppState } from "../../lib/state.svelte";
import { SigningState } from "./signingState.svelte";

type Answer = (args: Record<string, unknown>) => unknown;

// Answers by command; an Error fails; a promise answers when it settles.
function backEnd(answers: Record<string, Answer>) {
  const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  (globalThis as any).window = {
    __portlarkInvoke: async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      const value = await (answers[cmd]?.(args) ?? null);
      return value instanceof Error ? { err: value.message } : { ok: value };
    },
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as any).window;
});

const signing = (identity: string | null) => ({ identity, installer_identity: null, entitlements: null, notary: null });
const common: Record<string, Answer> = {
  notary_view: () => ({ team_id: "AB12CD34EF", accounts_key_ready: true }),
  package_formats: () => new Error("no formats"),
  signing_check: () => ({ state: "ok", detail: "Signs." }),
};

describe("the Signing section's operations", () => {
  it("an answer for a product no longer chosen is dropped", async () => {
    let release: (v: unknown) => void = () => {};
    backEnd({ ...common, get_signing: (a) => (a.productId === "a" ? new Promise((r) => (release = r)) : signing("B")) });
    const s = new SigningState(() => new AppState());
    const first = s.choose("a");
    await s.choose("b");
    release(signing("A"));
    await first;
    expect([s.productId, s.settings?.identity, s.teamId, s.formats]).toEqual(["b", "B", "AB12CD34EF", []]);
  });

  it.each([
    ["a failure becomes a bad result", () => new Error("notarytool: invalid credentials"), { text: "notarytool: invalid credentials", good: false }, undefined],
    ["success is announced as a toast", () => "Saved the profile portlark.", null, "Saved the profile portlark."],
  ])("making the profile: %s, and the password is emptied", async (_, answer, result, toast) => {
    const sent = backEnd({ ...common, get_signing: () => signing(null), notary_store_profile: answer });
    const app = new AppState();
    const s = new SigningState(() => app);
    await s.choose("a");
    Object.assign(s, { profile: " portlark ", appleId: "ada@example.com ", teamId: "AB12CD34EF", password: " abcd-efgh-ijkl-mnop" });
    await s.makeProfile();
    expect(sent.find((c) => c.cmd === "notary_store_profile")?.args).toEqual({
      productId: "a", name: "portlark", appleId: "ada@example.com", teamId: "AB12CD34EF", password: " abcd-efgh-ijkl-mnop" });
    expect([s.password, s.result, app.toasts.at(-1)?.text]).toEqual(["", result, toast]);
  });
});
