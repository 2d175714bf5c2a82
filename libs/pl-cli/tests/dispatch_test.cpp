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

TEST(Dispatch, EveryCommandHasAHandlerAndEveryHandlerACommand) {
  EXPECT_EQ(pl::cli::unmatched(pl::cli::portlark_command(), pl::cli::handlers()), std::vector<std::string>{});
}

TEST(Dispatch, UnmatchedNamesWhereTreeAndTableDisagree) {
  using pl::cli::Command;
  using pl::cli::SubMode;
  auto named = [](std::string name, SubMode mode = SubMode::none, std::vector<Command> subs = {}) {
    Command c;
    c.name = std::move(name);
    c.sub_mode = mode;
    c.subcommands = std::move(subs);
    return c;
  };
  // `ai` only shows its help; `target` runs bare and with a subcommand.
  const Command root = named("portlark", SubMode::required,
                             {named("show"), named("target", SubMode::optional_exclusive, {named("add"), named("on")}),
                              named("ai", SubMode::required, {named("explain")})});
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"show", "target", "ai explain"}, {}},
      {{"show", "target", "target add", "ai"}, {}},  // the command's handler answers for its subcommands
      {{"show", "target", "ai explain", "ai explain now", "tag", "target off"},
       {"`portlark ai explain now` has a handler but no command", "`portlark tag` has a handler but no command",
        "`portlark target off` has a handler but no command"}},
      {{"target", "ai explain"}, {"`portlark show` has no handler"}},
      {{"show", "target add", "ai explain"},
       {"`portlark target` has no handler", "`portlark target on` has no handler"}},
      {{"show", "target"}, {"`portlark ai explain` has no handler"}},
  };
  for (const auto& [paths, expected] : cases) {
    pl::cli::HandlerTable table;
    for (const std::string& path : paths) table.emplace(path, pl::cli::Handler{[](const Invocation&) { return 0; }});
    EXPECT_EQ(pl::cli::unmatched(root, table), expected) << paths.back();
  }
}

}  // namespace
