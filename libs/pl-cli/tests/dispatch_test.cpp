#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/cli/dispatch.hpp"

namespace {

using pl::cli::Invocation;

Invocation parsed(std::vector<std::string> words) { return std::get<Invocation>(pl::cli::parse(words)); }

TEST(Dispatch, FullPathWinsOverTheCommand) {
  using pl::cli::Handler;
  const pl::cli::HandlerTable table{
      {"target", Handler{[](const Invocation&) { return 10; }}},
      {"target add", Handler{[](const Invocation& inv) {
         return inv.args().list("output").size() == 2 && inv.args().text("run") == "make" ? 11 : 99;
       }}},
      {"show", Handler{[](const Invocation& inv) { return inv.args().text("missing").empty() ? 0 : 1; }}},
  };

  EXPECT_EQ(pl::cli::dispatch(table, parsed({"target", "myapp"})), 10);
  EXPECT_EQ(pl::cli::dispatch(table, parsed({"target", "on", "myapp", "web"})), 10);
  EXPECT_EQ(pl::cli::dispatch(table, parsed({"target", "add", "app", "--run", "make", "--output", "a", "--output", "b"})),
            11);

  testing::internal::CaptureStderr();
  EXPECT_EQ(pl::cli::dispatch(table, parsed({"show", "app"})), 2);  // a handler asking for an argument the tree lacks
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "error: the following required argument was not provided: missing\n");
}

}  // namespace
