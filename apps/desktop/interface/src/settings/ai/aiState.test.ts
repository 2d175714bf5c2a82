import { afterEach, describe, expect, it } from "vitest";
import { AppState } from "../../lib/state.svelte";
import type { AiSettings, ModelStatus } from "../../lib/aiSection";
import { AiSectionState } from "./aiState.svelte";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

// A back end of fixed answers (a function answers from the arguments; an Error fails); records every call.
function backEnd(answers: Record<string, Answer>) {
  const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  (globalThis as any).window = {
    __portlarkInvoke: async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      const a = answers[cmd];
      const value = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      return value instanceof Error ? { err: value.message } : { ok: value ?? null };
    },
  };
  return { sent, names: () => sent.map((c) => c.cmd) };
}

afterEach(() => {
  delete (globalThis as any).window;
});

const settings: AiSettings = { provider: "ollama", models: {}, ollama_url: "http://127.0.0.1:11434", ollama_model: null, custom_url: "" };
const status = (over: Partial<ModelStatus> = {}) => ({ status: { state: "not_downloaded", name: "Qwen", size: 2e9, done: 0, percent: 0, helper: true, ...over } });
const presets = [
  { kind: "anthropic", name: "Anthropic", account: "ai:anthropic", default_model: "c" },
  { kind: "custom", name: "Custom (OpenAI-compatible)", account: "ai:custom", default_model: "", key_optional: true },
];

async function loaded(answers: Record<string, Answer>) {
  const all: Record<string, Answer> = {
    get_ai_settings: settings, secret_accounts: [], ai_presets: presets, local_model_status: status(),
    ai_local_servers: [], ai_statuses: [], set_ai_settings: (a: Record<string, unknown>) => a.settings, ...answers,
  };
  const back = backEnd(all);
  const app = new AppState();
  const ai = new AiSectionState(() => app);
  await ai.load();
  await new Promise((done) => setTimeout(done, 0));
  return { ai, app, back, answers: all, saves: () => back.sent.filter((c) => c.cmd === "set_ai_settings").map((c) => c.args.settings as AiSettings) };
}

describe("the AI section's operations", () => {
  it("a failed read shows its head and keeps nothing", async () => {
    const { ai } = await loaded({ ai_presets: new Error("The settings file is damaged.") });
    expect([ai.readError, ai.settings, ai.presets]).toEqual(["The settings file is damaged.", null, null]);
  });

  it("a choice without a usable provider saves nothing and says what stays in use; a saved key makes its provider the one in use", async () => {
    const { ai, app, answers, saves } = await loaded({ set_secret: null });
    await ai.choose("key");
    expect(saves()).toEqual([]);
    expect(ai.staysInUse("key")).toBe("Ollama stays in use until a key is saved.");
    answers.secret_accounts = ["ai:anthropic"];
    ai.keyText = "  sk-1  ";
    await ai.saveKey();
    expect(saves().map((s) => s.provider)).toEqual(["anthropic"]);
    expect([app.aiProvider, ai.keyText, app.toasts.at(-1)?.text]).toEqual(["anthropic", "", "Saved the Anthropic key in the keyring."]);
  });

  it("an address without a scheme is refused unsaved; an empty one clears the stored address", async () => {
    const { ai, saves } = await loaded({ ai_models: { models: [] } });
    await ai.setAddress("127.0.0.1:1234/v1");
    expect([ai.addressError, saves().length]).toEqual(["Start with http:// or https://, like http://127.0.0.1:1234/v1.", 0]);
    await ai.setAddress("");
    expect([ai.addressError, saves().map((s) => s.custom_url)]).toEqual([null, [""]]);
  });

  it.each([
    ["a failed download shows its head beside the button and reads the status again", new Error("Not enough free space."),
      "Not enough free space.", undefined],
    ["a finished download is announced and makes the built-in model the provider", status({ state: "ready" }),
      null, "Qwen is ready on this Linux machine."],
  ])("%s", async (_, answer, error, toast) => {
    const { ai, app, back, saves } = await loaded({
      local_model_download: answer,
      local_model_status: () => (back.names().includes("local_model_download") && !(answer instanceof Error) ? status({ state: "ready" }) : status()),
    });
    await ai.choose("builtin");
    await ai.download();
    expect([ai.downloadError, ai.startedHere, ai.live]).toEqual([error, false, null]);
    expect(back.names().filter((n) => n === "local_model_status").length).toBe(2);
    expect(app.toasts.at(-1)?.text).toBe(toast);
    expect(saves().map((s) => s.provider)).toEqual(toast ? ["local"] : []);
  });

  it("progress events replace the live progress; a download from elsewhere that ends refreshes the section", async () => {
    const { ai, back } = await loaded({});
    const reads = () => back.names().filter((n) => n === "get_ai_settings" || n === "local_model_status").length;
    const before = reads();
    ai.onProgress({ progress: { done: 1, total: 4, verifying: false } });
    ai.onProgress({ progress: { done: 4, total: 4, verifying: true } });
    expect([ai.live, reads()]).toEqual([{ done: 4, total: 4, verifying: true }, before]);
    ai.onProgress({ progress: { done: 4, total: 4, verifying: false } });
    await new Promise((done) => setTimeout(done, 0));
    expect([ai.live, reads()]).toEqual([null, before + 2]);
  });
});
