// The pieces of add, list and show that need no program run: target lines,
// the add answer and the mistyped-folder hint.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pl/cli/answers.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/cli/product_cmd.hpp"
#include "pl/cli/target_cmd.hpp"
#include "pl/json/json.hpp"

namespace {

namespace model = pl::model;
namespace jobs = pl::jobs;

// The build command is the same for each target made here, so differences between the expected
// lines come from the id, name, platform and switch alone.
model::Target target(std::string id, std::string name, model::Platform platform, bool enabled) {
  model::Target t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.platform = platform;
  t.enabled = enabled;
  t.build.push_back(model::CommandSpec("npm", {"run", "build"}));
  return t;
}

// The platform label is added in brackets unless the name already holds it, whatever the case:
// "Mac app" lacks "macOS" and gains " (macOS)", while "MACOS app" stays as it is.
TEST(TargetLines, TitleKeepsANameThatHoldsItsLabel) {
  EXPECT_EQ(pl::cli::target_title(target("mac", "Mac app", model::Platform::mac_o_s, true)), "Mac app (macOS)");
  EXPECT_EQ(pl::cli::target_title(target("mac", "MACOS app", model::Platform::mac_o_s, true)), "MACOS app");
  EXPECT_EQ(pl::cli::target_title(target("cli", "Tool", model::Platform::cli, true)), "Tool (Command line)");
  EXPECT_EQ(pl::cli::target_cmd::target_line(target("cli", "My Tool", model::Platform::cli, false)),
            "cli: My Tool (Command line), off  npm run build");
  // The switch text depends on the target and the host together. A disabled Mac target gives ",
  // off" on a Mac and adds the reason on Linux; an enabled one gives an empty text even on Linux.
  const auto mac = target("mac", "My App", model::Platform::mac_o_s, false);
  EXPECT_EQ(pl::cli::target_cmd::switch_text(mac, model::Host::mac), ", off");
  EXPECT_EQ(pl::cli::target_cmd::switch_text(mac, model::Host::linux), ", off (needs a Mac)");
  EXPECT_EQ(pl::cli::target_cmd::switch_text(target("mac", "My App", model::Platform::mac_o_s, true), model::Host::linux),
            "");
  EXPECT_EQ(pl::cli::target_cmd::target_line(target("web", "Website", model::Platform::web, true)),
            "web: Website  npm run build");
}

// The id is fixed so that the expected JSON can be written out in full.
jobs::JobRecord record(jobs::JobState state, std::optional<std::string> error, pl::json::Value data = {}) {
  jobs::JobRecord r;
  r.id = "1700000000-abcdef01";
  r.state = state;
  r.error = std::move(error);
  r.data = std::move(data);
  return r;
}

TEST(AddAnswer, KeysSortedSetupFromWithTildeAndLooseData) {
  // The path is shortened against the real HOME, so the input must be built from it. The assertion
  // ends the test before a null pointer could reach the string concatenation below.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  model::Product p;
  p.id = "app";
  p.name = "App";
  p.root = "/p";
  p.added = "2024-01-01T00:00:00Z";
  auto data = *pl::json::parse_value(std::string(R"({"product_id":"app","notes":["n"],"updated":true,)") +
                                     R"("setup":{"from":")" + home + R"(/p/.toviklabs/portlark.json","notes":[]}})");
  auto text = pl::json::to_compact(pl::cli::answers::added_answer(p, record(jobs::JobState::succeeded, {}, data)));
  // Only the two ends are compared, which leaves the product's remaining fields open. The notes
  // are the outer ["n"], not the empty list inside "setup".
  EXPECT_TRUE(text.starts_with(R"({"job_id":"1700000000-abcdef01","notes":["n"],"product":{"added":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("setup_from":"~/p/.toviklabs/portlark.json","success":true,"updated":true})")) << text;

  // Missing or mistyped keys: null notes, null setup_from, not updated.
  text = pl::json::to_compact(pl::cli::answers::added_answer(
      p, record(jobs::JobState::succeeded, {}, *pl::json::parse_value(R"({"updated":"yes","setup":{"from":1}})"))));
  EXPECT_TRUE(text.starts_with(R"({"job_id":"1700000000-abcdef01","notes":null,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("setup_from":null,"success":true,"updated":false})")) << text;
}

TEST(MistypedFolderHint, OnlyForBareWordsThatFailedAsRepositories) {
  const auto failed = record(jobs::JobState::failed, "Could not clone me/app: Could not resolve to a Repository.");
  // The first two rows vary the error for a bare word, the next five vary the source under the
  // same error, and the last two vary the record again. A hint needs the right source, state and
  // error together.
  struct Case {
    std::string source;
    jobs::JobRecord record;
    bool hint;
  } cases[] = {
      {"me/app", failed, true},
      {"me/app", record(jobs::JobState::failed, "folder not found: me/app"), true},
      {"./me/app", failed, false},
      {"~/app", failed, false},
      {"/app", failed, false},
      {"https://gitlab.com/me/app", failed, false},
      {"github.com/me/app", failed, false},
      {"me/app", record(jobs::JobState::failed, "Could not clone me/app: timed out."), false},
      {"me/app", record(jobs::JobState::cancelled, "not found"), false},
  };
  for (const auto& c : cases) {
    auto hint = pl::cli::mistyped_folder_hint(c.source, c.record);
    EXPECT_EQ(hint.has_value(), c.hint) << c.source << " " << c.record.error.value_or("");
    // A failed EXPECT_EQ does not stop the loop, so the text is read only when there is one.
    if (hint) {
      EXPECT_EQ(*hint, "There is no folder called " + c.source +
                           " here either. For a folder, give its full path (or drag it into the app).");
    }
  }
}

}  // namespace
