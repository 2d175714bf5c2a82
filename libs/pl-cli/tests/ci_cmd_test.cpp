// The parts of `portlark ci` that need no repository: the --only words and
// reading the parsed values.
#include <gtest/gtest.h>

#include "pl/cli/ci_cmd.hpp"
#include "pl/cli/parse.hpp"

namespace {

using pl::cli::ci_cmd::only_list;
using Words = std::vector<std::string>;

// An option that was not given stays nullopt, while one given with no words in it, such as " , ,",
// becomes an empty list, so the two can be told apart. Pieces left empty between commas are
// dropped: " Linux , WINDOWS,," has four pieces and gives two words.
TEST(CiOnly, WordsSplitTrimmedAndLowerCased) {
  const struct {
    std::optional<std::string> given;
    std::optional<Words> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {" Linux , WINDOWS,,", Words{"linux", "windows"}},
      {"windows-arm", Words{"windows-arm"}},
      {"", Words{}},
      {" , ,", Words{}},
      {"\tlinux-arm\n,linux", Words{"linux-arm", "linux"}},
  };
  for (const auto& c : cases) EXPECT_EQ(only_list(c.given), c.want) << c.given.value_or("<none>");
}

pl::cli::ci_cmd::CiCmd read(const Words& words) {
  auto parsed = pl::cli::parse(words);
  // inv refers into parsed, so parsed has to stay a named local until read returns.
  const auto& inv = std::get<pl::cli::Invocation>(parsed);
  // path.at(1) is the second command word: "init" for {"ci", "init", "atlas"}.
  return pl::cli::ci_cmd::read(inv.path.at(1), inv.args());
}

TEST(CiRead, EachSubcommandTakesItsValues) {
  auto init = std::get<pl::cli::ci_cmd::Init>(read({"ci", "init", "atlas", "--only", "linux", "--replace", "--json"}));
  EXPECT_EQ(init.product, "atlas");
  EXPECT_EQ(init.only, "linux");
  EXPECT_TRUE(init.replace && init.json && !init.print);
  auto files = std::get<pl::cli::ci_cmd::Files>(read({"ci", "files", "atlas", "--run", "18446744073709551615"}));
  // The largest 64-bit run number must come through whole, without passing through a narrower or
  // signed type.
  EXPECT_EQ(files.run, UINT64_MAX);
  EXPECT_FALSE(files.json);
  auto status = std::get<pl::cli::ci_cmd::Status>(read({"ci", "status", "atlas", "--json"}));
  EXPECT_TRUE(status.json);
  EXPECT_THROW(pl::cli::ci_cmd::read("status", pl::cli::ArgValues{}), pl::cli::ReaderError);
}

}  // namespace
