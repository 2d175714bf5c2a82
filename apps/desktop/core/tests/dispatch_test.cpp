// The command list, the argument decoding, the access check and the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "fake_host.hpp"
#include "pl/desktop/commands.hpp"
#include "pl/desktop/permissions.hpp"
#include "pl/desktop/pool.hpp"
#include "pl/library/context.hpp"
#include "testkit/scoped_env.hpp"

namespace {

using namespace desktoptest;
namespace desktop = pl::desktop;

TEST(Commands, TheListIsWholeSortedAndEveryNameHasItsPermissionPair) {
  auto all = desktop::commands();
  ASSERT_EQ(all.size(), 152u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end(), [](auto& a, auto& b) { return a.name == b.name; }), all.end());

  const auto& perms = desktop::permissions();
  ASSERT_EQ(perms.size(), 2 * all.size());
  std::set<std::string> from_permissions, from_commands;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string dashed(all[i].name);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    EXPECT_EQ(perms[2 * i].id, "allow-" + dashed);
    EXPECT_EQ(perms[2 * i + 1].id, "deny-" + dashed);
    from_commands.insert(std::string(all[i].name));
    from_permissions.insert(std::string(perms[2 * i].command));
  }
  EXPECT_EQ(from_permissions, from_commands);
  for (auto& c : all) EXPECT_EQ(desktop::find_command(c.name), &c);
  EXPECT_EQ(desktop::find_command("List_products"), nullptr);
}

TEST(Commands, SharedInputsAndPlacesFollowTheTable) {
  size_t library = 0, window = 0, async = 0, blocking = 0;
  for (auto& c : desktop::commands()) {
    library += (c.shared & desktop::kLibrary) != 0;
    window += c.runs == desktop::Runs::window;
    async += c.runs == desktop::Runs::async;
    blocking += c.runs == desktop::Runs::blocking;
  }
  EXPECT_EQ(library, 111u);
  EXPECT_EQ(window, 53u);
  EXPECT_EQ(async, 57u);
  EXPECT_EQ(blocking, 42u);
  EXPECT_EQ(desktop::find_command("set_log_job")->shared, unsigned(desktop::kLogJob));
}

TEST(Access, OnlyTheMainWindowOnItsOwnPagesPasses) {
  struct Case {
    std::string key, window;
    bool local, allowed;
  };
  const Case cases[] = {
      {"list_products", "main", true, true},     {"list_products", "other", true, false},
      {"list_products", "main", false, false},   {"made_up", "main", true, false},
      {"List_products", "main", true, false},    {"dialog_open", "main", true, true},
      {"window_start_dragging", "main", true, true}, {"window_set_theme", "main", true, true},
      {"app_version", "main", true, true},       {"event_ready", "main", true, true},
      {"notification_notify", "main", true, false}, {"dialog_message", "main", true, false},
      {"window_close", "main", true, false},     {"window_set_size", "main", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::allowed(c.key, c.window, c.local), c.allowed) << c.key << " " << c.window;
  EXPECT_EQ(desktop::access_table().size(), 152u + 9u);
}

struct DecodeCase {
  std::string cmd, args, err;  // err empty: decoding passes
};

TEST(Decode, ArgumentsFollowTheTableInOrder) {
  const DecodeCase cases[] = {
      {"list_releases", "{}",
       "invalid args `productId` for command `list_releases`: command list_releases missing required key productId"},
      {"start_build", R"({"productId":"p","targetId":5,"env":null})",
       "invalid args `targetId` for command `start_build`: invalid type: integer `5`, expected a string"},
      {"start_build", R"({"productId":"p","targetId":"t"})", ""},
      {"list_jobs", R"({"productId":null})", ""},
      {"list_jobs", R"({"limit":-1})",
       "invalid args `limit` for command `list_jobs`: invalid value: integer `-1`, expected u64"},
      {"list_jobs", R"({"limit":2.5})",
       "invalid args `limit` for command `list_jobs`: invalid type: floating point `2.5`, expected u64"},
      {"ci_files", R"({"productId":"p","run":18446744073709551615})", ""},
      {"decide_approval", R"({"id":"a","approve":"yes"})",
       "invalid args `approve` for command `decide_approval`: invalid type: string \"yes\", expected a boolean"},
      {"ci_init", R"({"productId":"p","only":["a",1],"replace":true})",
       "invalid args `only` for command `ci_init`: invalid type: integer `1`, expected a string"},
      {"import_product", R"({"input":[]})",
       "invalid args `input` for command `import_product`: invalid type: sequence, expected struct ImportRequest"},
      {"run_scenario", R"({"productId":"p","channel":"nightly"})",
       "invalid args `channel` for command `run_scenario`: unknown variant `nightly`, expected one of `stable`, `beta`, `alpha`"},
      {"list_products", "[]", ""},
  };
  for (const auto& c : cases) {
    auto entry = desktop::find_command(c.cmd);
    ASSERT_NE(entry, nullptr) << c.cmd;
    auto decoded = desktop::decode_args(*entry, *pl::json::parse_value(c.args));
    if (c.err.empty()) {
      EXPECT_TRUE(decoded.has_value()) << c.cmd << ": " << decoded.error();
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.cmd << " " << c.args;
      EXPECT_EQ(decoded.error(), c.err);
    }
  }
  auto run = desktop::decode_args(*desktop::find_command("ci_files"),
                                  *pl::json::parse_value(R"({"productId":"p","run":9007199254740993})"));
  ASSERT_TRUE(run);
  EXPECT_EQ(std::any_cast<std::optional<uint64_t>>((*run)[1]), 9007199254740993u);
}

TEST(Decode, SecretsNeverAppearInTheReason) {
  const DecodeCase cases[] = {
      {"set_secret", R"({"account":"a","value":12345})",
       "invalid args `value` for command `set_secret`: invalid type: integer, expected a string"},
      {"notary_store_profile", R"({"productId":"p","name":"n","appleId":"a","teamId":"t","password":["hunter2"]})",
       "invalid args `password` for command `notary_store_profile`: invalid type: sequence, expected a string"},
      {"import_tauri_key", R"({"productId":"p","path":"/k","password":true})",
       "invalid args `password` for command `import_tauri_key`: invalid type: boolean, expected a string"},
  };
  for (const auto& c : cases) {
    auto decoded = desktop::decode_args(*desktop::find_command(c.cmd), *pl::json::parse_value(c.args));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.err);
  }
}

TEST(Dispatch, RefusalsUnbuiltBodiesAndTheEnvelope) {
  Started s;
  struct Case {
    std::string cmd, args, envelope;
  };
  const Case cases[] = {
      {"made_up", "{}", R"({"err":"Command made_up not allowed by ACL"})"},
      {"LIST_PRODUCTS", "{}", R"({"err":"Command LIST_PRODUCTS not allowed by ACL"})"},
      {"window_close", "{}", R"({"err":"Command window_close not allowed by ACL"})"},
      {"list_products", "{}", R"({"ok":[]})"},
      {"check_for_updates", "{}", R"({"ok":null})"},
      {"set_log_job", R"({"jobId":null})", R"({"ok":null})"},
      {"set_log_job", "{}", R"({"ok":null})"},
      {"start_build", R"({"productId":"p","targetId":5})",
       R"({"err":"invalid args `targetId` for command `start_build`: invalid type: integer `5`, expected a string"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::json::to_compact(s.call(c.cmd, c.args).envelope()), c.envelope) << c.cmd;
}

TEST(Dispatch, ABrokenLibraryAnswersItsSentenceOnlyWhereTheLibraryIsNeeded) {
  Started s(/*broken=*/true);
  ASSERT_FALSE(s.app->core().is_open());
  auto listed = s.call("list_products");
  ASSERT_FALSE(listed.ok);
  EXPECT_TRUE(text_of(listed).starts_with("Portlark could not open its library: ")) << text_of(listed);
  EXPECT_EQ(text_of(s.call("set_log_job", R"({"jobId":"x"})")), "null");
  EXPECT_EQ(text_of(s.call("check_for_updates")), "null");
  // Argument errors still come first.
  EXPECT_TRUE(text_of(s.call("list_releases")).starts_with("invalid args `productId`"));
}

// Commands that check their own arguments before the library answer their
// own failure, and what they can do without it.
TEST(Dispatch, OwnChecksComeBeforeABrokenLibrary) {
  Started s(/*broken=*/true);
  testkit::ScopedEnv home({{"HOME", (s.dir / "home").string()}});
  const std::string broken = s.app->core().failure();
  ASSERT_TRUE(broken.starts_with("Portlark could not open its library: ")) << broken;
  const std::string report = R"({"report":{"schema":2,"app":"portlark","id":"r-1",)"
                             R"("created":"2026-01-01T00:00:00Z","source":"menu","message":"x"}})";
  struct Case {
    std::string cmd, args;
    std::optional<std::string> failure;  // none: its own sentence, whichever
  };
  const Case cases[] = {
      {"check_key", R"({"account":"no colon"})", std::nullopt},
      {"check_key", R"({"account":"github:token"})", broken},
      {"health_check", R"({"productId":"p","kind":"url","url":"ftp://x"})",
       "Only web addresses (https://...) can be opened."},
      {"health_check", R"({"productId":"p","kind":"url","url":"https://example.test/"})", broken},
      {"guide_open", R"({"welcomed":false})", broken},  // no guide yet: it would be made from the library
      {"report_post", report,
       fmt::format(R"({{"offline":false,"message":{}}})", pl::json::to_compact(pl::json::Value(broken)))},
  };
  for (const auto& c : cases) {
    auto a = s.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    if (!c.failure)
      EXPECT_NE(text_of(a), broken) << c.cmd;
    else
      EXPECT_EQ(text_of(a), *c.failure) << c.cmd << " " << c.args;
  }
  // A guide that exists is read without the library.
  testkit::write_file(s.dir / "home/Library/Application Support/TovikBuild/guide.json",
                      R"({"v":1,"state":"active","steps":{"audit":"todo","demo":"done","package":"todo"},"sample":null})");
  auto guide = s.call("guide_open", R"({"welcomed":false})");
  ASSERT_TRUE(guide.ok) << text_of(guide);
  EXPECT_EQ(*guide.value.find("state"), pl::json::Value("active"));
  EXPECT_EQ(*guide.value.find("demo"), pl::json::Value("done"));
}

TEST(Blocking, RunsOnThePoolWithTheContextAndTurnsFailuresIntoText) {
  Started s;
  auto main_thread = std::this_thread::get_id();
  auto a = desktop::blocking(s.app->core(), [&](const std::shared_ptr<pl::Context>& ctx) {
    EXPECT_NE(std::this_thread::get_id(), main_thread);
    return desktop::Answer::success(ctx->root().string());
  });
  EXPECT_EQ(text_of(a), (s.dir / "store").string());
  auto thrown = desktop::blocking([]() -> desktop::Answer { throw std::runtime_error("pool broke"); });
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(text_of(thrown), "internal error: pool broke");

  auto broken = desktop::Core::failed("Portlark could not open its library: no");
  bool ran = false;
  auto refused = desktop::blocking(broken, [&](auto&) {
    ran = true;
    return desktop::Answer::success(nullptr);
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(text_of(refused), "Portlark could not open its library: no");
}

TEST(Blocking, ThePoolGrowsSoSlowWorkDoesNotHoldUpTheRest) {
  // Eight pieces of work that each wait for all eight to have started.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      desktop::blocking([&] {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return started == 8; });
        return desktop::Answer::success(nullptr);
      });
      ++done;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_GE(desktop::WorkerPool::blocking().threads(), 8u);
}

}  // namespace
