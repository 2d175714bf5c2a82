// The portlark program end to end: exit statuses, streams, and that a usage
// error touches nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

namespace {

using testkit::run_portlark;

// Matched with `ends_with`, so the trailing newline is part of the check, and the help text before
// this tail can change freely.
const std::string kClosingEnd =
    "by a script: `publish` files a request and `portlark wait <request>` waits for the person to approve it.\n";

TEST(Program, Version) {
  auto r = run_portlark({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "portlark 0.1.0\n");
  EXPECT_EQ(r.err, "");
  // The flag belongs to the root alone: after a command it is a usage error, status 2.
  EXPECT_EQ(run_portlark({"add", "--version"}).status, 2);
}

TEST(Program, NoCommandShowsRootHelpOnStandardError) {
  auto r = run_portlark({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\nExit codes:\n"), std::string::npos);
  EXPECT_TRUE(r.err.ends_with(kClosingEnd)) << r.err;
}

TEST(Program, HelpGoesToStandardOutput) {
  for (const char* word : {"--help", "help"}) {
    auto r = run_portlark({word});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The newline, two spaces and trailing space match a command's own line in the list, not the
    // same word inside a sentence.
    const size_t add = r.out.find("\n  add "), uninstall = r.out.find("\n  uninstall "), help = r.out.find("\n  help ");
    ASSERT_NE(add, std::string::npos);
    EXPECT_LT(add, uninstall);
    EXPECT_LT(uninstall, help);
    // `npos` is the largest `size_t`, so the comparison above would also hold if the help line
    // were missing; this check rules that out.
    EXPECT_NE(help, std::string::npos);
  }
}

TEST(Program, MisspeltCommandGetsASuggestion) {
  auto r = run_portlark({"relese"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("'release'"), std::string::npos) << r.err;
}

TEST(Program, UsageErrorNeverOpensTheStore) {
  testkit::TempDir dir;
  // A path that is never created. `HOME` points at the temporary folder too, so a store made at a
  // fallback place under it would also show up.
  const auto home = dir / "no-such-home";
  auto r = run_portlark({"list", "--bogus"}, {{"PORTLARK_HOME", home.string()}, {"HOME", dir.str()}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
