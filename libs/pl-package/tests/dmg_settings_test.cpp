#include "pl/package/dmg/settings.hpp"

#include <gtest/gtest.h>

#include <map>

#include "pl/json/json.hpp"
#include "pl/package/vendor.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace dmg = pl::package::dmg;
using pl::package::DmgBackground;
using pl::package::DmgFormat;
using pl::package::DmgLayout;

const char kGolden[] =
    "# -*- coding: utf-8 -*-\n"
    "# Written by Portlark for the vendored dmgbuild. Every value is a Python literal.\n"
    "format = \"ULFO\"\n"
    "filesystem = \"HFS+\"\n"
    "files = [\n"
    "    (\"/Apps/Foo.app\", \"Foo.app\"),\n"
    "]\n"
    "symlinks = {\"Applications\": \"/Applications\"}\n"
    "icon_locations = {\n"
    "    \"Foo.app\": (180, 190),\n"
    "    \"Applications\": (480, 190),\n"
    "}\n"
    "background = \"/Volumes/x/background/background.png\"\n"
    "window_rect = ((200, 120), (660, 400))\n"
    "default_view = \"icon-view\"\n"
    "show_status_bar = False\n"
    "show_tab_view = False\n"
    "show_toolbar = False\n"
    "show_pathbar = False\n"
    "show_sidebar = False\n"
    "show_icon_preview = False\n"
    "arrange_by = None\n"
    "label_pos = \"bottom\"\n"
    "icon_size = 128\n"
    "text_size = 13\n";

std::string line_of(const std::string& text, std::string_view start) {
  size_t at = text.find(std::string("\n") + std::string(start));
  if (at == std::string::npos) return {};
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

TEST(DmgSettings, DefaultLayoutGivesTheGoldenText) {
  EXPECT_EQ(dmg::settings_text("/Apps/Foo.app", DmgLayout::default_for("Foo"),
                               fs::path("/Volumes/x/background/background.png")),
            kGolden);
}

TEST(DmgSettings, ExtrasBackgroundsAndFormat) {
  DmgLayout l = DmgLayout::default_for("Foo");
  l.format = DmgFormat::Udzo;
  l.window = {800, 500};
  l.extras = {{"/docs/Readme.txt", std::nullopt, {-20, 40}}, {"/docs/licence", "Licence", {600, 40}}};
  l.background = DmgBackground::color("#3a6b9c");
  const std::string text = dmg::settings_text("/Apps/Foo.app", l, fs::path("/ignored.png"));
  EXPECT_NE(text.find("format = \"UDZO\"\n"), std::string::npos);
  EXPECT_NE(text.find("files = [\n"
                      "    (\"/Apps/Foo.app\", \"Foo.app\"),\n"
                      "    (\"/docs/Readme.txt\", \"Readme.txt\"),\n"
                      "    (\"/docs/licence\", \"Licence\"),\n"
                      "]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    \"Applications\": (480, 190),\n"
                      "    \"Readme.txt\": (-20, 40),\n"
                      "    \"Licence\": (600, 40),\n"
                      "}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(line_of(text, "background"), "background = \"#3a6b9c\"");
  EXPECT_EQ(line_of(text, "window_rect"), "window_rect = ((200, 120), (800, 500))");

  struct Case {
    DmgBackground background;
    std::optional<fs::path> picture;
    std::string line;
  };
  const std::vector<Case> cases = {
      {DmgBackground::none(), fs::path("/p.png"), "background = None"},
      {DmgBackground::template_("night"), std::nullopt, "background = None"},
      {DmgBackground::template_("night"), fs::path("/w/background.png"), "background = \"/w/background.png\""},
      {DmgBackground::image("/mine.png"), fs::path("/mine.png"), "background = \"/mine.png\""},
  };
  for (const auto& c : cases) {
    l.background = c.background;
    EXPECT_EQ(line_of(dmg::settings_text("/A.app", l, c.picture), "background"), c.line);
  }
  // An app path without a file name keeps its entry, named empty.
  EXPECT_NE(dmg::settings_text("/", l, std::nullopt).find("    (\"/\", \"\"),\n"), std::string::npos);
}

TEST(DmgSettings, PyWritesJsonStringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"caf\u00e9 \u2028 /", "\"caf\u00e9 \\u2028 /\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dmg::py(in), out);
}

TEST(DmgSettings, PythonReadsNamesBackUnchanged) {
  testkit::TempDir t;
  const std::string odd = "Quote\" Back\\slash\tTab\nLine\u2028Sep Caf\u00e9 \u65e5\u672c";
  DmgLayout l = DmgLayout::default_for("Foo");
  l.extras = {{t / ("x" + odd), std::nullopt, {10, -20}}, {"/docs/plain", "Named " + odd, {1, 2}}};
  const fs::path app = t / (odd + ".app");
  testkit::write_file(t / "settings.py", dmg::settings_text(app, l, std::nullopt));

  auto python = [&](std::string_view key) {
    auto r = testkit::run_program(
        "/usr/bin/python3",
        {"-I", "-B", "-c",
         "import runpy,sys,json; d=runpy.run_path(sys.argv[1]); print(json.dumps(d[sys.argv[2]]))",
         (t / "settings.py").string(), std::string(key)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  auto files = pl::json::from_text<std::vector<std::vector<std::string>>>(python("files"));
  ASSERT_TRUE(files) << files.error().display();
  const std::vector<std::vector<std::string>> want_files = {
      {app.string(), odd + ".app"}, {(t / ("x" + odd)).string(), "x" + odd}, {"/docs/plain", "Named " + odd}};
  EXPECT_EQ(*files, want_files);

  auto icons = pl::json::from_text<std::map<std::string, std::vector<int>>>(python("icon_locations"));
  ASSERT_TRUE(icons) << icons.error().display();
  const std::map<std::string, std::vector<int>> want_icons = {
      {odd + ".app", {180, 190}}, {"Applications", {480, 190}}, {"x" + odd, {10, -20}}, {"Named " + odd, {1, 2}}};
  EXPECT_EQ(*icons, want_icons);
  EXPECT_EQ(python("background"), "null\n");
}

TEST(DmgSettings, BuilderCommandRunsTheVendoredPackage) {
  pl::package::set_vendor_dir_for_tests(fs::path("/res/vendor"));
  auto c = dmg::dmgbuild_command("/tmp/portlark-dmg1/settings.py", "My \"App\" 1.0", fs::path("/out/My App 1.0.dmg"));
  pl::package::set_vendor_dir_for_tests(std::nullopt);
  EXPECT_EQ(c.program, "/usr/bin/python3");
  const std::vector<std::string> want = {
      "-I", "-B", "-c",
      "import sys, runpy; sys.path.insert(0, sys.argv.pop(1)); sys.argv[0] = 'dmgbuild'; "
      "runpy.run_module('dmgbuild', run_name='__main__', alter_sys=True)",
      "/res/vendor", "-s", "/tmp/portlark-dmg1/settings.py", "My \"App\" 1.0", "/out/My App 1.0.dmg"};
  EXPECT_EQ(c.args, want);
  EXPECT_TRUE(c.cwd.empty());
  EXPECT_TRUE(c.env.empty());
}

}  // namespace
