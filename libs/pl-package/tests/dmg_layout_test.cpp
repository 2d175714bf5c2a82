#include "pl/package/dmg/layout.hpp"

#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/package/dmg/document.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace dmg = pl::package::dmg;
namespace json = pl::json;
using pl::package::DmgBackground;
using pl::package::DmgExtra;
using pl::package::DmgFormat;
using pl::package::DmgLayout;

const std::string kDefaultFoo =
    R"({"volume_name":"Foo","window":[660,400],"icon_size":128,"text_size":13,)"
    R"("background":{"kind":"template","value":"clean-light"},"app_pos":[180,190],"applications_pos":[480,190],)"
    R"("extras":[],"format":"ulfo","template":"clean-light"})";

// The default layout's JSON with one key's value replaced ("" drops the key).
std::string with(std::string_view key, std::string_view value) {
  json::Value v = *json::from_text<json::Value>(kDefaultFoo);
  if (value.empty())
    v.as_object()->erase(key);
  else
    v.as_object()->set(std::string(key), *json::from_text<json::Value>(value));
  return json::to_compact(v);
}

std::string read_error(std::string_view text) {
  auto l = json::from_text<DmgLayout>(text);
  return l ? std::string("ok") : l.error().display();
}

TEST(DmgLayout, DefaultIsTheDocumentedLayoutAndRoundTrips) {
  DmgLayout l = DmgLayout::default_for("Foo");
  EXPECT_EQ(json::to_compact(l), kDefaultFoo);
  EXPECT_TRUE(dmg::validate(l));
  EXPECT_EQ(DmgLayout::default_for(" ").volume_name, " ");
  auto back = json::from_text<DmgLayout>(json::to_pretty(l));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, l);

  // No template is written as null and reads back as absent.
  l.template_.reset();
  l.background = DmgBackground::none();
  l.format = DmgFormat::Udzo;
  l.extras = {{"/x/Readme.txt", std::nullopt, {-20, 40}}, {"/y", "", {1, 2}}};
  const std::string text = json::to_compact(l);
  EXPECT_NE(text.find(R"("background":{"kind":"none"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"path":"/x/Readme.txt","name":null,"pos":[-20,40]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("format":"udzo","template":null})"), std::string::npos) << text;
  EXPECT_EQ(*json::from_text<DmgLayout>(text), l);
}

TEST(DmgLayout, ReadingTakesOptionalKeysAndRefusesBadOnes) {
  json::Value v = *json::from_text<json::Value>(with("template", ""));
  v.as_object()->erase("extras");
  v.as_object()->set("unknown", json::Value(3));
  auto no_extras = json::from_text<DmgLayout>(json::to_compact(v));
  ASSERT_TRUE(no_extras) << no_extras.error().display();
  EXPECT_TRUE(no_extras->extras.empty());
  EXPECT_FALSE(no_extras->template_);

  struct Case {
    std::string text;
    std::string message;  // what the error begins with
  };
  const std::vector<Case> cases = {
      {with("format", ""), "missing field `format`"},
      {with("volume_name", ""), "missing field `volume_name`"},
      {R"({"volume_name":"a","volume_name":"b"})", "duplicate field `volume_name`"},
      {with("template", "null"), "ok"},
      {with("window", "[-1,400]"), "invalid value: integer `-1`, expected u32"},
      {with("icon_size", "-5"), "invalid value: integer `-5`, expected u32"},
      {with("window", "[660]"), "invalid length 1, expected a tuple of size 2"},
      {with("app_pos", "[1,2,3]"), "invalid length 3, expected a tuple of size 2"},
      {with("app_pos", "[1.5,2]"), "invalid type: floating point `1.5`, expected i32"},
      {with("format", R"("dmg")"), "unknown variant `dmg`, expected `ulfo` or `udzo`"},
      {with("background", R"({"kind":"color"})"), "missing field `value`"},
      {with("background", R"({"value":"#fff"})"), "missing field `kind`"},
      {with("background", R"({"kind":"Night","value":"x"})"),
       "unknown variant `Night`, expected one of `none`, `color`, `image`, `template`"},
      {R"({"background":{"kind":"none","kind":"none"}})", "duplicate field `kind`"},
      {with("background", R"({"kind":"image","value":7})"), "invalid type: integer `7`, expected a string"},
      {with("extras", R"([{"name":"x","pos":[0,0]}])"), "missing field `path`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text).rfind(c.message, 0), 0u) << c.text << "\n" << read_error(c.text);
}

TEST(DmgLayout, BackgroundTakesEitherOrderAndIgnoresOtherKeys) {
  auto b = json::from_text<DmgBackground>(R"({"note":1,"value":"#3a6b9c","kind":"color"})");
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(*b, DmgBackground::color("#3a6b9c"));
  EXPECT_EQ(json::to_compact(*b), R"({"kind":"color","value":"#3a6b9c"})");
  EXPECT_EQ(*json::from_text<DmgBackground>(R"({"kind":"none"})"), DmgBackground::none());
  EXPECT_EQ(json::to_compact(json::to_value(DmgBackground::image("/p.png"))), R"({"kind":"image","value":"/p.png"})");
}

TEST(DmgLayout, ValidateStopsAtTheFirstFailingCheck) {
  struct Case {
    std::function<void(DmgLayout&)> change;
    std::string message;  // empty: passes
  };
  auto window = [](uint32_t w, uint32_t h) { return [=](DmgLayout& l) { l.window = {w, h}; }; };
  auto colour = [](std::string c) { return [=](DmgLayout& l) { l.background = DmgBackground::color(c); }; };
  const std::vector<Case> cases = {
      {window(320, 200), ""},
      {window(3000, 2000), ""},
      {window(319, 200), "window size 319x200 is outside 320x200 to 3000x2000"},
      {window(3000, 2001), "window size 3000x2001 is outside 320x200 to 3000x2000"},
      {[](DmgLayout& l) { l.window = {100, 100}, l.icon_size = 8; },
       "window size 100x100 is outside 320x200 to 3000x2000"},
      {[](DmgLayout& l) { l.icon_size = 16; }, ""},
      {[](DmgLayout& l) { l.icon_size = 512; }, ""},
      {[](DmgLayout& l) { l.icon_size = 15; }, "icon size must be between 16 and 512"},
      {[](DmgLayout& l) { l.icon_size = 513; }, "icon size must be between 16 and 512"},
      {[](DmgLayout& l) { l.text_size = 10; }, ""},
      {[](DmgLayout& l) { l.text_size = 16; }, ""},
      {[](DmgLayout& l) { l.text_size = 9; }, "text size must be between 10 and 16"},
      {[](DmgLayout& l) { l.text_size = 17, l.background = DmgBackground::color("x"); },
       "text size must be between 10 and 16"},
      {colour("#fff"), ""},
      {colour("#FFF"), ""},
      {colour("#a1B2c3"), ""},
      {colour("#ffff"), "background colour must look like #RRGGBB, not #ffff"},
      {colour("fff"), "background colour must look like #RRGGBB, not fff"},
      {colour("#12345g"), "background colour must look like #RRGGBB, not #12345g"},
      {colour(""), "background colour must look like #RRGGBB, not "},
      {colour("#\u0661\u0662"), "background colour must look like #RRGGBB, not #\u0661\u0662"},
      {[](DmgLayout& l) { l.background = DmgBackground::template_("#zz"), l.app_pos = {-500, 9000}; }, ""},
      {[](DmgLayout& l) { l.background = DmgBackground::image("nope"), l.volume_name = ""; }, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    DmgLayout l = DmgLayout::default_for("Foo");
    cases[i].change(l);
    auto v = dmg::validate(l);
    EXPECT_EQ(v ? std::string() : v.error().display(), cases[i].message) << "case " << i;
  }
}

TEST(DmgLayout, EqualityComparesImagePathsByComponent) {
  DmgLayout a = DmgLayout::default_for("Foo"), b = a;
  a.background = DmgBackground::image("/pics//bg.png");
  b.background = DmgBackground::image("/pics/bg.png");
  EXPECT_EQ(a, b);
  b.background = DmgBackground::image("/pics/other.png");
  EXPECT_NE(a, b);
  b = a;
  b.template_.reset();
  EXPECT_NE(a, b);
  b = a;
  a.extras = {{"/x//y", std::nullopt, {1, 2}}};
  b.extras = {{"/x/y/", std::nullopt, {1, 2}}};
  EXPECT_EQ(a, b);
  b.extras[0].name = "";
  EXPECT_NE(a, b);
  // A colour equal to a template id's text is still another background.
  EXPECT_NE(DmgBackground::color("#fff"), DmgBackground::template_("#fff"));
}

TEST(DmgLayout, ShownNamesAndFileNames) {
  EXPECT_EQ((DmgExtra{"/x/Readme.txt", std::nullopt, {}}).shown_name(), "Readme.txt");
  EXPECT_EQ((DmgExtra{"/x/Readme.txt", "", {}}).shown_name(), "");
  EXPECT_EQ((DmgExtra{"/", std::nullopt, {}}).shown_name(), "");
  EXPECT_EQ(dmg::file_name("/Apps/Foo.app/"), "Foo.app");
  EXPECT_EQ(dmg::file_name(""), "");
  EXPECT_EQ(dmg::file_name("/a/.."), "");
  EXPECT_EQ(dmg::file_name(fs::path("/a/b\xff.app")), "b\uFFFD.app");
}

TEST(DmgLayoutDocument, FallsBackToTheDefaultAndRefusesInvalidLayouts) {
  testkit::TempDir t;
  auto store = pl::store::Store::open(t / "store");
  ASSERT_TRUE(store);
  pl::model::Product p;
  p.id = "notes";
  p.name = "Notes";
  ASSERT_TRUE(store->save_product(p));

  EXPECT_EQ(*dmg::layout_of(*store, "notes"), DmgLayout::default_for("Notes"));
  auto missing = dmg::layout_of(*store, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: product nope");

  DmgLayout l = DmgLayout::default_for("Notes 2");
  l.window = {800, 500};
  ASSERT_TRUE(dmg::save_layout(*store, "notes", l));
  const std::string stored = testkit::read_file(store->doc_path("notes", "dmg-layout"));
  EXPECT_EQ(stored, json::to_pretty(l));
  EXPECT_EQ(*dmg::layout_of(*store, "notes"), l);

  DmgLayout bad = l;
  bad.icon_size = 513;
  auto refused = dmg::save_layout(*store, "notes", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "icon size must be between 16 and 512");
  bad = l;
  bad.background = DmgBackground::image(fs::path("/pics/\xff.png"));
  EXPECT_FALSE(dmg::save_layout(*store, "notes", bad));
  EXPECT_EQ(testkit::read_file(store->doc_path("notes", "dmg-layout")), stored);

  // A stored layout comes back as it is, even one that would not pass now.
  DmgLayout odd = l;
  odd.text_size = 40;
  ASSERT_TRUE(store->put_doc("notes", "dmg-layout", odd));
  EXPECT_EQ(*dmg::layout_of(*store, "notes"), odd);
}

}  // namespace
