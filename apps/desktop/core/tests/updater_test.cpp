// The update bridge: its plain error words, start and check, and the move
// offer's decisions against a recording platform.
#include <gtest/gtest.h>

#include <filesystem>

#include "pl/base/clock.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = pl::desktop::updater;

TEST(UpdaterErrors, OfflineFirstThenUnreachableElseTheFramework) {
  struct Case {
    const char* chain;
    const char* want;  // MESSAGE|DETAIL, or "framework"
  };
  const std::string offline = "Your Mac is offline.|Connect to the internet and try again.";
  const std::string unreachable = "The update server could not be reached.|Check your connection and try again.";
  for (const auto& c : std::vector<Case>{
           {R"({"domain":"Other","code":1,"underlying":{"domain":"NSURLErrorDomain","code":-1009}})", offline.c_str()},
           {R"({"domain":"A","code":1,"underlying":{"domain":"B","code":2,"underlying":{"domain":"NSURLErrorDomain","code":-1001}}})",
            unreachable.c_str()},
           {R"({"domain":"NSURLErrorDomain","code":-1002})", "framework"},
           {R"({"domain":"NSURLErrorDomain","code":-1004,"underlying":{"domain":"NSURLErrorDomain","code":-1018}})",
            offline.c_str()},
           {R"({"domain":"Other","code":-1009,"underlying":null})", "framework"},
       }) {
    auto chain = up::error_chain_of(*pl::json::parse_value(c.chain));
    ASSERT_TRUE(chain) << c.chain;
    auto words = up::updater_error_text(*chain);
    EXPECT_EQ(words ? words->message + "|" + words->detail : "framework", c.want) << c.chain;
  }
  for (const char* bad : {R"({"domain":"X"})", R"({"domain":1,"code":1})", "[]", R"({"domain":"X","code":1,"underlying":3})"})
    EXPECT_FALSE(up::error_chain_of(*pl::json::parse_value(bad))) << bad;

  // The chain is followed to its end, however deep.
  auto chain = std::make_shared<const up::ErrorChain>(up::ErrorChain{"NSURLErrorDomain", -1005, nullptr});
  for (int i = 0; i < 10000; ++i) chain = std::make_shared<const up::ErrorChain>(up::ErrorChain{"D", 0, chain});
  EXPECT_TRUE(up::has_url_code(*chain, up::kUnreachableCodes));
  EXPECT_FALSE(up::has_url_code(*chain, up::kOfflineCodes));
}

TEST(UpdaterErrors, TheHandOverScriptAndItsArguments) {
  EXPECT_EQ(up::kHandOverScript.size(), 276u);
  EXPECT_EQ(std::count(up::kHandOverScript.begin(), up::kHandOverScript.end(), '\n'), 2);
  auto args = up::hand_over_args(4242, "/Applications/Portlark.app", std::nullopt, "Portlark");
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "-c");
  EXPECT_EQ(args[1], up::kHandOverScript);
  EXPECT_EQ((std::vector<std::string>(args.begin() + 2, args.end())),
            (std::vector<std::string>{"helper", "4242", "/Applications/Portlark.app", "",
                                      "Portlark is in Applications now, but did not open. Open it from there."}));
  // Path, mount and message reach the script as positional words, never as script text.
  auto odd = up::hand_over_args(1, "/Applications/a\"; rm -rf ~; \".app", "/Volumes/$(x)", "N");
  EXPECT_EQ(odd[1], up::kHandOverScript);
  EXPECT_EQ(odd[5], "/Volumes/$(x)");
}

// A platform that records each call the offer makes, one line each.
struct Recording final : up::MovePlatform {
  fs::path bundle_at;
  fs::path home_dir = "/home/p";
  std::vector<std::string> attached;
  std::optional<std::string> version = "1.0";
  std::optional<std::string> display_name = "Portlark";
  up::Declined refused;
  bool sandbox = false;
  std::optional<fs::path> cover;
  bool move = false;
  std::optional<up::Placed::How> placed;  // none: the placing fails
  std::vector<std::string> calls;
  std::vector<std::function<void()>> queued;

  void later(std::function<void()> fn) override { queued.push_back(std::move(fn)); }
  fs::path bundle() override { return bundle_at; }
  std::optional<fs::path> security_original(const fs::path&) override { return std::nullopt; }
  std::optional<std::string> main_info(std::string_view key) override {
    if (key == "CFBundleVersion") return version;
    if (key == "CFBundleDisplayName") return display_name;
    return std::nullopt;
  }
  fs::path home() override { return home_dir; }
  bool has_environment(std::string_view name) override { return sandbox && name == "APP_SANDBOX_CONTAINER_ID"; }
  std::vector<std::string> mounts() override { return attached; }
  void wait_for_launch() override { calls.push_back("launched"); }
  std::optional<fs::path> installed_cover(const fs::path&, const std::vector<std::string>& names) override {
    calls.push_back("cover " + names.at(0) + " " + names.at(1));
    return cover;
  }
  up::Declined declined() override { return refused; }
  void store_declined(const std::string& v) override { calls.push_back("store-declined " + v); }
  size_t alert(const up::Alert& a) override {
    calls.push_back("alert " + a.message + (a.buttons.size() == 2 ? " / " + a.detail : ""));
    return move ? 0 : 1;
  }
  pl::Result<up::Placed> place(const fs::path& b, const fs::path& folder) override {
    calls.push_back("place " + folder.string());
    if (!placed) return std::unexpected(pl::msg(std::string(up::kAnotherApp)));
    return up::Placed{*placed, folder / b.filename()};
  }
  void start_program(const fs::path& program, const std::vector<std::string>& args) override {
    calls.push_back("hand-over " + program.string() + " " + args.at(4) + " " + (args.at(5).empty() ? "-" : args.at(5)));
  }
  void terminate() override { calls.push_back("terminate"); }
};

TEST(MoveOffer, DecisionTable) {
  const std::string ask = "alert Move Portlark to Applications? / Portlark keeps itself up to date only from the "
                          "Applications folder.";
  struct Case {
    const char* what;
    std::function<void(Recording&)> set;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"installed", [](Recording& r) { r.bundle_at = "/Applications/Portlark.app"; }, {}},
      {"installed at home", [](Recording& r) { r.bundle_at = "/home/p/Applications/Portlark.app"; }, {}},
      {"sandboxed", [](Recording& r) { r.sandbox = true; }, {}},
      {"desktop", [](Recording& r) { r.bundle_at = "/home/p/Desktop/Portlark.app"; }, {}},
      {"not now", [](Recording&) {}, {"launched", "cover Portlark.app Portlark.app", ask, "store-declined 1.0"}},
      {"this version refused", [](Recording& r) { r.refused.version = "1.0"; }, {"launched", "cover Portlark.app Portlark.app"}},
      {"every version refused", [](Recording& r) { r.refused.every_version = true; },
       {"launched", "cover Portlark.app Portlark.app"}},
      {"an older refusal", [](Recording& r) { r.refused.version = "0.9"; },
       {"launched", "cover Portlark.app Portlark.app", ask, "store-declined 1.0"}},
      {"covered, from an image",
       [](Recording& r) {
         r.bundle_at = "/Volumes/Portlark/Tool.app";
         r.attached = {"/Volumes/Portlark"};
         r.display_name.reset();
         r.refused.version = "1.0";
         r.cover = "/Applications/Tool.app";
       },
       {"launched", "cover Tool.app Tool.app", "hand-over /bin/sh /Applications/Tool.app /Volumes/Portlark", "terminate"}},
      {"moved",
       [](Recording& r) {
         r.move = true;
         r.placed = up::Placed::How::copied;
       },
       {"launched", "cover Portlark.app Portlark.app", ask, "place /Applications",
        "hand-over /bin/sh /Applications/Portlark.app -", "terminate"}},
      {"move failed", [](Recording& r) { r.move = true; },
       {"launched", "cover Portlark.app Portlark.app", ask, "place /Applications", "store-declined 1.0",
        "alert Portlark could not be copied to Applications. Drag it there yourself."}},
  };
  for (const auto& c : cases) {
    pl::clock::FakeClock clock;
    pl::clock::ScopedClock scoped(clock);
    Recording r;
    r.bundle_at = "/home/p/Downloads/Portlark.app";
    c.set(r);
    const auto before = clock.steady();
    up::offer_move(r);
    EXPECT_EQ(r.calls, c.want) << c.what;
    const bool asked = std::find(c.want.begin(), c.want.end(), ask) != c.want.end();
    EXPECT_EQ(clock.steady() - before, asked ? up::kOfferDelay : std::chrono::nanoseconds(0)) << c.what;
  }
}

TEST(MoveOffer, StartSchedulesOnlyInReleaseBuildsAndOnlyOneRunGoesOn) {
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped(clock);
  auto platform = std::make_shared<Recording>();
  platform->bundle_at = "/home/p/Desktop/Portlark.app";  // stops at the location test
  auto checks = std::make_shared<int>(0);
  up::Port port{platform, [checks] { ++*checks; }};

  EXPECT_FALSE(up::start_with(false, port));
  EXPECT_TRUE(platform->queued.empty());
  up::check();  // forwarded even to an updater that was not started
  EXPECT_EQ(*checks, 1);

  EXPECT_TRUE(up::start_with(true, port));
  EXPECT_TRUE(up::start_with(true, port));  // replaces the held one, schedules again
  ASSERT_EQ(platform->queued.size(), 2u);
  platform->bundle_at = "/home/p/Downloads/Portlark.app";
  for (auto& run : platform->queued) run();
  // Of all runs in one process at most the first goes past its guard.
  EXPECT_LE(std::count(platform->calls.begin(), platform->calls.end(), "launched"), 1);

  EXPECT_FALSE(up::start_with(false, up::Port{}));  // leaves no hook behind for later tests
  up::check();
  EXPECT_EQ(*checks, 1);
  EXPECT_TRUE(up::started());
  platform->queued.clear();  // each run holds the platform that holds it
}

TEST(MoveOffer, TheRefusalDocument) {
  testkit::TempDir dir;
  auto store = pl::store::Store::open(dir / "store");
  ASSERT_TRUE(store);
  EXPECT_EQ(up::declined_of(*store), up::Declined{});
  ASSERT_TRUE(up::store_declined(*store, "1.0"));
  EXPECT_EQ(testkit::read_file(dir / "store/move-declined.json").find("\"1.0\""), 0u);
  EXPECT_EQ(up::declined_of(*store), (up::Declined{false, "1.0"}));
  testkit::write_file(dir / "store/move-declined.json", "true");
  EXPECT_EQ(up::declined_of(*store), (up::Declined{true, std::nullopt}));
  testkit::write_file(dir / "store/move-declined.json", "false");
  EXPECT_EQ(up::declined_of(*store), up::Declined{});
}

}  // namespace
