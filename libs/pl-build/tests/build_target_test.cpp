// The parts of building one target that need no child program: the recent
// output's caps, the shrinking total limit, the scheme listing and the
// updater-key rule.
#include <gtest/gtest.h>

#include "pl/build/build_target.hpp"
#include "pl/build/recent.hpp"

namespace build = pl::build;
namespace tauri = pl::release::tauri;
using build::Millis;
using pl::runner::LogLine;
using pl::runner::Stream;

TEST(RecentOutput, KeepsTheNewestLinesWithinBothCaps) {
  build::RecentOutput by_lines(3, 1000);
  for (std::string t : {"a", "b", "c", "d"}) by_lines.push({Stream::out, t});
  ASSERT_EQ(by_lines.size(), 3u);
  EXPECT_EQ(by_lines.lines().front().text, "b");
  EXPECT_EQ(by_lines.lines().back().text, "d");

  build::RecentOutput by_bytes(100, 10);
  for (std::string t : {"aaaa", "bbbb", "cccc"}) by_bytes.push({Stream::err, t});
  EXPECT_EQ(by_bytes.bytes(), 8u);
  ASSERT_EQ(by_bytes.size(), 2u);
  EXPECT_EQ(by_bytes.lines().front().text, "bbbb");
  // A line larger than the cap alone still stays, as the newest.
  by_bytes.push({Stream::out, std::string(50, 'x')});
  ASSERT_EQ(by_bytes.size(), 1u);
  EXPECT_EQ(by_bytes.bytes(), 50u);
}

TEST(RecentOutput, LongLinesAreBoundByThirtyTwoMebibytes) {
  build::RecentOutput recent;
  const std::string line(64 * 1024, 'x');
  for (int i = 0; i < 600; ++i) recent.push({Stream::out, line});
  EXPECT_EQ(recent.size(), 512u);
  EXPECT_EQ(recent.bytes(), build::kRecentBytes);

  build::RecentOutput many;
  for (int i = 0; i <= 20'000; ++i) many.push({Stream::out, std::to_string(i)});
  EXPECT_EQ(many.size(), build::kRecentLines);
  EXPECT_EQ(many.lines().front().text, "1");
}

TEST(BuildTarget, TotalLimitShrinksToAtLeastOneMillisecond) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scoped(fake);
  const auto start = pl::clock::steady_now();
  const Millis hour = std::chrono::minutes(60);
  EXPECT_EQ(build::remaining_total(std::nullopt, start), std::nullopt);
  EXPECT_EQ(build::remaining_total(hour, start), hour);
  fake.advance(std::chrono::minutes(50));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(std::chrono::minutes(10)));
  fake.advance(std::chrono::minutes(10));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(1));
  fake.advance(std::chrono::minutes(30));
  EXPECT_EQ(build::remaining_total(hour, start), Millis(1));
}

TEST(BuildTarget, SchemeListingTakesTheFirstProjectOrWorkspace) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> listing;
  };
  const std::vector<Case> cases = {
      {{"-project", "A.xcodeproj", "-scheme", "S", "archive"}, {{"-project", "A.xcodeproj", "-list", "-json"}}},
      {{"-scheme", "S", "-workspace", "W.xcworkspace", "-project", "A.xcodeproj"},
       {{"-workspace", "W.xcworkspace", "-list", "-json"}}},
      {{"-scheme", "S", "build"}, {{"-list", "-json"}}},
      {{"build", "-scheme"}, std::nullopt},  // no scheme after it
      {{"-project", "A.xcodeproj", "build"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto cmd = pl::model::CommandSpec("xcodebuild", c.args).in_dir("ios");
    auto listing = build::scheme_listing(cmd);
    ASSERT_EQ(listing.has_value(), c.listing.has_value()) << cmd.display();
    if (!listing) continue;
    EXPECT_EQ(listing->program, "xcodebuild");
    EXPECT_EQ(listing->args, *c.listing);
    EXPECT_EQ(listing->cwd, "ios");
  }
}

TEST(BuildTarget, ListedSchemesComeFromTheFirstBrace) {
  using List = std::vector<std::string>;
  EXPECT_EQ(build::listed_schemes("xcodebuild: no project here"), std::nullopt);
  EXPECT_EQ(build::listed_schemes("note {not json}"), std::nullopt);
  EXPECT_EQ(build::listed_schemes(R"(Command line invocation: ... {"project":{"schemes":["App",7,"Tests"]},)"
                                  R"("workspace":{"schemes":["Pods"]}})"),
            (List{"App", "Tests", "Pods"}));
  EXPECT_EQ(build::listed_schemes(R"({"project":{"name":"App"}})"), List{});
}

TEST(BuildTarget, UpdaterFilesAreLeftOutOnlyForAMatchingKey) {
  // The rule reads this program's environment; a key set here would change every case.
  ASSERT_EQ(std::getenv("TAURI_SIGNING_PRIVATE_KEY"), nullptr);
  pl::model::Target tauri_app;
  tauri_app.stack = pl::model::Stack::tauri;
  pl::model::Target electron_app;
  electron_app.stack = pl::model::Stack::electron;
  auto state = [](pl::Result<tauri::TauriKeyState> r) { return [r] { return r; }; };
  const auto matches = state(tauri::TauriKeyState::matches);
  const std::map<std::string, std::string> none, with_key = {{"TAURI_SIGNING_PRIVATE_KEY", "k"}};

  EXPECT_TRUE(build::leave_out_updater_files(tauri_app, none, matches));
  EXPECT_FALSE(build::leave_out_updater_files(electron_app, none, matches));
  EXPECT_FALSE(build::leave_out_updater_files(tauri_app, with_key, matches));
  for (auto other : {tauri::TauriKeyState::not_set, tauri::TauriKeyState::build_signed, tauri::TauriKeyState::differs,
                     tauri::TauriKeyState::invalid})
    EXPECT_FALSE(build::leave_out_updater_files(tauri_app, none, state(other)));
  EXPECT_FALSE(build::leave_out_updater_files(tauri_app, none, state(std::unexpected(pl::msg("locked")))));
  bool asked = false;
  build::leave_out_updater_files(tauri_app, with_key, [&]() -> pl::Result<tauri::TauriKeyState> {
    asked = true;
    return tauri::TauriKeyState::matches;
  });
  EXPECT_FALSE(asked) << "the key store is not read when the environment brings a key";
}
