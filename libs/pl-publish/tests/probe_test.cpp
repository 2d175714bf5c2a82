// The publish verbs of pl-probe, run as a child: the test kind is installed
// there as in every pl-probe run.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/registry.hpp"
#include "testkit/testkit.hpp"

namespace {

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;  // whole standard output, or the start of standard error when status is 1
};

TEST(PublishProbe, AnswersAsDocumented) {
  const std::string product =
      R"({"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})";
  const std::string config = R"({"kind":"test-kind","label":"Shelf"})";
  const std::string object = R"({"zz":true,"channel":"stable","notes":"n","artifacts":[],"version":"1","config":)" +
                             config + R"(,"product":)" + product + "}";
  const std::string array = "[" + product + "," + config + R"(,"1",[],"n","stable"])";
  const std::string info =
      R"({"kind":"test-kind","name":"Test destination","platforms":["mac_o_s","windows","linux","i_o_s",)"
      R"("i_pad_o_s","android","web","api","browser_extension","cli","package"],"automation":"full",)"
      R"("requirements":[],"docs_url":""})";
  // Every built kind in registry order, then the test kind.
  std::string built;
  for (const auto& kind : pl::publish::registry::all())
    if (kind.kind != "test-kind") built += pl::json::to_compact(kind) + "\n";
  auto read = testkit::run_probe({"publish", "input", "read", object});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string written = read.out;
  EXPECT_TRUE(written.starts_with(R"({"product":{"id":"demo")")) << written;
  EXPECT_NE(written.find(R"(},"version":"1","artifacts":[],"notes":"n","channel":"stable"})"), std::string::npos)
      << written;

  const Case cases[] = {
      {{"publish", "kind", "test-kind"}, 0, info + "\n"},
      {{"publish", "kinds"}, 0, built + info + "\n"},
      {{"publish", "kind", "Test-Kind"}, 0, "none\n"},
      {{"publish", "kind", "App-Store"}, 0, "none\n"},
      {{"publish", "input", "read", array}, 0, written},
      {{"publish", "input", "read", "42"},
       1,
       "invalid type: integer `42`, expected struct PublishInput at line 1 column 2\n"},
      {{"publish", "input", "read",
        R"({"product":)" + product + R"(,"config":)" + config + R"(,"version":"1","artifacts":[],"channel":"stable"})"},
       1,
       "missing field `notes`"},
      {{"publish", "result", "read", R"({"by_hand":true})"},
       0,
       R"({"url":null,"remote_id":null,"manual_steps":[],"already_published":false,"by_hand":true,"processing":false})"
       "\n"},
      {{"publish", "settings", "keys", "test-kind"}, 0, "account\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n"},
      {{"publish", "settings", "keys", "npm"},
       0,
       "package\ndir\naccess\nregistry\naccount\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n"},
      {{"publish", "settings", "keys", "crates-io"},
       0,
       "package\ndir\napi_base\naccount\nurl\nsite_url\ntimeout_minutes\ntool_path.*\n"},
      {{"publish", "settings", "shareable", "bucket", "provider"}, 0, "true\n"},
      {{"publish", "settings", "shareable", "chrome-web-store", "poll_seconds"}, 0, "false\n"},
      {{"publish", "settings", "kept", " Command ", "check_url"}, 0, "true\n"},
      {{"publish", "settings", "reads", "test-kind", "tool_path.gh"}, 0, "true\n"},
      {{"publish", "settings", "person-only", "COMMAND"}, 0, "true\n"},
      {{"publish", "settings", "declared", "firefox", "amo_metadata"},
       0,
       R"({"kind":"setting","key":"amo_metadata","label":"Metadata file","help":"A JSON file with the name, summary, )"
       R"(categories and license. Needed for the first listed version of a new add-on.","optional":true,"more":true})"
       "\n"},
      {{"publish", "settings", "declared", "firefox", "addon_id"}, 0, "none\n"},
      {{"publish", "settings", "more", "command"},
       0,
       R"([{"kind":"setting","key":"check_url","label":"Check address","help":"Asked after the last command. )"
       R"(A failed check fails the publish.","optional":true,"more":true}])"
       "\n"},
      {{"publish", "settings", "class", "api_base"}, 0, "test\n"},
      {{"publish", "settings", "class", "tool_path."}, 0, "tool-path\n"},
      {{"publish", "settings", "class", "tool_path"}, 0, ""},
      {{"publish", "settings", "class", "dockerfile"}, 0, "path\n"},
      {{"publish", "settings", "refused", "tool_path.gh"}, 0, "it names a program that would run with your keys\n"},
      {{"publish", "settings", "refused", "repo"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = testkit::run_probe(c.args);
    std::string where = c.args.back();
    EXPECT_EQ(r.status, c.status) << where << "\n" << r.err;
    if (c.status == 0)
      EXPECT_EQ(r.out, c.out) << where;
    else
      EXPECT_TRUE(r.err.starts_with(c.out)) << where << "\n" << r.err;
  }
}

}  // namespace
