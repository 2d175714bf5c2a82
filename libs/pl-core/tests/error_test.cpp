/*
 * Checks small base parts: the text of errors, passing errors on with PL_TRY, a value guarded by a
 * lock, the wrapper that turns exceptions into text, and the fake clock. Three helper functions
 * that build on each other give PL_TRY a chain to pass an error through. The last test runs the
 * portlark program itself and reads its version.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/base/locked.hpp"
#include "pl/base/process.hpp"
#include "testkit/testkit.hpp"

namespace {

TEST(Error, DisplayTexts) {
  struct Case {
    pl::Error error;
    std::string text;
  };
  // The last argument of command_failed is a signal, which takes the place of the exit text; an
  // empty output drops the colon and what follows it. A hint given to not_installed replaces the
  // whole sentence.
  const Case cases[] = {
      {pl::msg("Plain sentence."), "Plain sentence."},
      {pl::msg(""), ""},
      {pl::not_found("product demo"), "not found: product demo"},
      {pl::not_installed("git"), "git is not installed (or not on PATH)"},
      {pl::not_installed("sips", "sips comes only with macOS."), "sips comes only with macOS."},
      {pl::command_failed("git status", 1, "fatal: x"), "`git status` failed (exit 1): fatal: x"},
      {pl::command_failed("git status", std::nullopt, "a\nb"), "`git status` failed (no exit status (it was stopped)): a\nb"},
      {pl::command_failed("sleep 9", std::nullopt, "", 9), "`sleep 9` failed (killed by signal 9)"},
      {pl::command_failed("make", -3, ""), "`make` failed (exit -3)"},
      {pl::io_error(ENOENT), "No such file or directory (os error 2)"},
      {pl::io_message("disk full while saving"), "disk full while saving"},
      {pl::json_error("expected value", pl::error::JsonPos{3, 7}), "expected value at line 3 column 7"},
      {pl::json_error("missing field `id`"), "missing field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

pl::Result<int> half(int v) {
  if (v % 2) return std::unexpected(pl::msg("odd"));
  return v / 2;
}
pl::Status check_even(int v) {
  // Used as a statement, PL_TRY drops the value and only passes an error on; in quarter it also
  // yields the value.
  PL_TRY(half(v));
  return pl::ok();
}
pl::Result<int> quarter(int v) {
  int h = PL_TRY(half(v));
  PL_TRY(check_even(h));
  return PL_TRY(half(h));
}

TEST(Error, TryPropagatesFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(3).error().display(), "odd");
  // 6 halves to 3, so here the error comes up through check_even, one call deeper than for 3.
  EXPECT_EQ(quarter(6).error().display(), "odd");
}

TEST(Locked, ExceptionPoisonsLaterUse) {
  pl::Locked<int> slot(1);
  EXPECT_EQ(*slot.with([](int& v) { return ++v; }), 2);
  EXPECT_THROW((void)slot.with([](int& v) -> int {
    v = 99;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(slot.poisoned());
  // The 99 stored before the throw is not handed out: with now returns an error in place of the
  // half-changed value.
  EXPECT_FALSE(slot.with([](int& v) { return v; }).has_value());
}

TEST(Locked, SharedReadPath) {
  pl::Locked<std::string, std::shared_mutex> s("x");
  EXPECT_EQ(*s.read([](const std::string& v) { return v.size(); }), 1u);
}

TEST(Process, CatchAllTurnsExceptionsIntoText) {
  EXPECT_EQ(pl::catch_all([] {}), "");
  EXPECT_EQ(pl::catch_all([] { throw std::runtime_error("boom"); }), "internal error: boom");
}

TEST(Process, InternalErrorHooksChainAndSeeEveryError) {
  std::vector<std::string> seen;
  // Both hooks hold a reference to seen, so the earlier hook has to be back in place before the
  // test ends.
  auto before = pl::set_internal_error_hook([&](const std::string& t) { seen.push_back("first " + t); });
  auto first = pl::set_internal_error_hook([&](const std::string& t) {
    seen.push_back("second " + t);
  });
  ASSERT_TRUE(first);
  first("direct");  // the replaced hook is handed back whole
  EXPECT_EQ(pl::catch_all([] { throw 7; }), "internal error: unknown exception");
  EXPECT_EQ(pl::catch_all([] {}), "");
  pl::set_internal_error_hook(before);
  // Only the installed hook hears of an error: the first one shows up once, from the direct call.
  EXPECT_EQ(seen, (std::vector<std::string>{"first direct", "second internal error: unknown exception"}));
}

TEST(Clock, FakeClockAdvancesOnSleep) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  auto before = pl::clock::now();
  pl::clock::sleep_for(std::chrono::hours(24));
  // The sleep moves the fake clock by the full day instead of waiting for it.
  EXPECT_EQ(pl::clock::now() - before, std::chrono::hours(24));
}

TEST(Portlark, Version) {
  auto r = testkit::run_portlark({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "portlark 0.1.0\n");
}

}  // namespace
