// The shared getting-started guide: the soundness rules, and the files that
// are created, rewritten or left alone.
#include <gtest/gtest.h>

#include "pl/eco/shared/guide.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace guide = pl::eco::guide;

std::string view(const pl::Result<guide::Guide>& g) { return g ? pl::json::to_compact(*g) : g.error().display(); }

constexpr std::string_view kSound =
    R"({"v":1,"state":"done","steps":{"agent":"skipped","audit":"done","demo":"skipped","package":"todo","x":1},)"
    R"("sample":"s0","theirs":[1]})";

TEST(Guide, ReadTellsSoundDamagedAndNewer) {
  testkit::TempDir t;
  const std::string damaged =
      R"({"state":"skipped","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":true,"newer":false})";
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {std::string(kSound),
       R"({"state":"done","agent":"skipped","audit":"done","demo":"skipped","package":"todo","exists":true,"damaged":false,"newer":false})"},
      // Another app's "done" for the agent step reads as to do; `sample` is not checked.
      {R"({"v":1,"state":"active","steps":{"agent":"done","audit":"todo","demo":"done","package":"skipped"},"sample":5})",
       R"({"state":"active","agent":"todo","audit":"todo","demo":"done","package":"skipped","exists":true,"damaged":false,"newer":false})"},
      {R"({"v":2,"state":"active","steps":{}})",
       R"({"state":"skipped","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":true,"newer":true})"},
      {R"({"v":1.0,"state":"active","steps":{"audit":"todo","demo":"todo","package":"todo"}})", damaged},
      {R"({"v":"1","state":"active","steps":{"audit":"todo","demo":"todo","package":"todo"}})", damaged},
      {R"({"v":1,"state":"paused","steps":{"audit":"todo","demo":"todo","package":"todo"}})", damaged},
      {R"({"v":1,"state":"active","steps":{"audit":"todo","demo":"todo"}})", damaged},
      {R"({"v":1,"state":"active","steps":{"audit":"todo","demo":"todo","package":"later"}})", damaged},
      {"{\"v\":1,\"state\":\"active\",\"steps\":{},\"n\":\"\xff\"}", damaged},
      {"not json", damaged},
      {"[1]", damaged},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "guide.json", c.file);
    EXPECT_EQ(view(guide::read(t.path())), c.want) << c.file;
  }
  EXPECT_EQ(view(guide::read(t / "none")),
            R"({"state":"active","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":false,"damaged":false,"newer":false})");
}

TEST(Guide, OpenCreatesAMissingFileOnly) {
  testkit::TempDir t;
  EXPECT_EQ(view(guide::open(t / "g", true, "s1")),
            R"({"state":"skipped","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":false,"newer":false})");
  EXPECT_EQ(testkit::read_file(t / "g/guide.json"),
            "{\"v\":1,\"state\":\"skipped\",\"steps\":{\"audit\":\"todo\",\"demo\":\"todo\",\"package\":\"todo\"},\"sample\":\"s1\"}\n");
  ASSERT_TRUE(guide::open(t / "h", false, std::nullopt));
  EXPECT_EQ(testkit::read_file(t / "h/guide.json"),
            "{\"v\":1,\"state\":\"active\",\"steps\":{\"audit\":\"todo\",\"demo\":\"todo\",\"package\":\"todo\"},\"sample\":null}\n");
  // Existing files, sound or damaged, are only read.
  for (std::string file : {std::string(kSound), std::string("{\"v\": 3}")}) {
    testkit::write_file(t / "guide.json", file);
    ASSERT_TRUE(guide::open(t.path(), true, "other"));
    EXPECT_EQ(testkit::read_file(t / "guide.json"), file);
  }
}

TEST(Guide, ReopenReplacesADamagedFileButNeverANewerOne) {
  testkit::TempDir t;
  const std::string newer = "{\"v\": 2, \"state\": \"active\"}";
  testkit::write_file(t / "guide.json", newer);
  EXPECT_EQ(view(guide::reopen(t.path(), "s1")),
            R"({"state":"active","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":true,"newer":true})");
  EXPECT_EQ(testkit::read_file(t / "guide.json"), newer);

  testkit::write_file(t / "guide.json", R"({"v":1.0,"state":"active","keep":"no"})");
  EXPECT_EQ(view(guide::reopen(t.path(), "s1")),
            R"({"state":"active","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,"damaged":false,"newer":false})");
  EXPECT_EQ(testkit::read_file(t / "guide.json"),
            "{\"v\":1,\"state\":\"active\",\"steps\":{\"audit\":\"todo\",\"demo\":\"todo\",\"package\":\"todo\","
            "\"agent\":\"todo\"},\"sample\":\"s1\"}\n");

  // A sound file keeps its sample and the other members.
  testkit::write_file(t / "guide.json", kSound);
  ASSERT_TRUE(guide::reopen(t.path(), "s2"));
  EXPECT_EQ(testkit::read_file(t / "guide.json"),
            "{\"v\":1,\"state\":\"active\",\"steps\":{\"agent\":\"todo\",\"audit\":\"todo\",\"demo\":\"todo\","
            "\"package\":\"todo\",\"x\":1},\"sample\":\"s0\",\"theirs\":[1]}\n");
}

TEST(Guide, UpdateRecordsOnlyKnownStatesAndLeavesDamagedFilesAlone) {
  testkit::TempDir t;
  const std::string pretty = "{\n  \"v\": 1,\n  \"state\": \"active\",\n  \"steps\": {\"audit\": \"todo\", "
                             "\"demo\": \"todo\", \"package\": \"todo\"},\n  \"sample\": null, \"z\": {}\n}";
  const std::string unchanged =
      "{\"v\":1,\"state\":\"active\",\"steps\":{\"audit\":\"todo\",\"demo\":\"todo\",\"package\":\"todo\"},"
      "\"sample\":null,\"z\":{}}\n";
  struct Case {
    std::optional<guide::Step> step;
    std::optional<std::string> state;
    std::string want;
  };
  const Case cases[] = {
      {guide::Step{"agent", "done"}, std::nullopt, unchanged},
      {guide::Step{"build", "done"}, "paused", unchanged},
      {guide::Step{"demo", "later"}, std::nullopt, unchanged},
      {guide::Step{"demo", "done"}, "done",
       "{\"v\":1,\"state\":\"done\",\"steps\":{\"audit\":\"todo\",\"demo\":\"done\",\"package\":\"todo\"},"
       "\"sample\":null,\"z\":{}}\n"},
      {guide::Step{"agent", "skipped"}, std::nullopt,
       "{\"v\":1,\"state\":\"active\",\"steps\":{\"audit\":\"todo\",\"demo\":\"todo\",\"package\":\"todo\","
       "\"agent\":\"skipped\"},\"sample\":null,\"z\":{}}\n"},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "guide.json", pretty);
    ASSERT_TRUE(guide::update(t.path(), c.step, c.state));
    EXPECT_EQ(testkit::read_file(t / "guide.json"), c.want);
  }
  for (std::string file : {"{\"v\":2}", "{\"v\":1.0}"}) {
    testkit::write_file(t / "guide.json", file);
    EXPECT_EQ(guide::update(t.path(), guide::Step{"demo", "done"}, "done")->damaged, true);
    EXPECT_EQ(testkit::read_file(t / "guide.json"), file);
  }
}

TEST(Guide, AFailedWriteLeavesNoTemporaryFile) {
  testkit::TempDir t;
  fs::create_directories(t / "guide.json");  // the rename cannot replace a folder
  EXPECT_TRUE(guide::update(t.path(), std::nullopt, "done")->damaged);  // unreadable: left alone
  EXPECT_FALSE(guide::reopen(t.path(), std::nullopt));
  EXPECT_FALSE(guide::write(t.path(), {}));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), {}), 1);
  testkit::write_file(t / "file", "");
  EXPECT_FALSE(guide::open(t / "file/sub", false, std::nullopt));
}

TEST(Guide, AgentsAndSampleId) {
  testkit::TempDir t;
  struct Case {
    std::string connect;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"agents":{"zed":{},"claude_code":{"x":1},"amp":null},"files":{}})", {"zed", "claude_code", "amp"}},
      {R"({"agents":["zed"]})", {}},
      {R"({"files":{}})", {}},
      {"nope", {}},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / "connect.json", c.connect);
    EXPECT_EQ(guide::agents(t.path()), c.want) << c.connect;
  }
  EXPECT_EQ(guide::agents(t / "none"), std::vector<std::string>{});
  testkit::write_file(t / "a/project.json", R"({"id":"browser-extension","name":"x"})");
  testkit::write_file(t / "b/project.json", R"({"id":7})");
  EXPECT_EQ(guide::sample_id(t / "a"), "browser-extension");
  EXPECT_EQ(guide::sample_id(t / "b"), std::nullopt);
  EXPECT_EQ(guide::sample_id(t / "c"), std::nullopt);
}

}  // namespace
