/*
 * Pins down how a command description is shown as a shell-like line, built in code, and converted
 * to and from JSON. Reading accepts an object or a positional array, while writing produces the
 * object form with every field. Error texts are compared exactly, including the column, so a
 * change in the reader's wording or position tracking fails here.
 */
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "testkit/testkit.hpp"

namespace json = pl::json;
using pl::model::CommandSpec;
using pl::model::quote;

namespace {

TEST(Command, Quote) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  // Words made of letters, digits and the listed punctuation stay bare; an empty word, a space, a
  // tilde or a non-ASCII byte forces single quotes. A quote inside is written by closing, escaping
  // and reopening: it's becomes 'it', then \', then 's'.
  const Case cases[] = {
      {"", "''"},
      {"main", "main"},
      {"1.2.3", "1.2.3"},
      {"--out=dist/app.zip", "--out=dist/app.zip"},
      {"/usr/bin/true", "/usr/bin/true"},
      {"a-_./:=@+,%Z9", "a-_./:=@+,%Z9"},
      {"x y", "'x y'"},
      {"~", "'~'"},
      {"$HOME", "'$HOME'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"a\tb", "'a\tb'"},
      {"\\", "'\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.word), c.quoted) << c.word;
}

TEST(Command, DisplayBuildersAndEquality) {
  CommandSpec npm("npm", {"run", "build"});
  npm.env = {{"NODE_ENV", "production"}};
  EXPECT_EQ(npm.display(), "NODE_ENV=production npm run build");
  // Variables print in byte order of their names, not insertion order, so A comes before NODE_ENV
  // and lowercase a comes last. Only the value after the equals sign is quoted.
  npm.env["A"] = "x y";
  npm.env["a"] = "1";
  EXPECT_EQ(npm.display(), "A='x y' NODE_ENV=production a=1 npm run build");
  // The working directory is left out of the displayed line, though it does count in equality, as
  // the last check of this test shows.
  EXPECT_EQ(CommandSpec("make", {}).in_dir("sub").display(), "make");
  EXPECT_EQ(CommandSpec("echo", {"", "x"}).display(), "echo '' x");

  auto git = CommandSpec::git({});
  EXPECT_EQ(git.program, "git");
  // The two -c settings precede the caller's arguments because git takes them as global options,
  // ahead of the subcommand.
  EXPECT_EQ(git.args, (std::vector<std::string>{"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"}));
  EXPECT_EQ(CommandSpec::git({"status"}).args.back(), "status");
  EXPECT_EQ(CommandSpec("a", {}).in_dir("x").in_dir("y").cwd, "y");
  EXPECT_NE(CommandSpec("a", {}), CommandSpec("a", {}).in_dir("x"));
}

TEST(Command, JsonForms) {
  // Unknown fields are skipped whatever they hold, and absent optional ones become empty.
  auto only = json::from_text<CommandSpec>(R"({"program":"make","x":{"y":[null]}})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, CommandSpec("make", {}));
  // In array form the order is program, args, cwd, env, and trailing elements may be omitted.
  EXPECT_EQ(*json::from_text<CommandSpec>(R"(["make"])"), *only);
  EXPECT_EQ(json::to_pretty(*only), "{\n  \"program\": \"make\",\n  \"args\": [],\n  \"cwd\": \"\",\n  \"env\": {}\n}");

  // A repeated key inside env is accepted and the last value wins, so b ends as 3. A repeated
  // field of the command itself is an error, as a case below shows.
  auto full = json::from_text<CommandSpec>(R"(["npm",["i"],"web",{"b":"2","a":"1","b":"3"}])");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(json::to_compact(*full), R"({"program":"npm","args":["i"],"cwd":"web","env":{"a":"1","b":"3"}})");
  EXPECT_EQ(*json::from_value<CommandSpec>(json::to_value(*full)), *full);

  auto list = json::from_text<std::vector<CommandSpec>>(R"([{"program":"a"},["b"]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // Column 19 is the closing brace of the second element: a missing field is noticed only once its
  // object ends, and the position counts from the start of the whole text.
  EXPECT_EQ(json::from_text<std::vector<CommandSpec>>(R"([{"program":"a"},{}])").error().display(),
            "missing field `program` at line 1 column 19");
  auto none = json::from_text<std::optional<CommandSpec>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(json::to_compact(std::optional<CommandSpec>()), "null");

  struct Case {
    std::string text;
    std::string message;
  };
  // Columns point at the last character consumed. In the duplicate case, the first field and its
  // comma take 15 characters and the second key 9 more, giving 24. Field names are case-sensitive,
  // so Program is skipped as unknown and program is then missing.
  const Case cases[] = {
      {"\"npm\"", "invalid type: string \"npm\", expected struct CommandSpec at line 1 column 5"},
      {R"({"args":["a"]})", "missing field `program` at line 1 column 14"},
      {R"({"program":"a","program":"b"})", "duplicate field `program` at line 1 column 24"},
      {R"({"program":"a","cwd":null})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"program":"a","args":["x",2]})", "invalid type: integer `2`, expected a string at line 1 column 28"},
      {R"({"program":"a","env":{"K":true}})", "invalid type: boolean `true`, expected a string at line 1 column 30"},
      {R"({"Program":"a"})", "missing field `program` at line 1 column 15"},
      {"[]", "invalid length 0, expected struct CommandSpec with 4 elements at line 1 column 2"},
      {R"(["a",[],"",{},1])", "invalid length 5, expected fewer elements in array at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<CommandSpec>(c.text);
    // Stops the test on an unexpected success, since the lines after it read the error.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
    ASSERT_NE(r.error().get_if<pl::error::Json>(), nullptr);
  }
}

// Read from text (with positions) or from a parsed tree, and shown.
TEST(Command, ReadAndShown) {
  // Turns success into plain text, so an unexpected success shows up as a string mismatch.
  auto error_of = [](const pl::Result<CommandSpec>& r) { return r ? std::string("ok") : r.error().display(); };
  EXPECT_EQ(error_of(json::from_text<CommandSpec>(R"({"args":["a"]})")), "missing field `program` at line 1 column 14");
  EXPECT_EQ(error_of(json::from_text<CommandSpec>("[]")),
            "invalid length 0, expected struct CommandSpec with 4 elements at line 1 column 2");
  // The nesting limit accepts 128 open brackets and refuses the 129th. It is this error that is
  // reported, even though the second bracket already puts an array where the program string
  // belongs.
  EXPECT_EQ(error_of(json::from_text<CommandSpec>(std::string(10000, '['))),
            "recursion limit exceeded at line 1 column 129");
  // A parsed tree carries no text positions, so the same mistake is reported without line and
  // column.
  EXPECT_EQ(error_of(json::from_value<CommandSpec>(*json::parse_value(R"({"args":["a"]})"))),
            "missing field `program`");
  auto shown = json::from_text<CommandSpec>(
      R"({"program":"npm","args":["run","build"],"env":{"NODE_ENV":"production","A":"x y"}})");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->display(), "A='x y' NODE_ENV=production npm run build");
  auto read = json::from_text<CommandSpec>(R"({"program":"git","x":[1,{"y":null}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(json::to_pretty(*read), "{\n  \"program\": \"git\",\n  \"args\": [],\n  \"cwd\": \"\",\n  \"env\": {}\n}");
}

}  // namespace
