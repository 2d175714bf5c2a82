// The built-in model without a network: the catalogue, the status line, the
// space check, finding the helper, the table of downloads, deleting, and one
// completion through a stand-in helper script.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/ai/local.hpp"
#include "pl/json/codec.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace local = pl::ai::local;
namespace json = pl::json;
namespace fs = std::filesystem;
using pl::ai::AiSettings;

constexpr uint64_t kModel = 2'740'937'888;

TEST(LocalCatalogue, EntryShape) {
  const auto& e = local::entry();
  EXPECT_EQ(e.id, "qwen3.5-4b-q4km");
  EXPECT_EQ(e.name, "Qwen3.5 4B");
  EXPECT_EQ(e.licence, "Apache-2.0");
  EXPECT_EQ(e.file, "Qwen3.5-4B-Q4_K_M.gguf");
  EXPECT_EQ(e.size, kModel);
  EXPECT_TRUE(e.url.starts_with("https://"));
  EXPECT_TRUE(e.url.ends_with("/Qwen3.5-4B-Q4_K_M.gguf"));
  ASSERT_EQ(e.sha256.size(), 64u);
  EXPECT_TRUE(std::ranges::all_of(e.sha256, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  const auto d = local::Download::from(e);
  EXPECT_EQ(d.url, e.url);
  EXPECT_EQ(d.size, e.size);
  EXPECT_EQ(local::data_files(), (std::vector<std::string>{"Qwen3.5-4B-Q4_K_M.gguf", "Qwen3.5-4B-Q4_K_M.gguf.part"}));
  EXPECT_EQ(local::part_of("/a/b.gguf"), fs::path("/a/b.gguf.part"));
  EXPECT_EQ(local::models_dir("/r"), fs::path("/r/models"));
}

TEST(LocalStatus, TheBuiltInModelIsNotPinnedYet) {
  // Its digest is a placeholder of zeros: the status says so instead of offering a download.
  testkit::TempDir dir;
  ASSERT_FALSE(local::pinned(local::entry().sha256));
  const auto s = local::status_of(local::entry(), dir.path(), std::nullopt, true);
  EXPECT_EQ(s.state, local::LocalState::not_downloaded);
  EXPECT_EQ(s.detail, "The built-in model's checksum is not pinned in this build, so it cannot be downloaded safely.");
}

TEST(LocalStatus, StatesAndSentences) {
  testkit::TempDir dir;
  // A pinned copy of the entry: the sentences of a model that can be downloaded.
  auto e = local::entry();
  e.sha256 = "4f2a6b1c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a";
  const fs::path model = dir / e.file;
  const fs::path part = local::part_of(model);
  auto status = [&](std::optional<local::Progress> p, bool helper) {
    return local::status_of(e, dir.path(), p, helper);
  };

  auto s = status(std::nullopt, true);
  EXPECT_EQ(s.state, local::LocalState::not_downloaded);
  EXPECT_EQ(s.detail, "Not downloaded yet. One click downloads Qwen3.5 4B (2.7 GB).");
  EXPECT_EQ(s.path, model);

  testkit::write_file(part, "");
  fs::resize_file(part, kModel * 60 / 100 + 1);  // sparse
  s = status(std::nullopt, true);
  EXPECT_EQ(s.percent, 60);
  EXPECT_EQ(s.detail, "Download stopped at 60%. Click Download to continue (2.7 GB).");
  EXPECT_EQ(json::to_compact(s).substr(0, 1), "{");

  EXPECT_EQ(status(local::Progress{kModel / 4, kModel, false}, true).detail, "Downloading Qwen3.5 4B, 25%.");
  EXPECT_EQ(status(local::Progress{kModel, kModel, true}, true).state, local::LocalState::verifying);
  EXPECT_EQ(status(local::Progress{kModel, kModel, true}, true).detail, "Checking the download...");

  // A model file of another length counts as not downloaded.
  testkit::write_file(model, "");
  fs::resize_file(model, kModel - 1);
  EXPECT_EQ(status(std::nullopt, true).state, local::LocalState::not_downloaded);
  fs::resize_file(model, kModel);
  s = status(std::nullopt, true);
  EXPECT_EQ(s.state, local::LocalState::ready);
  EXPECT_EQ(s.percent, 100);
  EXPECT_EQ(s.detail, "Qwen3.5 4B is ready on this computer.");
  EXPECT_EQ(status(std::nullopt, false).detail,
            "The model is downloaded, but the pl-llm helper was not found. Reinstall Portlark.");

  EXPECT_EQ(json::to_compact(status(std::nullopt, true)),
            fmt::format(R"({{"id":"qwen3.5-4b-q4km","name":"Qwen3.5 4B","licence":"Apache-2.0","size":2740937888,)"
                        R"("path":"{}","state":"ready","done":2740937888,"percent":100,"helper":true,)"
                        R"("detail":"Qwen3.5 4B is ready on this computer."}})",
                        model.string()));
}

TEST(LocalSpace, CheckAndFreeSpace) {
  EXPECT_EQ(local::check_space("/t/m", kModel, 3'000'000'000).error().display(),
            "Not enough free space: the model needs 3.3 GB and 3.0 GB is free on the disk that holds /t/m. Free up "
            "some space and try again.");
  EXPECT_TRUE(local::check_space("/t/m", kModel, 3'300'000'000));
  EXPECT_TRUE(local::check_space("/t/m", kModel, std::nullopt));
  // The sum saturates instead of wrapping into a small need.
  EXPECT_FALSE(local::check_space("/t/m", UINT64_MAX - 10, 1'000'000'000'000));

  testkit::TempDir dir;
  auto here = local::free_space(dir.path());
  ASSERT_TRUE(here);
  // A folder not made yet is measured on its nearest existing parent.
  EXPECT_TRUE(local::free_space(dir / "not/yet/made"));
  EXPECT_FALSE(local::free_space(std::string("/tmp/a\0b", 8)));
}

TEST(LocalHelper, OnlyTheSettingWhenSet) {
  testkit::TempDir dir;
  AiSettings s;
  s.local_helper = dir / "pl-llm";
  EXPECT_FALSE(local::helper_path(s));  // names nothing: nothing else is tried
  testkit::write_exec_script(dir / "pl-llm", "exit 0");
  EXPECT_EQ(local::helper_path(s), dir / "pl-llm");
  s.local_helper = dir.path();  // a folder is no program
  EXPECT_FALSE(local::helper_path(s));
}

TEST(LocalHelper, TheBuildFolderOnlyWhenTheBuildAsksForIt) {
  // A plain build (any build type) never looks in its own output folder.
  EXPECT_EQ(local::dev_helper_dir().has_value(), PL_LLM_DEV_FALLBACK_WANTED != 0);
}

TEST(LocalTable, BeginUpdateCancelEnd) {
  local::Downloads t;
  auto token = t.begin("m", 10);
  ASSERT_TRUE(token);
  EXPECT_EQ(t.begin("m", 10).error(), "The model is already downloading.");
  EXPECT_EQ(t.progress("m"), (local::Progress{0, 10, false}));
  t.update("m", {4, 10, false});
  t.update("other", {1, 1, true});
  EXPECT_EQ(t.progress("m"), (local::Progress{4, 10, false}));
  EXPECT_FALSE(t.progress("other"));
  EXPECT_FALSE(t.cancel("other"));
  EXPECT_TRUE(t.cancel("m"));
  EXPECT_TRUE(token->is_cancelled());
  t.end("m");
  t.end("m");
  EXPECT_FALSE(t.progress("m"));
  EXPECT_TRUE(t.begin("m", 10));
  EXPECT_EQ(&local::downloads(), &local::downloads());
}

TEST(LocalDelete, BothFilesOrNothing) {
  testkit::TempDir dir;
  EXPECT_EQ(local::delete_(dir.path(), "m.gguf").value(), false);
  testkit::write_file(dir / "m.gguf.part", "x");
  EXPECT_EQ(local::delete_(dir.path(), "m.gguf").value(), true);
  EXPECT_FALSE(fs::exists(dir / "m.gguf.part"));
  testkit::write_file(dir / "m.gguf", "x");
  testkit::write_file(dir / "m.gguf.part", "x");
  EXPECT_EQ(local::delete_(dir.path(), "m.gguf").value(), true);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

class LocalComplete : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  AiSettings settings;
  fs::path model = dir / "models" / std::string(local::entry().file);
  void SetUp() override {
    testkit::write_file(model, "");
    fs::resize_file(model, kModel);
    settings.provider = pl::ai::ProviderKind::local;
    settings.local_dir = dir / "models";
    settings.local_helper = dir / "pl-llm";
  }
  void helper(std::string_view body) { testkit::write_exec_script(dir / "pl-llm", body); }
  std::string complete(std::chrono::milliseconds limit = local::kCompleteLimit) {
    auto r = local::complete(settings, "sys", "hi", {}, limit);
    return r ? "answer: " + *r : r.error().display();
  }
};

TEST_F(LocalComplete, SendsTheRequestAndReadsTheAnswer) {
  helper(fmt::format(R"([ "$1" = --input ] || exit 9
cp "$2" "{0}/seen.json"
pwd > "{0}/cwd"
echo "  Hello"
echo "there  "
)",
                     dir.str()));
  EXPECT_EQ(complete(), "answer:   Hello\nthere  ");
  EXPECT_EQ(testkit::read_file(dir / "seen.json"),
            fmt::format(R"({{"model_path":"{}","system":"sys","prompt":"hi","max_tokens":2048,)"
                        R"("temperature":0.699999988079071}})",
                        model.string()));
  // The scratch folder is gone afterwards.
  const std::string cwd = testkit::lines(testkit::read_file(dir / "cwd")).at(0);
  EXPECT_TRUE(cwd.find("pl-llm-") != std::string::npos) << cwd;
  EXPECT_FALSE(fs::exists(cwd));
}

TEST_F(LocalComplete, Failures) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"echo boom >&2\necho more >&2\nexit 1", "The built-in model could not answer: boom more"},
      {"echo out\nexit 1", "The built-in model did not answer."},
      {"kill -9 $$", "The built-in model did not answer."},
  };
  for (const auto& c : cases) {
    helper(c.body);
    EXPECT_EQ(complete(), c.want) << c.body;
  }

  settings.local_helper = dir / "missing";
  EXPECT_EQ(complete(), "The built-in model helper (pl-llm) was not found. Reinstall Portlark.");
  fs::resize_file(model, kModel + 1);
  EXPECT_EQ(complete(), "The built-in model is not downloaded yet. Download it in Settings, AI.");
}

TEST(LocalRequest, TemperatureAsTheHelperReadsIt) {
  EXPECT_EQ(local::request_json("/m/x.gguf", "a\"b", "c\n"),
            R"({"model_path":"/m/x.gguf","system":"a\"b","prompt":"c\n","max_tokens":2048,"temperature":0.699999988079071})");
}

}  // namespace
