import { afterEach, describe, expect, it } from "vitest";
import { serviceById } from "../lib/services";
import { AccountsScreen } from "./screen.svelte";
import { backEnd } from "../lib/fakeBackEnd";

function fakeApp() {
  const toasts: string[] = [];
  return { toasts, app: { accounts: [], toast: (t: string) => toasts.push(t), error: (e: unknown) => toasts.push(String(e)) } as any };
}

afterEach(() => {
  delete (globalThis as any).window;
});

const asc = serviceById("app-store-connect")!;
const github = serviceById("github")!;

describe("the Accounts screen's state", () => {
  it("fills saved plain values only into untouched fields of the form still open", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    backEnd({
      secret_accounts: ["asc:key_id", "asc:issuer"],
      secret_dates: {},
      plain_values: async () => (await gate, { ok: { "asc:key_id": "K1", "asc:issuer": "I1" } }),
    });
    const s = new AccountsScreen(fakeApp().app, 0);
    await s.readAccounts();
    s.toggleForm(asc, "");
    s.form!.entries["asc:issuer"].text = "typed";
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect([s.form!.entries["asc:key_id"].text, s.form!.entries["asc:issuer"].text]).toEqual(["K1", "typed"]);

    let again!: () => void;
    const later = new Promise<void>((r) => (again = r));
    backEnd({ plain_values: async () => (await later, { ok: { "asc:key_id": "K1" } }) });
    s.toggleForm(asc, "");
    s.toggleForm(asc, "");
    const reopened = s.form!;
    s.toggleForm(github, "");
    again();
    await new Promise((r) => setTimeout(r, 0));
    expect(reopened.entries["asc:key_id"].text).toBe("");
  });

  it("saves a new account's keys, reads again and checks; a failed check reads Saved", async () => {
    const saved: string[] = [];
    const calls = backEnd({
      secret_accounts: () => ({ ok: [...saved] }),
      secret_dates: {},
      set_secret: (a: any) => (saved.push(a.account), { ok: null }),
      check_key: () => ({ err: "offline" }),
    });
    const s = new AccountsScreen(fakeApp().app, 0);
    await s.readAccounts();
    s.toggleForm(github, "+");
    s.form!.name = "Default";
    s.form!.entries["github:token"].text = "t";
    await s.save();
    expect(s.form?.error).toBe("Default is the account without a name. Pick another name.");
    s.form!.name = " work ";
    await s.save();
    expect(s.form).toBeNull();
    expect(calls.map((c) => c[0])).toEqual([
      "secret_accounts", "secret_dates", "secret_refusals", "set_secret", "secret_accounts", "secret_dates", "secret_refusals", "check_key",
    ]);
    expect(calls[3][1]).toEqual({ account: "github:token#work", value: "t" });
    expect(s.checkOf(github, "work")).toEqual({ state: "saved", text: "Saved" });
  });

  it("shows a key refused at an earlier visit as refused until this visit's check says otherwise", async () => {
    backEnd({
      secret_accounts: ["github:token#work", "github:token"],
      secret_dates: {},
      secret_refusals: { "github:token#work": "Token refused by GitHub: it has expired or was revoked" },
      check_key: { state: "ok", text: "Signed in as ada" },
    });
    const s = new AccountsScreen(fakeApp().app, 0);
    await s.readAccounts();
    expect(s.checkOf(github, "work")).toEqual({ state: "rejected", text: "Token refused by GitHub: it has expired or was revoked" });
    expect(s.checkOf(github, "")).toBeNull();
    await s.check(github, "work");
    expect(s.checkOf(github, "work")).toEqual({ state: "ok", text: "Signed in as ada" });
  });

  it("keeps a check's answer only while its mark still waits", async () => {
    let answer!: () => void;
    const gate = new Promise<void>((r) => (answer = r));
    backEnd({ check_key: async () => (await gate, { ok: { state: "ok", text: "Works" } }) });
    const s = new AccountsScreen(fakeApp().app, 0);
    const checking = s.check(github, "");
    expect(s.checkOf(github, "")).toBe("checking");
    delete s.checks["github#"];
    answer();
    await checking;
    expect(s.checkOf(github, "")).toBeNull();
  });
});
