/*
 * Follows the AI settings from JSON text to the value in memory, to the file in a store and back.
 * Reading does more than parse: it folds older single-provider keys into the maps for models and
 * base URLs, so a save writes only the current keys. The tests also separate three kinds of bad
 * input: unknown words are tolerated, wrong shapes are refused, and a file that is not JSON is
 * restored from its copy. Text-only tests need no store; the others get a fresh one from a
 * fixture.
 */
#include "pl/ai/settings.hpp"

#include <gtest/gtest.h>

#include "pl/ai/presets.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace json = pl::json;
using pl::ai::AiSettings;
using pl::ai::ProviderKind;
using pl::ai::ProviderStatus;

// What an empty object reads as, in the order in which the keys are written.
constexpr std::string_view kDefaults =
    R"({"provider":"off","ollama_url":"http://127.0.0.1:11434","ollama_model":null,"models":{},"custom_url":"",)"
    R"("base_urls":{},"local_model":"qwen3.5-4b-q4km","local_dir":null,"local_helper":null,"provider_chosen":false})";

// Reads and writes in one step. A failure comes back as text with a prefix, so a failed read shows
// up as a mismatch instead of dereferencing an empty result.
std::string read_compact(std::string_view text) {
  auto s = json::from_text<AiSettings>(text);
  if (!s) return "error: " + s.error().display();
  return json::to_compact(*s);
}

// Gives the message of a failed read, or the word "read" when the text was wrongly accepted, which
// matches none of the expected messages.
std::string read_error(std::string_view text) {
  auto s = json::from_text<AiSettings>(text);
  return s ? std::string("read") : s.error().display();
}

TEST(ProviderKind, WordsAndLabelsInOrder) {
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"local", "Built-in model"}, {"ollama", "Ollama"},     {"anthropic", "Anthropic"},
      {"openai", "OpenAI"},        {"gemini", "Google Gemini"}, {"openrouter", "OpenRouter"},
      {"mistral", "Mistral"},      {"groq", "Groq"},         {"deepseek", "DeepSeek"},
      {"xai", "xAI"},              {"custom", "Custom (OpenAI-compatible)"}, {"off", "Off"}};
  // The position in the list is the enum's numeric value, so the list must stay in declaration
  // order.
  for (size_t i = 0; i < want.size(); ++i) {
    const auto k = static_cast<ProviderKind>(i);
    EXPECT_EQ(pl::ai::word(k), want[i].first);
    EXPECT_EQ(pl::ai::label(k), want[i].second);
    EXPECT_EQ(pl::ai::provider_from_word(want[i].first), k);
    if (const auto* p = pl::ai::byok::preset(k)) EXPECT_EQ(p->name, want[i].second) << "a preset names its kind";
  }
  // Words are matched with their case: "off" is known, "Off" is not.
  EXPECT_FALSE(pl::ai::provider_from_word("Off"));
  // The order of kinds also decides the order of the map's keys in the JSON, where local comes
  // before xai whatever the input order.
  EXPECT_LT(ProviderKind::local, ProviderKind::off);
}

TEST(AiSettings, ReadsAndMigrates) {
  struct Case {
    std::string_view input;
    std::string_view want;  // a fragment of the compact form
  };
  const std::vector<Case> cases = {
      {"{}", kDefaults},
      {R"({"anthropic_model":"  claude-x  "})", R"("models":{"anthropic":"claude-x"})"},
      {R"({"anthropic_model":"claude-sonnet-5-5"})", R"("models":{})"},
      {R"({"openai_model":"gpt-5-mini","anthropic_model":" "})", R"("models":{})"},
      {R"({"openai_model":"gpt-x","models":{"openai":"mine"}})", R"("models":{"openai":"mine"})"},
      {R"({"openai_model":"gpt-x","anthropic_model":"c"})", R"("models":{"anthropic":"c","openai":"gpt-x"})"},
      {R"({"openai_url":" http://h// "})", R"("base_urls":{"openai":"http://h/v1"})"},
      {R"({"openai_url":"https://api.openai.com/"})", R"("base_urls":{})"},
      {R"({"openai_url":"https://api.openai.com/v1"})", R"("base_urls":{"openai":"https://api.openai.com/v1/v1"})"},
      {R"({"anthropic_url":"https://api.anthropic.com///"})", R"("base_urls":{})"},
      {R"({"anthropic_url":"http://proxy/"})", R"("base_urls":{"anthropic":"http://proxy"})"},
      {R"({"anthropic_url":"http://old","base_urls":{"anthropic":"http://new"}})",
       R"("base_urls":{"anthropic":"http://new"})"},
      {R"({"provider":"banana","models":{"x":"a","y":"b"}})", R"("provider":"off")"},
      {R"({"provider":"banana","models":{"x":"a","y":"b"}})", R"("models":{"off":"b"})"},
      {R"({"models":{"xai":"g","local":"l"}})", R"("models":{"local":"l","xai":"g"})"},
      {R"({"ollama_model":" m ","custom_url":" u "})", R"("ollama_model":" m ","models":{},"custom_url":" u ")"},
      {R"({"local_dir":"/m","local_helper":null,"provider_chosen":true,"other":[1,{}]})",
       R"("local_dir":"/m","local_helper":null,"provider_chosen":true})"},
  };
  for (const Case& c : cases) EXPECT_NE(read_compact(c.input).find(c.want), std::string::npos) << c.input;
  // The loop above accepts a fragment anywhere; this requires that the defaults are the entire
  // output.
  EXPECT_EQ(read_compact("{}"), kDefaults);
}

TEST(AiSettings, RefusesWrongShapes) {
  // An unknown word for the provider is accepted as off, but a value that is not a string is an
  // error, and so is a repeated key. The cases without a position leave the line and column open.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"5", "invalid type: integer `5`, expected struct SettingsFile at line 1 column 1"},
      {R"("x")", R"(invalid type: string "x", expected struct SettingsFile at line 1 column 3)"},
      {R"({"provider":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 13"},
      {R"({"provider":"off","provider":"local"})", "duplicate field `provider` at line 1 column 28"},
      {R"({"models":{"openai":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"provider":{"local":null}})", "expected variant identifier"},
      {R"({"provider_chosen":"yes"})", "expected a boolean"},
      {R"({"anthropic_model":7})", "expected a string"},
  };
  // Searches for a part of the message, so a case may give as much or as little of it as matters.
  for (const auto& [input, want] : cases) EXPECT_NE(read_error(input).find(want), std::string::npos)
      << input << " gave " << read_error(input);
}

TEST(AiSettings, ModelAndAfterDownload) {
  AiSettings s;
  // Covers the three ways a stored name is used: a blank one falls back to the preset's default, a
  // padded one is trimmed, and one for a kind without a preset is returned as it stands.
  s.models = {{ProviderKind::anthropic, "  "}, {ProviderKind::openai, " gpt-x "}, {ProviderKind::ollama, "m"}};
  EXPECT_EQ(s.model(ProviderKind::anthropic), "claude-sonnet-5-5");
  EXPECT_EQ(s.model(ProviderKind::openai), "gpt-x");
  EXPECT_EQ(s.model(ProviderKind::ollama), "m");
  EXPECT_EQ(s.model(ProviderKind::gemini), "gemini-4-hydrogen");
  // Empty for two different reasons: custom has a preset whose default is empty, while local and
  // off have no preset at all.
  EXPECT_EQ(s.model(ProviderKind::custom), "");
  EXPECT_EQ(s.model(ProviderKind::local), "");
  EXPECT_EQ(AiSettings{}.model(ProviderKind::off), "");

  // A finished download switches to the built-in model only when the provider is still off and the
  // person has made no choice; the next two cases each break one of these conditions.
  EXPECT_EQ(AiSettings{}.after_local_download().provider, ProviderKind::local);
  AiSettings chosen;
  // The provider is off here as well, but as a deliberate choice, so it must stay.
  chosen.provider_chosen = true;
  EXPECT_EQ(chosen.after_local_download(), chosen);
  AiSettings other;
  other.provider = ProviderKind::groq;
  EXPECT_EQ(other.after_local_download(), other);
  // The automatic switch does not count as a choice by the person.
  EXPECT_FALSE(AiSettings{}.after_local_download().provider_chosen);
}

// Gives each test its own folder with a store opened on it. The folder must be declared before the
// store: members are built in this order and destroyed in reverse, so the store goes first.
struct AiSettingsStore : ::testing::Test {
  testkit::TempDir dir;
  pl::store::Store store = std::move(*pl::store::Store::open(dir.path()));
  std::filesystem::path file() const { return dir / "ai.json"; }
};

TEST_F(AiSettingsStore, LoadGivesDefaultsWithoutAFile) {
  auto s = AiSettings::load(store);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(*s, AiSettings{});
  // Loading must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AiSettingsStore, SaveWritesTheTenKeysPrettyAndLoadsBack) {
  // Mixes old and current keys, so the saved text shows the migrated form and none of the old
  // names.
  auto s = *json::from_text<AiSettings>(
      R"({"provider":"anthropic","anthropic_model":" claude-x ","openai_url":"http://h//","local_dir":"/x y",)"
      R"("ollama_model":"llama"})");
  ASSERT_TRUE(s.save(store));
  const std::string text = *pl::fsx::read_all(file());
  // Compares the exact bytes, including the two-space indent, the key order and the absence of a
  // final line feed.
  EXPECT_EQ(text,
            "{\n"
            "  \"provider\": \"anthropic\",\n"
            "  \"ollama_url\": \"http://127.0.0.1:11434\",\n"
            "  \"ollama_model\": \"llama\",\n"
            "  \"models\": {\n"
            "    \"anthropic\": \"claude-x\"\n"
            "  },\n"
            "  \"custom_url\": \"\",\n"
            "  \"base_urls\": {\n"
            "    \"openai\": \"http://h/v1\"\n"
            "  },\n"
            "  \"local_model\": \"qwen3.5-4b-q4km\",\n"
            "  \"local_dir\": \"/x y\",\n"
            "  \"local_helper\": null,\n"
            "  \"provider_chosen\": false\n"
            "}");
  // The copy exists after the very first save, when there was no earlier content to keep.
  EXPECT_TRUE(std::filesystem::exists(dir / "ai.json.bak"));
  auto back = AiSettings::load(store);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST_F(AiSettingsStore, LoadRefusesWrongShapesAndLeavesTheFile) {
  // All three are well-formed JSON, which sets them apart from the damaged file in the next test.
  for (std::string_view bad : {"5", R"({"provider":"off","provider":"local"})", R"({"provider":[]})"}) {
    testkit::write_file(file(), bad);
    auto s = AiSettings::load(store);
    ASSERT_FALSE(s) << bad;
    EXPECT_NE(s.error().display().find("ai.json"), std::string::npos) << s.error().display();
    // A refused file keeps its content, so nothing the person wrote in it is lost.
    EXPECT_EQ(*pl::fsx::read_all(file()), bad);
  }
  testkit::write_file(file(), R"({"provider":5})");
  auto wrong = AiSettings::load(store);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "ai.json: invalid type: integer `5`, expected variant identifier at line 1 column 13");
}

TEST_F(AiSettingsStore, DamagedFileComesBackFromItsCopy) {
  AiSettings s;
  s.provider = ProviderKind::mistral;
  ASSERT_TRUE(s.save(store));
  // Breaks the JSON itself after a save has left a good copy; load then answers from the copy and
  // reports no error.
  testkit::write_file(file(), "{not json");
  auto back = AiSettings::load(store);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->provider, ProviderKind::mistral);
  // The result is dropped; the call matters for taking the notes away, and it names no store.
  pl::store::take_recovery_notes();
}

TEST_F(AiSettingsStore, PathsThatAreNotUtf8AreRefusedBeforeWriting) {
  AiSettings first;
  ASSERT_TRUE(first.save(store));
  // Taken after a good save, so the loop can show that a refused save leaves the earlier file byte
  // for byte the same.
  const std::string before = *pl::fsx::read_all(file());
  // One round for each of the two path settings, with the other left unset, so each is shown to be
  // checked on its own. The byte 0xFF cannot occur in UTF-8.
  for (int which = 0; which < 2; ++which) {
    AiSettings bad;
    (which == 0 ? bad.local_dir : bad.local_helper) = std::filesystem::path(std::string("/m/\xff"));
    auto r = bad.save(store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(*pl::fsx::read_all(file()), before);
  }
}

TEST(ProviderStatus, CompactForm) {
  EXPECT_EQ(json::to_compact(ProviderStatus{ProviderKind::ollama, true, "Ready."}),
            R"({"kind":"ollama","available":true,"detail":"Ready."})");
}

}  // namespace
