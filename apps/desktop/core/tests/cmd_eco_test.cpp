// The window's AI commands on a temporary store with secrets in memory, the
// providers, Ollama and the model file host played by servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fake_host.hpp"
#include "pl/ai/local.hpp"
#include "pl/base/crypto.hpp"
#include "pl/desktop/cmd_eco.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/product.hpp"
#include "testkit/http_server.hpp"

namespace {

using namespace desktoptest;
namespace desktop = pl::desktop;
namespace fs = std::filesystem;
namespace local = pl::ai::local;
using testkit::Reply;

std::string envelope(const desktop::Answer& a) { return pl::json::to_compact(a.envelope()); }

std::string member(const desktop::Answer& a, std::string_view key) {
  const pl::json::Value* v = a.value.find(key);
  if (!v) return "(none)";
  return v->as_string() ? *v->as_string() : pl::json::to_compact(*v);
}

void write_ai(const Started& s, const std::string& json) { testkit::write_file(s.dir / "store/ai.json", json); }

// An OpenAI-compatible server whose chat answers `content`.
void serve_chat(testkit::HttpServer& server, const std::string& content) {
  server.on("POST", "/v1/chat/completions",
            Reply{200, {}, pl::json::to_compact(pl::json::Value::object(
                               {{"choices", pl::json::Value::array({pl::json::Value::object(
                                                {{"message", pl::json::Value::object({{"content", content}})}})})}})),
                  0, {}, "application/json"});
}

std::string custom_settings(const testkit::HttpServer& server, std::string_view model = "m") {
  return fmt::format(R"({{"provider":"custom","custom_url":"{}","models":{{"custom":"{}"}}}})", server.url("/v1"),
                     model);
}

TEST(AiSettings, MergesThePageIntoTheStoredSettings) {
  Started s;
  auto first = s.call("get_ai_settings");
  EXPECT_EQ(member(first, "provider"), "off");
  EXPECT_EQ(member(first, "local_model"), "qwen3.5-4b-q4km");
  EXPECT_EQ(member(first, "provider_chosen"), "false");
  write_ai(s, R"({"base_urls":{"openai":"http://127.0.0.1:9/v1"},"local_dir":"/m"})");

  struct Step {
    std::string page, models, custom, ollama_url, ollama_model, provider, chosen;
  };
  const Step steps[] = {
      {R"({"provider":"ollama","models":{"ollama":"x","openai":"  ","groq":" g "},"ollama_url":" http://h:1/ ",)"
       R"("ollama_model":"  ","custom_url":"   ","base_urls":{},"local_dir":null,"local_model":"y"})",
       R"({"groq":"g"})", "", "http://h:1/", "null", "ollama", "true"},
      {R"({"provider":"off","custom_url":" http://127.0.0.1:8/chat/completions  ","ollama_model":" q "})", "{}",
       "http://127.0.0.1:8/chat/completions", "http://127.0.0.1:11434", "q", "off", "true"},
  };
  for (const auto& st : steps) {
    auto a = s.call("set_ai_settings", R"({"settings":)" + st.page + "}");
    ASSERT_TRUE(a.ok) << text_of(a);
    EXPECT_EQ(member(a, "models"), st.models) << st.page;
    EXPECT_EQ(member(a, "custom_url"), st.custom) << st.page;
    EXPECT_EQ(member(a, "ollama_url"), st.ollama_url) << st.page;
    EXPECT_EQ(member(a, "ollama_model"), st.ollama_model) << st.page;
    EXPECT_EQ(member(a, "provider"), st.provider) << st.page;
    EXPECT_EQ(member(a, "provider_chosen"), st.chosen) << st.page;
    EXPECT_EQ(member(a, "base_urls"), R"({"openai":"http://127.0.0.1:9/v1"})") << st.page;
    EXPECT_EQ(member(a, "local_dir"), "/m") << st.page;
    EXPECT_EQ(member(a, "local_model"), "qwen3.5-4b-q4km") << st.page;
    EXPECT_EQ(envelope(s.call("get_ai_settings")), envelope(a)) << st.page;
  }

  const std::string saved = testkit::read_file(s.dir / "store/ai.json");
  auto refused = s.call("set_ai_settings", R"({"settings":{"provider":"groq","custom_url":"ftp://h/v1"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(text_of(refused).find("must start with http:// or https://"), std::string::npos) << text_of(refused);
  EXPECT_EQ(testkit::read_file(s.dir / "store/ai.json"), saved);

  Started broken(/*broken=*/true);
  for (const char* cmd : {"get_ai_settings", "ai_statuses", "local_model_status", "local_model_download"})
    EXPECT_TRUE(text_of(broken.call(cmd)).starts_with("Portlark could not open its library: ")) << cmd;
  EXPECT_EQ(text_of(broken.call("ai_presets")).front(), '[');

  // The same provider again keeps "not chosen".
  Started fresh;
  EXPECT_EQ(member(fresh.call("set_ai_settings", R"({"settings":{"provider":"off"}})"), "provider_chosen"), "false");
}

TEST(AiSettings, PresetsStatusesAndChecks) {
  Started s;
  auto presets = s.call("ai_presets");
  ASSERT_EQ(presets.value.as_array()->size(), 9u);
  EXPECT_EQ(pl::json::to_compact(presets.value.as_array()->back()),
            R"j({"kind":"custom","name":"Custom (OpenAI-compatible)","blurb":"LM Studio, Together and others",)j"
            R"("api":"openai","base_url":"","default_model":"","account":"ai:custom","key_url":null,)"
            R"("signup_url":null,"key_hint":"","key_optional":true})");

  testkit::HttpServer ollama, chat;
  ollama.on("GET", "/api/tags", Reply{200, {}, R"({"models":[{"name":"llama3.2:8b"},{"name":"llama3.2:latest"}]})"});
  serve_chat(chat, "no");
  write_ai(s, fmt::format(R"({{"ollama_url":"{}//","ollama_model":" llama3.2 ","custom_url":"{}"}})",
                          ollama.url(""), chat.url("/v1")));
  ASSERT_TRUE(s.app->core().ctx()->secrets.set("ai:openai", "sk-1"));

  auto statuses = s.call("ai_statuses");
  ASSERT_TRUE(statuses.ok) << text_of(statuses);
  const auto& lines = *statuses.value.as_array();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(pl::json::to_compact(*lines[0].find("kind")), R"("local")");
  EXPECT_EQ(pl::json::to_compact(lines[1]),
            R"({"kind":"ollama","available":true,"detail":"Ollama is running. Model llama3.2:latest."})");
  EXPECT_EQ(ollama.requests().at(0).path, "/api/tags");
  EXPECT_EQ(pl::json::to_compact(lines[2]),
            R"({"kind":"anthropic","available":false,"detail":"No Anthropic API key. Add one in Settings, AI."})");
  EXPECT_EQ(pl::json::to_compact(lines[3]),
            R"({"kind":"openai","available":true,"detail":"Key saved in the keyring. Model gpt-6.1-terra."})");
  EXPECT_EQ(pl::json::to_compact(lines[10]),
            R"({"kind":"custom","available":false,"detail":"Add the model name your server uses."})");

  EXPECT_EQ(envelope(s.call("ai_check", R"({"provider":"off"})")),
            R"({"ok":{"kind":"off","ok":false,"message":"Choose a provider to test."}})");
  EXPECT_EQ(chat.requests().size(), 0u);
  auto refused = s.call("ai_check", R"({"provider":"claude"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(text_of(refused).starts_with("invalid args `provider` for command `ai_check`: unknown variant `claude`"))
      << text_of(refused);

  write_ai(s, custom_settings(chat));
  auto works = s.call("ai_check", R"({"provider":"custom"})");
  EXPECT_EQ(member(works, "ok"), "true") << text_of(works);
  EXPECT_TRUE(member(works, "message").starts_with("Works. Custom (OpenAI-compatible) answered with m in "))
      << text_of(works);
  auto cant = s.call("ai_check", R"({"provider":"anthropic"})");
  EXPECT_EQ(pl::json::to_compact(cant.value),
            R"({"kind":"anthropic","ok":false,"message":"No Anthropic API key. Add one in Settings, AI."})");
  EXPECT_EQ(member(s.call("get_ai_settings"), "provider"), "custom");
}

TEST(AiTexts, ExplainAFailedJobOnly) {
  Started s;
  const fs::path jobs = s.dir / "store/jobs";
  auto job = [&](std::string id, pl::jobs::JobState state, std::optional<std::string> error) {
    pl::jobs::JobRecord r;
    r.id = id;
    r.title = "Build";
    r.state = state;
    r.created = "2026-01-01T00:00:00Z";
    r.error = std::move(error);
    testkit::write_file(jobs / (id + ".json"), pl::json::to_compact(r));
  };
  job("1700000001-00000001", pl::jobs::JobState::running, std::nullopt);
  job("1700000002-00000002", pl::jobs::JobState::failed, "cc exited with 1");
  std::string log;
  for (int i = 1; i <= 1000; ++i) log += fmt::format("out line {}\n", i);
  testkit::write_file(jobs / "1700000002-00000002.log", log);

  EXPECT_EQ(envelope(s.call("explain_failure", R"({"jobId":"1700000001-00000001"})")),
            R"({"err":"This job did not fail, so there is nothing to explain."})");
  EXPECT_EQ(envelope(s.call("explain_failure", R"({"jobId":"1700000000-deadbeef"})")),
            R"({"err":"Job 1700000000-deadbeef is no longer in the list."})");

  auto off = s.call("explain_failure", R"({"jobId":"1700000002-00000002"})");
  ASSERT_TRUE(off.ok) << text_of(off);
  const std::string note = "AI is off. For a fuller answer, turn it on in Settings, AI.";
  EXPECT_EQ(member(off, "note"), note);
  EXPECT_EQ(member(off, "provider"), "off");
  EXPECT_EQ(member(off, "fallback"), "true");
  EXPECT_TRUE(member(off, "text").ends_with("\n\n" + note));

  testkit::HttpServer chat;
  serve_chat(chat, "```markdown\nThe compiler failed.\n```");
  write_ai(s, custom_settings(chat));
  auto ai = s.call("explain_failure", R"({"jobId":"1700000002-00000002"})");
  EXPECT_EQ(pl::json::to_compact(ai.value),
            R"({"text":"The compiler failed.","provider":"custom","fallback":false,"note":null})");
  // The last 79 log lines and the error, after the diagnostics "[]".
  const std::string sent = chat.requests().at(0).body;
  EXPECT_NE(sent.find("(JSON):\\n[]\\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("```\\nline 922\\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("line 1000\\ncc exited with 1\\n```"), std::string::npos) << sent;
}

TEST(AiTexts, ChangelogAndStoreCopy) {
  Started s;
  EXPECT_EQ(envelope(s.call("polish_changelog", R"({"markdown":"   "})")), R"({"err":"The changelog is empty."})");
  EXPECT_EQ(envelope(s.call("polish_changelog", R"({"markdown":"- fix"})")),
            R"({"err":"AI is off. Choose a provider in Settings, AI."})");

  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo of a rather long product name here";
  p.root = s.dir / "project";
  p.summary = "Turns notes into tidy lists.";
  ASSERT_TRUE(s.app->core().ctx()->store.save_product(p));
  testkit::write_file(p.root / "readme.md", "# Demo\n\nKeeps your lists in order.\n");
  auto off = s.call("store_copy", R"({"productId":"demo","store":"Mac App Store"})");
  ASSERT_TRUE(off.ok) << text_of(off);
  EXPECT_EQ(member(off, "provider"), "off");
  EXPECT_EQ(member(off, "fallback"), "true");
  EXPECT_EQ(member(off, "note"), "null");
  EXPECT_LE(member(off, "name").size(), 30u);
  EXPECT_EQ(envelope(s.call("store_copy", R"({"productId":"ghost","store":"x"})")),
            R"({"err":"not found: product ghost"})");

  testkit::HttpServer chat;
  serve_chat(chat, R"(Here: {"name":" ","subtitle":"Lists","short":"Short","description":"Long","keywords":["a","b"]} ok)");
  write_ai(s, custom_settings(chat));
  auto ai = s.call("store_copy", R"({"productId":"demo","store":"Mac App Store"})");
  EXPECT_EQ(pl::json::to_compact(ai.value),
            R"({"name":"Demo of a rather long product","subtitle":"Lists","short":"Short","description":"Long",)"
            R"("keywords":"a,b","provider":"custom","fallback":false,"note":null})");
  const std::string sent = chat.requests().at(0).body;
  EXPECT_NE(sent.find("Store: Mac App Store\\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("README:\\n# Demo"), std::string::npos) << sent;

  serve_chat(chat, "```\n# 1.0\n- Fixed it\n```");
  EXPECT_EQ(envelope(s.call("polish_changelog", R"({"markdown":"- fix"})")),
            R"j({"ok":{"text":"# 1.0\n- Fixed it","provider":"custom","label":"Custom (OpenAI-compatible)"}})j");
}

TEST(AiTexts, ReadmeOf) {
  testkit::TempDir dir;
  EXPECT_EQ(desktop::cmd_eco::readme_of(dir.path()), std::nullopt);
  testkit::write_file(dir / "README", "plain");
  testkit::write_file(dir / "Readme.md", std::string("\xff\xfe", 2));
  EXPECT_EQ(desktop::cmd_eco::readme_of(dir.path()), "plain");
  testkit::write_file(dir / "readme.md", std::string(20'000, 'r'));
  EXPECT_EQ(desktop::cmd_eco::readme_of(dir.path()), std::string(12'000, 'r'));
}

TEST(AiModels, ListsAndLocalServers) {
  Started s;
  for (auto [kind, label] : {std::pair{"ollama", "Ollama"}, {"local", "Built-in model"}, {"off", "Off"}})
    EXPECT_EQ(envelope(s.call("ai_models", fmt::format(R"({{"kind":"{}","refresh":null}})", kind))),
              fmt::format(R"({{"err":"{} has no model list."}})", label));
  EXPECT_EQ(envelope(s.call("ai_models", R"({"kind":"openai"})")),
            R"({"err":"No OpenAI API key. Add one in Settings, AI."})");

  testkit::HttpServer server;
  server.on("GET", "/v1/models",
            Reply{200, {}, R"({"data":[{"id":"z"},{"id":"text-embed"},{"id":"a"},{"id":"z"}]})", 0, {},
                  "application/json"});
  server.on("GET", "/api/tags", Reply{200, {}, R"({"models":[{"name":"llama3.2:latest"}]})"});
  write_ai(s, fmt::format(R"({{"custom_url":"{}","ollama_url":"{}"}})", server.url("/v1"), server.url("")));
  auto list = s.call("ai_models", R"({"kind":"custom","refresh":true})");
  ASSERT_TRUE(list.ok) << text_of(list);
  EXPECT_EQ(member(list, "models"), R"([{"id":"a","label":"a"},{"id":"z","label":"z"}])");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "");

  auto servers = s.call("ai_local_servers");
  ASSERT_TRUE(servers.ok) << text_of(servers);
  std::vector<std::string> found;
  for (const auto& v : *servers.value.as_array()) found.push_back(pl::json::to_compact(v));
  const std::string ours = fmt::format(R"({{"name":"Ollama","api":"ollama","url":"{}","models":["llama3.2:latest"]}})",
                                       server.url(""));
  const std::string custom =
      fmt::format(R"({{"name":"Local server","api":"openai","url":"{}","models":["z",)", server.url("/v1"));
  EXPECT_NE(std::ranges::find_if(found, [&](const std::string& f) { return f.starts_with(custom); }), found.end())
      << fmt::format("{}", fmt::join(found, "\n"));
}

// ---------------------------------------------------------------- the built-in model

// A window command's answer without waiting for the calls still running.
desktop::Answer now(Started& s, const std::string& cmd) {
  desktop::Answer out;
  s.app->dispatcher().invoke(desktop::Invocation{cmd, pl::json::Value(pl::json::Object{})},
                             [&](const desktop::Answer& a) { out = a; });
  return out;
}

const std::string& model_bytes() {
  static const std::string bytes = [] {
    std::string b(1'048'576, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 2654435761u) >> 13);
    return b;
  }();
  return bytes;
}

// The catalogue's entry pointed at the test's file host, for as long as the test runs.
struct TestModel {
  testkit::HttpServer host;
  std::string url = host.url("/m.gguf");
  std::string sha = pl::crypto::sha256_hex(model_bytes());
  explicit TestModel() {
    local::set_entry_for_tests(local::ModelEntry{"qwen3.5-4b-q4km", "Tiny", "MIT", url, "m.gguf", sha,
                                                 model_bytes().size()});
  }
  ~TestModel() { local::set_entry_for_tests(std::nullopt); }
};

std::vector<pl::json::Value> model_events(FakeHost& host) {
  std::vector<pl::json::Value> out;
  for (auto& e : host.seen())
    if (e.name == "local-model") out.push_back(e.payload);
  return out;
}

TEST(LocalModel, DownloadsReportsAndTurnsTheBuiltInModelOn) {
  TestModel model;
  model.host.on("GET", "/m.gguf", Reply{200, {}, model_bytes(), 0, {}, "application/octet-stream"});
  Started s;
  auto before = member(s.call("local_model_status"), "status");
  EXPECT_TRUE(before.starts_with(fmt::format(
      R"({{"id":"qwen3.5-4b-q4km","name":"Tiny","licence":"MIT","size":1048576,"path":"{}","state":"not_downloaded",)"
      R"("done":0,"percent":0,"helper":)",
      (s.dir / "store/models/m.gguf").string())))
      << before;
  EXPECT_TRUE(before.ends_with(R"("detail":"Not downloaded yet. One click downloads Tiny (0.0 GB)."})")) << before;
  EXPECT_EQ(envelope(s.call("local_model_cancel")), R"({"ok":false})");

  auto done = s.call("local_model_download");
  ASSERT_TRUE(done.ok) << text_of(done);
  EXPECT_EQ(member(done, "provider"), "local");
  EXPECT_EQ(member(done, "suggest"), "false");
  EXPECT_NE(member(done, "status").find(R"("state":"ready","done":1048576,"percent":100)"), std::string::npos);
  EXPECT_EQ(testkit::read_file(s.dir / "store/models/m.gguf"), model_bytes());
  EXPECT_EQ(member(s.call("get_ai_settings"), "provider"), "local");

  auto events = model_events(s.host);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(pl::json::to_compact(events.front()),
            R"({"id":"qwen3.5-4b-q4km","progress":{"done":0,"total":1048576,"verifying":false},"percent":0})");
  EXPECT_EQ(pl::json::to_compact(events[events.size() - 2]),
            R"({"id":"qwen3.5-4b-q4km","progress":{"done":1048576,"total":1048576,"verifying":true},"percent":100})");
  EXPECT_EQ(pl::json::to_compact(events.back()),
            R"({"id":"qwen3.5-4b-q4km","progress":{"done":1048576,"total":1048576,"verifying":false},"percent":100})");
  // One report per quarter of a MiB at most: 262,144 bytes is the smallest step.
  EXPECT_LE(events.size(), 7u);

  // Already there: no request, and a chosen provider is left alone.
  write_ai(s, R"({"provider":"off","provider_chosen":true})");
  const size_t asked = model.host.requests().size();
  auto again = s.call("local_model_download");
  EXPECT_EQ(member(again, "provider"), "off");
  EXPECT_EQ(model.host.requests().size(), asked);
  EXPECT_EQ(testkit::read_file(s.dir / "store/ai.json"), R"({"provider":"off","provider_chosen":true})");

  auto gone = s.call("local_model_delete");
  EXPECT_NE(member(gone, "status").find(R"("state":"not_downloaded","done":0,)"), std::string::npos) << text_of(gone);
  EXPECT_FALSE(fs::exists(s.dir / "store/models/m.gguf"));
}

TEST(LocalModel, RefusedResumesAndSecondDownloads) {
  TestModel model;
  Started s;
  const fs::path part = s.dir / "store/models/m.gguf.part";
  testkit::write_file(part, model_bytes().substr(0, 1000));
  model.host.on("GET", "/m.gguf", Reply{416});
  EXPECT_EQ(envelope(s.call("local_model_download")),
            R"({"err":"The download could not resume. Click Download to start it again."})");
  EXPECT_EQ(model.host.requests().at(0).header("Range"), "bytes=1000-");
  EXPECT_FALSE(fs::exists(part));

  // A body that stalls keeps the first download running while the others ask.
  Reply stalled{200, {}, model_bytes(), 0, {}, "application/octet-stream"};
  stalled.cut_after = 300'000;
  stalled.stall = true;
  model.host.on("GET", "/m.gguf", stalled);
  std::promise<desktop::Answer> first;
  s.app->dispatcher().invoke(desktop::Invocation{"local_model_download", pl::json::Value(pl::json::Object{})},
                             [&](const desktop::Answer& a) { first.set_value(a); });
  // The first report comes once the partial file is open.
  for (int i = 0; i < 3000 && model_events(s.host).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(model_events(s.host).empty());

  std::promise<desktop::Answer> second;
  s.app->dispatcher().invoke(desktop::Invocation{"local_model_download", pl::json::Value(pl::json::Object{})},
                             [&](const desktop::Answer& a) { second.set_value(a); });
  EXPECT_EQ(envelope(second.get_future().get()), R"({"err":"The model is already downloading."})");
  EXPECT_EQ(member(now(s, "local_model_status"), "status").find(R"("state":"downloading")") != std::string::npos,
            true);
  EXPECT_EQ(envelope(now(s, "local_model_delete")),
            R"({"err":"The model is downloading. Stop the download first."})");
  EXPECT_EQ(envelope(now(s, "local_model_cancel")), R"({"ok":true})");
  EXPECT_EQ(envelope(first.get_future().get()),
            R"({"err":"Download stopped. Click Download to continue where it stopped."})");
  s.app->dispatcher().drain();
  EXPECT_FALSE(local::downloads().progress("qwen3.5-4b-q4km"));
  EXPECT_TRUE(fs::exists(part));
}

}  // namespace
