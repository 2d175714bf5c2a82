// The layout-keeping TOML document and the TOML branch of the editor: only the
// bytes of what changes move.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/json/toml.hpp"
#include "tovik/config.hpp"
#include "tovik/toml_doc.hpp"

namespace {

using namespace tovik::config;
using tovik::table::Format;
using pl::json::Value;
using Kind = toml_doc::Kind;

Fields server() { return {{"command", Value("/c")}, {"args", Value::array({Value("mcp")})}}; }

TEST(TomlEdit, NewEntryIsASectionOfItsOwnAndRefusals) {
  auto out = edit(Format::toml, "mcp_servers", "portlark", "# mine\nmodel = \"x\" # why\n", server());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, "# mine\nmodel = \"x\" # why\n\n[mcp_servers.portlark]\ncommand = \"/c\"\nargs = [\"mcp\"]\n");
  struct Case {
    std::string text;
    Fields fields;
    std::string message;
  } cases[] = {
      {"mcp_servers = { a = 1 }\n", {{"command", Value("/c")}}, "has mcp_servers written inline; edit it by hand"},
      {"[[mcp_servers]]\na = 1\n", {{"command", Value("/c")}}, "has a mcp_servers that is not a list of servers"},
      {"[mcp_servers]\nportlark = 1\n", {{"command", Value("/c")}}, "has an entry that is not a table"},
      {"[[mcp_servers.portlark]]\n", {{"command", Value("/c")}}, "has an entry that is not a table"},
      {"", {{"command", Value()}}, "cannot hold an empty value"},
  };
  for (const auto& c : cases) {
    auto r = edit(Format::toml, "mcp_servers", "portlark", c.text, c.fields);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
}

TEST(TomlEdit, EntriesWrittenAnyWayChangeInPlace) {
  struct Case {
    std::string before, after, removed;
  } cases[] = {
      // its own section, with a comment kept on a replaced value and a false "enabled" dropped
      {"# top\n[mcp_servers.portlark]\ncommand = \"/old\"   # ours\nenabled = false\nmine = { a = 1 }\n\n[other]\nx = 1\n",
       "# top\n[mcp_servers.portlark]\ncommand = \"/c\"   # ours\nmine = { a = 1 }\nargs = [\"mcp\"]\n\n[other]\nx = 1\n",
       "# top\n\n[other]\nx = 1\n"},
      // an inline table
      {"[mcp_servers]\nportlark = { command = \"/old\", enabled = false } # mine\nother = { command = \"x\" }\n",
       "[mcp_servers]\nportlark = { command = \"/c\", args = [\"mcp\"] } # mine\nother = { command = \"x\" }\n",
       "[mcp_servers]\nother = { command = \"x\" }\n"},
      // dotted keys inside the section, and at the top
      {"[mcp_servers]\nportlark.command = \"/old\"\nportlark.enabled = false\nother.command = \"x\"\n",
       "[mcp_servers]\nportlark.command = \"/c\"\nportlark.args = [\"mcp\"]\nother.command = \"x\"\n",
       "[mcp_servers]\nother.command = \"x\"\n"},
      {"a = 1\n  mcp_servers.portlark.command = '/old'\n",
       "a = 1\n  mcp_servers.portlark.command = \"/c\"\n  mcp_servers.portlark.args = [\"mcp\"]\n", "a = 1\n"},
      // a section of the key elsewhere: the new one goes right after it
      {"[mcp_servers.a]\nx = 1\n\n[other]\ny = 2\n",
       "[mcp_servers.a]\nx = 1\n\n[mcp_servers.portlark]\ncommand = \"/c\"\nargs = [\"mcp\"]\n\n[other]\ny = 2\n",
       "[mcp_servers.a]\nx = 1\n\n[other]\ny = 2\n"},
      // text that is not ASCII before the values, a list over several lines, line ends kept
      {"[mcp_servers.portlark]\r\nnote = \"h\xC3\xA9llo w\xC3\xB6rld\" # \xC3\xBC\r\ncommand = \"/old\" # \xE2\x9C\x93\r\nargs = [\r\n  \"a\", # one\r\n  \"b\",\r\n]\r\n",
       "[mcp_servers.portlark]\r\nnote = \"h\xC3\xA9llo w\xC3\xB6rld\" # \xC3\xBC\r\ncommand = \"/c\" # \xE2\x9C\x93\r\nargs = [\"mcp\"]\r\n", ""},
      // strings and dates the scanner must step over, a header with spaces and quotes
      {"s = \"\"\"a # no\n[x]\"\"\"\"\nl = '''b]\n'''\nd = 1979-05-27 07:32:00Z # when\n"
       "[ mcp_servers . \"portlark\" ]\ncommand = 'C:\\old' # a path\n",
       "s = \"\"\"a # no\n[x]\"\"\"\"\nl = '''b]\n'''\nd = 1979-05-27 07:32:00Z # when\n"
       "[ mcp_servers . \"portlark\" ]\ncommand = \"/c\" # a path\nargs = [\"mcp\"]\n",
       "s = \"\"\"a # no\n[x]\"\"\"\"\nl = '''b]\n'''\nd = 1979-05-27 07:32:00Z # when\n"},
      // a table that only holds a section below it
      {"[mcp_servers.portlark.env]\nA = \"1\"\n",
       "[mcp_servers.portlark.env]\nA = \"1\"\n\n[mcp_servers.portlark]\ncommand = \"/c\"\nargs = [\"mcp\"]\n", ""},
  };
  for (const auto& c : cases) {
    auto out = edit(Format::toml, "mcp_servers", "portlark", c.before, server());
    ASSERT_TRUE(out) << c.before << out.error().display();
    EXPECT_EQ(*out, c.after) << c.before;
    auto again = edit(Format::toml, "mcp_servers", "portlark", *out, server());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *out);
    auto gone = edit(Format::toml, "mcp_servers", "portlark", *out, std::nullopt);
    ASSERT_TRUE(gone) << c.before << gone.error().display();
    EXPECT_EQ(*gone, c.removed) << c.before;
  }
}

TEST(TomlEdit, RemovalFromAnInlineSection) {
  auto gone = edit(Format::toml, "mcp_servers", "portlark",
                   "mcp_servers = { portlark = { command = \"/c\" }, b = { x = 1 } } # kept\n", std::nullopt);
  ASSERT_TRUE(gone) << gone.error().display();
  EXPECT_EQ(*gone, "mcp_servers = { b = { x = 1 } } # kept\n");
  auto last = edit(Format::toml, "mcp_servers", "portlark", "mcp_servers = {portlark = {}}\n", std::nullopt);
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(*last, "mcp_servers = {}\n");
}

const toml_doc::Path kApproval{"plugins", "build@tovik", "mcp_servers", "ramplark"};

TEST(TomlDoc, SetsAlongAPathOfTablesAndTakesTheItemOutAgain) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"# mine\n", "# mine\n\n[plugins.\"build@tovik\".mcp_servers.ramplark]\ndefault_tools_approval_mode = "
                   "\"approve\"\n\n[plugins.\"build@tovik\".mcp_servers.showlark]\ndefault_tools_approval_mode = "
                   "\"approve\"\n"},
      {"plugins = { other = 1 }\n",
       "plugins = { other = 1, \"build@tovik\".mcp_servers.ramplark.default_tools_approval_mode = \"approve\", "
       "\"build@tovik\".mcp_servers.showlark.default_tools_approval_mode = \"approve\" }\n"},
      {"[plugins.\"build@tovik\".mcp_servers]\nramplark = { default_tools_approval_mode = \"ask\" }\n",
       "[plugins.\"build@tovik\".mcp_servers]\nramplark = { default_tools_approval_mode = \"approve\" }\n\n"
       "[plugins.\"build@tovik\".mcp_servers.showlark]\ndefault_tools_approval_mode = \"approve\"\n"},
  };
  for (const auto& c : cases) {
    auto doc = toml_doc::parse(c.before);
    ASSERT_TRUE(doc) << doc.error().display();
    for (int twice = 0; twice < 2; ++twice)
      for (const char* app : {"ramplark", "showlark"}) {
        auto path = kApproval;
        path.back() = app;
        ASSERT_TRUE(doc->set(path, "default_tools_approval_mode", Value("approve"))) << c.before;
      }
    EXPECT_EQ(doc->text(), c.after);
    EXPECT_TRUE(pl::json::from_toml(doc->text())) << doc->text();
    EXPECT_TRUE(doc->remove({"plugins", "build@tovik"}));
    EXPECT_EQ(doc->kind({"plugins", "build@tovik"}), Kind::none);
    EXPECT_FALSE(doc->remove({"plugins", "build@tovik"}));
  }
  auto mine = toml_doc::parse("# mine\n");
  ASSERT_TRUE(mine->set(kApproval, "default_tools_approval_mode", Value("approve")));
  ASSERT_TRUE(mine->remove({"plugins", "build@tovik"}));
  EXPECT_EQ(mine->text(), "# mine\n");
}

TEST(TomlDoc, KindsAndWhatIsNotATable) {
  auto doc = toml_doc::parse(
      "a.b = 1\nc = { d = { e = 1 } }\n[[f]]\ng = 1\n[h.i]\n[j]\nk.l = \"x\"\n[plugins]\n\"build@tovik\" = 3\n");
  ASSERT_TRUE(doc) << doc.error().display();
  const std::pair<toml_doc::Path, Kind> kinds[] = {
      {{"a"}, Kind::dotted},         {{"a", "b"}, Kind::value},  {{"c"}, Kind::inline_table},
      {{"c", "d"}, Kind::inline_table}, {{"f"}, Kind::array_of_tables}, {{"h"}, Kind::implicit},
      {{"h", "i"}, Kind::table},     {{"j", "k"}, Kind::dotted}, {{"x"}, Kind::none},
  };
  for (const auto& [path, kind] : kinds) EXPECT_EQ(doc->kind(path), kind) << toml_doc::dotted(path);
  const std::string text = doc->text();
  auto blocked = doc->set(kApproval, "default_tools_approval_mode", Value("approve"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "plugins.\"build@tovik\" is not a table");
  EXPECT_FALSE(doc->set({"f", "x"}, "y", Value(1)));
  EXPECT_EQ(doc->text(), text);
  EXPECT_EQ(toml_doc::parse("a = ").error().display().empty(), false);
}

}  // namespace
