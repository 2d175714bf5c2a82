// The dmg and png verbs of pl-probe: what they print and their exit statuses.
// Behaviour is in the unit tests; the store case opens PORTLARK_HOME in the child.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::run_probe;

const std::string kDefaultFoo =
    R"({"volume_name":"Foo","window":[660,400],"icon_size":128,"text_size":13,)"
    R"("background":{"kind":"template","value":"clean-light"},"app_pos":[180,190],"applications_pos":[480,190],)"
    R"("extras":[],"format":"ulfo","template":"clean-light"})";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  return text.replace(text.find(from), from.size(), to);
}

TEST(DmgProbe, DefaultValidateAndEqual) {
  EXPECT_EQ(run_probe({"dmg", "default", "Foo"}).out, kDefaultFoo + "\n");
  // Messages on standard error with exit 1; a passing layout prints nothing.
  auto small = run_probe({"dmg", "validate", replaced(kDefaultFoo, "[660,400]", "[319,200]")});
  EXPECT_EQ(small.status, 1);
  EXPECT_EQ(small.out, "");
  EXPECT_EQ(small.err, "window size 319x200 is outside 320x200 to 3000x2000\n");
  auto fine = run_probe({"dmg", "validate", replaced(kDefaultFoo, R"({"kind":"template","value":"clean-light"})",
                                                                R"({"kind":"color","value":"#a1B2c3"})")});
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out + fine.err, "");
  auto bad = run_probe({"dmg", "read", replaced(kDefaultFoo, R"(,"format":"ulfo")", "")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("missing field `format`"), std::string::npos) << bad.err;

  const std::string image_a = replaced(kDefaultFoo, R"({"kind":"template","value":"clean-light"})",
                                       R"({"value":"/p//bg.png","kind":"image"})");
  const std::string image_b = replaced(kDefaultFoo, R"({"kind":"template","value":"clean-light"})",
                                       R"({"kind":"image","value":"/p/bg.png"})");
  EXPECT_EQ(run_probe({"dmg", "equal", image_a, image_b}).out, "true\n");
  EXPECT_EQ(run_probe({"dmg", "equal", kDefaultFoo, image_b}).out, "false\n");
}

TEST(DmgProbe, SettingsTextAndCommand) {
  auto r = run_probe({"dmg", "settings", "/Apps/Foo.app", kDefaultFoo, "/Volumes/x/background/background.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 25);
  EXPECT_TRUE(r.out.ends_with("icon_size = 128\ntext_size = 13\n"));
  EXPECT_NE(r.out.find("\nbackground = \"/Volumes/x/background/background.png\"\n"), std::string::npos);
  EXPECT_EQ(run_probe({"dmg", "py", "a\"b"}).out, "\"a\\\"b\"\n");

  auto c = run_probe({"dmg", "command", "/t/settings.py", "Foo", "/o/Foo 1.0.dmg", "--vendor", "/v"});
  EXPECT_EQ(c.out,
            R"x({"program":"/usr/bin/python3","args":["-I","-B","-c","import sys, runpy; sys.path.insert(0, )x"
            R"x(sys.argv.pop(1)); sys.argv[0] = 'dmgbuild'; runpy.run_module('dmgbuild', run_name='__main__', )x"
            R"x(alter_sys=True)","/v","-s","/t/settings.py","Foo","/o/Foo 1.0.dmg"],"cwd":"","env":{}})x"
            "\n");
}

TEST(DmgProbe, BackgroundsAndPngs) {
  testkit::TempDir t;
  auto r = run_probe({"dmg", "background", kDefaultFoo, (t / "bg").string()});
  EXPECT_EQ(r.out, (t / "bg/background.png").string() + "\n") << r.err;
  EXPECT_EQ(run_probe({"png", "size", (t / "bg/background.png").string()}).out, "660x400\n");
  EXPECT_EQ(run_probe({"png", "size", (t / "bg/background@2x.png").string()}).out, "1320x800\n");

  const std::string gradient = replaced(kDefaultFoo, R"("value":"clean-light")", R"("value":"gradient")");
  ASSERT_EQ(run_probe({"dmg", "background", gradient, (t / "g").string()}).status, 0);
  auto px = run_probe({"png", "pixel", (t / "g/background.png").string(), "0", "0"});
  int red = 0, green = 0, blue = 0, alpha = 0;
  ASSERT_EQ(std::sscanf(px.out.c_str(), "%d %d %d %d", &red, &green, &blue, &alpha), 4) << px.out << px.err;
  EXPECT_NEAR(red, 236, 2);
  EXPECT_NEAR(green, 247, 2);
  EXPECT_NEAR(blue, 214, 2);
  EXPECT_EQ(alpha, 255);

  const std::string colour = replaced(kDefaultFoo, R"({"kind":"template","value":"clean-light"})",
                                      R"({"kind":"color","value":"#ffffff"})");
  EXPECT_EQ(run_probe({"dmg", "background", colour, (t / "c").string()}).out, "none\n");
  EXPECT_FALSE(fs::exists(t / "c"));
  auto night = run_probe({"dmg", "background", replaced(kDefaultFoo, R"("value":"clean-light")", R"("value":"Night")"),
                          (t / "n").string()});
  EXPECT_EQ(night.status, 1);
  EXPECT_EQ(night.err, "not found: DMG template Night\n");

  ASSERT_EQ(run_probe({"dmg", "preview", "tovik-paper", (t / "p.png").string()}).status, 0);
  EXPECT_EQ(run_probe({"png", "size", (t / "p.png").string()}).out, "660x400\n");
  auto list = run_probe({"dmg", "templates"});
  EXPECT_TRUE(list.out.starts_with(R"([{"id":"clean-light","name":"Clean light",)")) << list.out;
  EXPECT_NE(list.out.find(R"("template":"tovik-paper"}}])"), std::string::npos);
}

TEST(DmgProbe, LayoutDocumentOfAProduct) {
  testkit::TempDir t;
  const testkit::Env env = {{"PORTLARK_HOME", t.str()}};
  testkit::write_file(t / "product.json", R"({"id":"foo","name":"Foo","root":"/p/foo","source":{"url":"u","kind":"git_hub"},"added":"2024-01-01T00:00:00Z"})");
  auto saved = run_probe({"store", "save-product", (t / "product.json").string()}, env);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(run_probe({"dmg", "layout", "foo"}, env).out, kDefaultFoo + "\n");
  const std::string wide = replaced(kDefaultFoo, "[660,400]", "[900,500]");
  EXPECT_EQ(run_probe({"dmg", "save", "foo", wide}, env).status, 0);
  auto refused = run_probe({"dmg", "save", "foo", replaced(kDefaultFoo, ":13,", ":9,")}, env);
  EXPECT_EQ(refused.err, "text size must be between 10 and 16\n");
  EXPECT_EQ(run_probe({"dmg", "layout", "foo"}, env).out, wide + "\n");
  EXPECT_EQ(run_probe({"dmg", "layout", "bar"}, env).err, "not found: product bar\n");
}

}  // namespace
