import { describe, expect, it } from "vitest";
import {
  appliedSettings, baseForm, builtinStatus, choiceOf, customAddressError, downloadLabel, downloadPercent, hostOf,
  keyProviderOnLoad, keyStatus, matchingServer, modelEntry, modelOptions, modelShown, notKeptLine, otherModel, progressText,
  serverFor, serverLabel, serverStatus, settingsForServer, staysInUse, usableProvider, withModel,
  type AiSettings, type LocalServer, type ModelStatus, type Preset, type UsableState,
} from "./aiSection";

const presets: Preset[] = [
  { kind: "anthropic", name: "Anthropic", account: "ai:anthropic", default_model: "claude-a" },
  { kind: "openai", name: "OpenAI", account: "ai:openai", default_model: "gpt-a" },
  { kind: "custom", name: "Custom (OpenAI-compatible)", account: "ai:custom", default_model: "", key_optional: true },
];
const ollama: LocalServer = { name: "Ollama", api: "ollama", url: "http://127.0.0.1:11434", models: ["llama", "qwen"] };
const studio: LocalServer = { name: "LM Studio", api: "openai", url: "http://127.0.0.1:1234/v1", models: ["gemma"] };
const base: AiSettings = { provider: "off", models: {}, ollama_url: "http://127.0.0.1:11434", ollama_model: null, custom_url: "", local_model: "m" };
const status = (over: Partial<ModelStatus> = {}): ModelStatus =>
  ({ state: "not_downloaded", name: "Qwen", size: 2_740_937_888, done: 0, percent: 0, helper: true, ...over });

describe("AI section: the stored record", () => {
  it.each([
    ["http://LocalHost:1234/v1", "localhost"],
    ["https://api.example.com/v1", "api.example.com"],
    ["http://[::1]:8080/v1", "::1"],
    ["http://0.0.0.0", "0.0.0.0"],
    ["127.0.0.1:1234/v1", null],
    ["ftp://127.0.0.1/", null],
  ])("hostOf(%s) is %s", (url, host) => expect(hostOf(url)).toBe(host));

  it.each([
    [{ provider: "custom", custom_url: "http://localhost:1234/v1" }, "server"],
    [{ provider: "custom", custom_url: "http://127.0.0.1:1234/v1" }, "server"],
    [{ provider: "custom", custom_url: "http://[::1]:1234/v1" }, "server"],
    [{ provider: "custom", custom_url: "https://api.example.com/v1" }, "key"],
    [{ provider: "custom", custom_url: "127.0.0.1:1234/v1" }, "key"],
    [{ provider: "local" }, "builtin"],
    [{ provider: "ollama" }, "server"],
    [{ provider: "off" }, "off"],
    [{ provider: "groq" }, "key"],
  ])("choiceOf(%o) is %s", (settings, choice) => expect(choiceOf(settings)).toBe(choice));

  it.each([
    ["the provider in use for a key choice", { ...base, provider: "openai" }, ["ai:anthropic"], "openai"],
    ["else the first hosted preset with a key", base, ["ai:custom", "ai:openai"], "openai"],
    ["else the first preset", base, [], "anthropic"],
  ])("key provider on load: %s", (_, settings, accounts, want) =>
    expect(keyProviderOnLoad(settings, accounts, presets)).toBe(want));
  it("key provider on load without presets is anthropic", () => expect(keyProviderOnLoad(base, [], [])).toBe("anthropic"));
});

describe("AI section: servers", () => {
  it.each([
    ["http://127.0.0.1:1234", "http://127.0.0.1:1234/v1"],
    ["http://127.0.0.1:1234/v1/chat/completions", "http://127.0.0.1:1234/v1"],
    [" http://localhost:1234//chat/completions/ ", "http://localhost:1234/v1"],
    ["https://api.example.com/openai/v1/", "https://api.example.com/openai/v1"],
  ])("baseForm(%s) is %s", (url, want) => expect(baseForm(url)).toBe(want));

  it.each<[string, AiSettings, LocalServer | null]>([
    ["a bare custom address finds the server at its /v1", { ...base, provider: "custom", custom_url: "http://127.0.0.1:1234" }, studio],
    ["so does the endpoint address", { ...base, provider: "custom", custom_url: "http://127.0.0.1:1234/v1/chat/completions" }, studio],
    ["ollama on the loopback name with a trailing slash", { ...base, provider: "ollama", ollama_url: "http://localhost:11434/" }, ollama],
    ["an ollama address on another port", { ...base, provider: "ollama", ollama_url: "http://127.0.0.1:9999" }, null],
    ["an empty custom address", { ...base, provider: "custom", custom_url: "" }, null],
    ["a hosted provider", { ...base, provider: "openai" }, null],
  ])("matching server: %s", (_, settings, want) => expect(matchingServer(settings, [ollama, studio])).toBe(want));

  it("a choice of server works with the matching one, else the first found", () => {
    expect(serverFor({ ...base, provider: "custom", custom_url: "http://127.0.0.1:1234" }, [ollama, studio])).toBe(studio);
    expect(serverFor(base, [ollama, studio])).toBe(ollama);
    expect(serverFor(base, [])).toBeNull();
  });

  it.each<[string, AiSettings, LocalServer, string | null, Partial<AiSettings>]>([
    ["ollama keeps a remembered model it lists", { ...base, ollama_model: "qwen" }, ollama, null,
      { provider: "ollama", ollama_url: ollama.url, ollama_model: "qwen" }],
    ["ollama takes its first model when the remembered one is gone", { ...base, ollama_model: "gone" }, ollama, null,
      { provider: "ollama", ollama_model: "llama" }],
    ["a chosen model wins", base, ollama, "qwen", { ollama_model: "qwen" }],
    ["ollama without models stores null", base, { ...ollama, models: [] }, null, { ollama_model: null }],
    ["an openai server sets the custom address and model", base, studio, null,
      { provider: "custom", custom_url: studio.url, models: { custom: "gemma" } }],
    ["an openai server without models removes the custom model", { ...base, models: { custom: "old", openai: "x" } },
      { ...studio, models: [] }, null, { provider: "custom", models: { openai: "x" } }],
  ])("choosing a server: %s", (_, settings, server, chosen, want) => {
    const next = settingsForServer(settings, server, chosen);
    expect(next).toMatchObject(want);
    expect(next.local_model).toBe("m");
    if (want.models) expect(next.models).toEqual(want.models);
  });

  it("the model shown for a server", () => {
    expect([modelShown(ollama, base), modelShown(ollama, { ...base, ollama_model: "qwen" }), modelShown({ ...ollama, models: [] }, base),
      modelShown(studio, base), modelShown(studio, { ...base, models: { custom: "gemma" } })]).toEqual(["llama", "qwen", "", "", "gemma"]);
  });

  it("server labels and the row's status", () => {
    expect([serverLabel(studio), serverLabel({ ...ollama, url: "https://box.local:11434" })]).toEqual(["LM Studio, 127.0.0.1:1234", "Ollama, box.local:11434"]);
    expect([serverStatus(null), serverStatus([]), serverStatus([ollama, studio, { ...ollama, url: "http://127.0.0.1:2" }])]).toEqual([
      { text: "Looking...", ready: false }, { text: "None running", ready: false }, { text: "Ollama, LM Studio", ready: true }]);
  });
});

describe("AI section: choices", () => {
  const state = (over: Partial<UsableState> = {}): UsableState =>
    ({ status: status(), server: null, keyProvider: "openai", accounts: [], presets, statuses: [], ...over });

  it.each<[string, Parameters<typeof usableProvider>[0], Partial<UsableState>, string | null]>([
    ["builtin ready with its helper", "builtin", { status: status({ state: "ready" }) }, "local"],
    ["builtin ready without its helper", "builtin", { status: status({ state: "ready", helper: false }) }, null],
    ["builtin not downloaded", "builtin", {}, null],
    ["builtin unknown", "builtin", { status: null }, null],
    ["an ollama server with models", "server", { server: ollama }, "ollama"],
    ["an openai server with models", "server", { server: studio }, "custom"],
    ["a server without models", "server", { server: { ...ollama, models: [] } }, null],
    ["no server", "server", {}, null],
    ["a saved key", "key", { accounts: ["ai:openai"] }, "openai"],
    ["no key", "key", { accounts: ["ai:anthropic"] }, null],
    ["custom that its status calls available", "key", { keyProvider: "custom", statuses: [{ kind: "custom", available: true }] }, "custom"],
    ["custom with a saved key but not available", "key", { keyProvider: "custom", accounts: ["ai:custom"], statuses: [{ kind: "custom", available: false }] }, null],
    ["off", "off", {}, "off"],
  ])("usable provider: %s", (_, choice, over, want) => expect(usableProvider(choice, state(over))).toBe(want));

  it.each<[Parameters<typeof staysInUse>[0], string, Parameters<typeof staysInUse>[1]["choice"], string, string | null]>([
    ["key", "ollama", "server", "openai", "Ollama stays in use until a key is saved."],
    ["key", "ollama", "server", "custom", "Ollama stays in use until the address and model are set."],
    ["server", "ollama", "server", "openai", null],
    ["builtin", "anthropic", "key", "openai", "Anthropic stays in use until the download ends."],
    ["server", "local", "builtin", "openai", "Built-in model stays in use until a server with a model is found."],
    ["key", "off", "off", "openai", null],
    ["builtin", "mystery", "key", "openai", "mystery stays in use until the download ends."],
  ])("staysInUse(%s) with %s from %s", (choice, provider, from, keyProvider, want) =>
    expect(staysInUse(choice, { provider, choice: from }, keyProvider)).toBe(want));

  it.each<[Parameters<typeof notKeptLine>, string | null]>([
    [["key", "openai", false, "off"], "OpenAI was not kept: no key is saved for it. AI stays off."],
    [["key", "openai", false, "ollama"], "OpenAI was not kept: no key is saved for it. Ollama stays in use."],
    [["key", "openai", true, "openai"], null],
    [["key", "openai", false, "openai"], null],
    [["server", "openai", false, "off"], null],
  ])("leaving with %j", (args, want) => expect(notKeptLine(...args)).toBe(want));

  it.each<[string, Parameters<typeof appliedSettings>, AiSettings | null]>([
    ["nothing usable saves nothing", ["key", base, null, null], null],
    ["a usable key provider is saved", ["key", base, "openai", null], { ...base, provider: "openai" }],
    ["the same provider saves nothing", ["off", base, "off", null], null],
    ["a server is saved with its model", ["server", base, "ollama", ollama], { ...base, provider: "ollama", ollama_model: "llama" }],
    ["the server already stored saves nothing", ["server", { ...base, provider: "ollama", ollama_model: "llama" }, "ollama", ollama], null],
  ])("applying a choice: %s", (_, args, want) => expect(appliedSettings(...args)).toEqual(want));
});

describe("AI section: models, addresses and the download", () => {
  it.each([
    ["openai", " gpt-b ", "gpt-b"],
    ["openai", "gpt-a", null],
    ["openai", "  ", null],
    ["mistral", "m-1", "m-1"],
  ])("modelEntry(%s, %j) is %s", (provider, typed, want) => expect(modelEntry(provider, typed, presets)).toBe(want));

  it("typing the default removes the stored entry; other entries stay", () => {
    const stored = { ...base, models: { openai: "gpt-b", anthropic: "c" } };
    expect(withModel(stored, "openai", "gpt-a", presets).models).toEqual({ anthropic: "c" });
    expect(withModel(stored, "openai", "gpt-c", presets).models).toEqual({ openai: "gpt-c", anthropic: "c" });
  });

  it.each([
    ["127.0.0.1:1234/v1", "Start with http:// or https://, like http://127.0.0.1:1234/v1."],
    ["http://", "Start with http:// or https://, like http://127.0.0.1:1234/v1."],
    ["http://a b/v1", "Start with http:// or https://, like http://127.0.0.1:1234/v1."],
    ["", null],
    ["  ", null],
    [" https://api.example.com/v1 ", null],
  ])("customAddressError(%j)", (text, want) => expect(customAddressError(text)).toBe(want));

  it.each([
    [5, 0, 0],
    [0, 0, 0],
    [1, 3, 33],
    [999, 1000, 99],
    [12, 10, 100],
  ])("downloadPercent(%d, %d) is %d", (done, total, want) => expect(downloadPercent(done, total)).toBe(want));

  it("progress and download texts", () => {
    expect(progressText({ done: 1_370_000_000, total: 2_740_937_888, verifying: false })).toBe("49%, 1.4 of 2.7 GB");
    expect(progressText({ done: 0, total: 0, verifying: false })).toBe("0%, 0.0 of 0.0 GB");
    expect(progressText({ done: 1, total: 1, verifying: true })).toBe("Checking the download...");
    expect(downloadLabel(status())).toBe("Download 2.7 GB");
    expect(downloadLabel(status({ done: 5, percent: 37 }))).toBe("Continue download, 37%");
  });

  it.each<[ModelStatus | null, number | null, string, boolean]>([
    [null, null, "", false],
    [status({ state: "ready" }), null, "Ready", true],
    [status({ state: "verifying" }), null, "Checking the download", false],
    [status({ state: "downloading", percent: 10 }), 42, "Downloading, 42%", false],
    [status({ state: "downloading", percent: 10 }), null, "Downloading, 10%", false],
    [status({ done: 7, percent: 3 }), null, "Stopped at 3%", false],
    [status(), null, "Not downloaded", false],
  ])("the built-in row's status %#", (s, live, text, ready) => expect(builtinStatus(s, live)).toEqual({ text, ready }));

  it("the key row's status", () => {
    expect([keyStatus("openai", true, presets), keyStatus("custom", false, presets), keyStatus("openai", false, presets)]).toEqual([
      { text: "OpenAI", ready: true }, { text: "Not set up", ready: false }, { text: "No key", ready: false }]);
  });

  it.each<[string, string, boolean, string, string]>([
    ["a listed model", "b", false, "a (default)|b|Other...", "b"],
    ["a model not listed", "zz", false, "a (default)|b|Other...", otherModel],
    ["Other... chosen", "b", true, "a (default)|b|Other...", otherModel],
    ["no model", "", false, "Choose a model|a (default)|b|Other...", ""],
  ])("model options: %s", (_, current, other, labels, selected) => {
    const got = modelOptions({ models: [{ id: "a", label: "a" }, { id: "b", label: "b" }], default: "a" }, current, other);
    expect(got.options.map((o) => o.label).join("|")).toBe(labels);
    expect(got.selected).toBe(selected);
  });
});
