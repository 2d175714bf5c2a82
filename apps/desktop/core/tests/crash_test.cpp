// The crash guard's files from one run to the next.
#include <gtest/gtest.h>

#include "pl/base/clock.hpp"
#include "pl/base/process.hpp"
#include "pl/desktop/crash.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

namespace crash = pl::desktop::crash;
using namespace std::chrono_literals;

struct Guard {
  testkit::TempDir dir;
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope{fake};
  fs::path root() const { return dir / "store"; }
  fs::path file(std::string_view name) const { return crash::folder(root()) / name; }
  std::string read(std::string_view name) const { return testkit::read_file(file(name)); }
  std::string marker(uint64_t started, int settled) const { return fmt::format("{} {}", started, settled); }
};

TEST(Crash, TheRunStatesAsTheNextStartSeesThem) {
  Guard g;
  // First start ever.
  auto first = crash::begin(g.root());
  EXPECT_EQ(first.crash, crash::Crash{});
  EXPECT_EQ(g.read("quick"), "0");
  EXPECT_EQ(g.read("running"), g.marker(first.started, 0));

  // Quit normally, start again.
  crash::end(g.root());
  EXPECT_FALSE(fs::exists(g.file("running")));
  auto second = crash::begin(g.root());
  EXPECT_FALSE(second.crash.crashed);
  EXPECT_EQ(g.read("quick"), "0");

  // Die before settling, twice.
  g.fake.advance(3s);
  auto third = crash::begin(g.root());
  EXPECT_TRUE(third.crash.crashed);
  EXPECT_FALSE(third.crash.safe);
  EXPECT_EQ(third.crash.excerpt, std::vector<std::string>{std::string(crash::kNoMessage)});
  EXPECT_EQ(g.read("quick"), "1");
  auto fourth = crash::begin(g.root());
  EXPECT_TRUE(fourth.crash.crashed);
  EXPECT_TRUE(fourth.crash.safe);
  EXPECT_EQ(g.read("quick"), "2");

  // Settle after 10 seconds on the clock, then die: crashed, not safe.
  crash::settle_later(g.root(), fourth.started);
  EXPECT_EQ(g.read("running"), g.marker(fourth.started, 1));
  EXPECT_EQ(g.read("quick"), "0");
  auto fifth = crash::begin(g.root());
  EXPECT_EQ(fifth.started, fourth.started + 10);
  EXPECT_TRUE(fifth.crash.crashed);
  EXPECT_FALSE(fifth.crash.safe);
  EXPECT_EQ(g.read("quick"), "0");
}

TEST(Crash, SettleLeavesAnotherRunsMarkerAlone) {
  Guard g;
  auto run = crash::begin(g.root());
  crash::write(crash::folder(g.root()), "running", g.marker(run.started + 5, 0));
  crash::settle(g.root(), run.started);
  EXPECT_EQ(g.read("running"), g.marker(run.started + 5, 0));
}

TEST(Crash, MarkersAndCountersThatDoNotReadCountAsAbsent) {
  struct Case {
    std::optional<std::string> running;
    std::optional<std::string> quick;
    bool crashed;
    std::string quick_after;
  };
  const Case cases[] = {
      {"17", std::nullopt, false, "0"},          // one word
      {"x 0", std::nullopt, false, "0"},         // not a number
      {"-5 0", std::nullopt, false, "0"},        // a sign that is not "+"
      {"+17 0", "letters", true, "1"},           // "+" allowed; a counter of letters counts as 0
      {"17 0", "", true, "1"},                   // an empty counter too
      {"17\t0 extra", " 4 ", true, "5"},         // white space around the counter
      {"17 1", "9", true, "0"},                  // settled: the count starts again
      {"18446744073709551615 0", std::nullopt, true, "1"},
      {"18446744073709551616 0", std::nullopt, false, "0"},
  };
  for (const auto& c : cases) {
    Guard g;
    const fs::path dir = crash::folder(g.root());
    if (c.running) crash::write(dir, "running", *c.running);
    if (c.quick) crash::write(dir, "quick", *c.quick);
    auto run = crash::begin(g.root());
    EXPECT_EQ(run.crash.crashed, c.crashed) << *c.running;
    EXPECT_EQ(g.read("quick"), c.quick_after) << *c.running;
  }
  Guard g;
  EXPECT_EQ(crash::read_marker(crash::folder(g.root())), std::nullopt);
  crash::write(crash::folder(g.root()), "running", "+42 1");
  EXPECT_EQ(crash::read_marker(crash::folder(g.root())), (crash::Marker{42, true}));
}

TEST(Crash, TheExcerptBelongsToTheMarkersRun) {
  struct Case {
    std::string last;
    std::vector<std::string> excerpt;
  };
  const std::vector<std::string> fixed{std::string(crash::kNoMessage)};
  const Case cases[] = {
      {R"({"started":100,"lines":["internal error: boom","0: a",7,"1: b"]})",
       {"internal error: boom", "0: a", "1: b"}},
      {R"({"started":99,"lines":["old run"]})", fixed},
      {R"({"started":100,"lines":[1,2]})", fixed},
      {R"({"started":"100","lines":["x"]})", fixed},
      {"not json", fixed},
  };
  for (const auto& c : cases) {
    Guard g;
    crash::write(crash::folder(g.root()), "running", "100 0");
    crash::write(crash::folder(g.root()), "last.json", c.last);
    EXPECT_EQ(crash::begin(g.root()).crash.excerpt, c.excerpt) << c.last;
  }
}

TEST(Crash, TopFramesKeepNumberedLinesTrimmedAtMostThirty) {
  std::string trace = "header line\n   0: main at x.cpp:3\n1:  f  \nno: colon\n12\n  : empty\n";
  for (int i = 2; i < 40; ++i) trace += fmt::format("{}: frame{}\n", i, i);
  auto frames = crash::top_frames(trace);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(frames[0], "0: main at x.cpp:3");
  EXPECT_EQ(frames[1], "1:  f");
  EXPECT_EQ(frames[2], "12");
  EXPECT_EQ(frames[3], "2: frame2");
  EXPECT_GE(crash::top_frames(crash::stack_text()).size(), 1u);
}

TEST(Crash, AnInternalErrorIsWrittenFirstThenPassedOn) {
  // The real clock: the settle thread must not outlive a fake one.
  struct {
    testkit::TempDir dir;
    fs::path root() const { return dir / "store"; }
    fs::path file(std::string_view name) const { return crash::folder(root()) / name; }
    std::string read(std::string_view name) const { return testkit::read_file(file(name)); }
  } g;
  std::vector<std::string> before;
  auto old = pl::set_internal_error_hook([&](const std::string& t) {
    // The guard wrote its file before this hook ran.
    EXPECT_TRUE(fs::exists(g.file("last.json")));
    before.push_back(t);
  });
  auto found = crash::install(g.root());
  EXPECT_FALSE(found.crashed);
  (void)pl::catch_all([] { throw std::runtime_error("line one\nline two"); });
  ASSERT_EQ(before, std::vector<std::string>{"internal error: line one\nline two"});
  auto doc = *pl::json::parse_value(g.read("last.json"));
  auto started = crash::read_marker(crash::folder(g.root()))->seconds;
  EXPECT_EQ(*(*doc.as_object()->find("started")).as_u64(), started);
  const auto& lines = *doc.as_object()->find("lines")->as_array();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(*lines[0].as_string(), "internal error: line one line two");
  EXPECT_LE(lines.size(), 31u);
  // The next start shows it.
  EXPECT_EQ(crash::begin(g.root()).crash.excerpt[0], "internal error: line one line two");
  pl::set_internal_error_hook(old);
}

}  // namespace
