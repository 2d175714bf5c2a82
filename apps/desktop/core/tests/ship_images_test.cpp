// Disk-image layouts, icons and signing identities from the window.
#include "pl/desktop/ship_images.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "pl/base/error.hpp"
#include "ship_home.hpp"

namespace {

using shiptest::Home;
using shiptest::str;
using shiptest::write_png;
namespace json = pl::json;
namespace fs = std::filesystem;

// A layout with the given window and background (its JSON text).
std::string layout(const std::string& window, const std::string& background) {
  return R"({"volume_name":"Demo","window":)" + window + R"(,"icon_size":128,"text_size":13,"background":)" +
         background + R"(,"app_pos":[180,190],"applications_pos":[480,190],"extras":[],"format":"ulfo","template":null})";
}

// The text with every "@" replaced by the path.
std::string with_path(std::string text, const std::string& path) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

std::string icon_field(const fs::path& icon) { return R"("icon":")" + icon.string() + R"(",)"; }

TEST(ShipImages, IconSourcesMustBeSquarePngsOfAtLeast1024Pixels) {
  testkit::TempDir t;
  write_png(t / "Icon.PNG", 1024, 1024);
  write_png(t / "big.png", 2048, 2048);
  write_png(t / "small.png", 512, 512);
  write_png(t / "oblong.png", 1024, 1023);
  testkit::write_file(t / "fake.png", "GIF89a");
  write_png(t / "photo.jpg", 1024, 1024);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Icon.PNG", std::nullopt},
      {"big.png", std::nullopt},
      {"small.png", "The icon must be at least 1024 by 1024 px; {} is 512 by 512 px."},
      {"oblong.png", "The icon must be square; {} is 1024 by 1023 px."},
      {"photo.jpg", "The icon source must be a PNG: {}"},
      {"fake.png", "{} is not a PNG or JPEG picture"},
  };
  for (const auto& [name, want] : cases) {
    const std::string path = (t / name).string();
    auto expected = want ? std::optional<std::string>(fmt::format(fmt::runtime(*want), path)) : std::nullopt;
    EXPECT_EQ(pl::desktop::icon_source_problem(t / name), expected) << name;
  }
  EXPECT_TRUE(pl::desktop::icon_source_problem(t / "gone.png").has_value());
}

TEST(ShipImages, TheProductsIconIsCheckedAndShown) {
  Home h;
  const std::string id = R"({"productId":"demo"})";
  struct Case {
    std::optional<std::string> file;  // the icon, under the home
    std::string source;               // icon_source's answer, @ for the path
    std::string shown;                // the start of product_icon's answer
  };
  const Case cases[] = {
      {std::nullopt, R"({"path":null,"problem":"This product has no icon picture yet. Choose a square PNG of at least 1024 px."})",
       "null"},
      {"Icon.PNG", R"({"path":"@","problem":null})", R"("data:image/png;base64,iVBORw0KGgo)"},
      {"small.png", R"({"path":"@","problem":"The icon must be at least 1024 by 1024 px; @ is 512 by 512 px."})",
       R"("data:image/png;)"},
      {"oblong.png", R"({"path":"@","problem":"The icon must be square; @ is 1024 by 1023 px."})", R"("data:image/png;)"},
      {"photo.jpg", R"({"path":"@","problem":"The icon source must be a PNG: @"})", R"("data:image/jpeg;)"},
      {"Icon.icns", R"({"path":"@","problem":"The icon source must be a PNG: @"})", "null"},
  };
  write_png(h.dir / "Icon.PNG", 1024, 1024);
  write_png(h.dir / "small.png", 512, 512);
  write_png(h.dir / "oblong.png", 1024, 1023);
  testkit::write_file(h.dir / "photo.jpg", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x04\0\x04\0", 11));
  testkit::write_file(h.dir / "Icon.icns", "icns");
  for (const auto& c : cases) {
    const std::string path = c.file ? (h.dir / *c.file).string() : "";
    h.product(c.file ? icon_field(h.dir / *c.file) : "");
    EXPECT_EQ(json::to_compact(h.ok("icon_source", id)), with_path(c.source, path));
    EXPECT_TRUE(json::to_compact(h.ok("product_icon", id)).starts_with(c.shown)) << path;
  }
  EXPECT_EQ(h.failure("icon_source", R"({"productId":"gone"})"), "not found: product gone");
}

TEST(ShipImages, AnIconSetJobStartsOnlyFromAFitSource) {
  Home h;
  h.product();
  write_png(h.dir / "small.png", 512, 512);
  write_png(h.dir / "Icon.png", 1024, 1024);
  EXPECT_EQ(h.failure("make_icon_set", R"({"productId":"demo","source":null})"),
            "Choose a square PNG of at least 1024 px; this product has no icon yet.");
  EXPECT_EQ(h.failure("make_icon_set", R"({"productId":"demo","source":")" + (h.dir / "small.png").string() + R"("})"),
            fmt::format("The icon must be at least 1024 by 1024 px; {} is 512 by 512 px.", (h.dir / "small.png").string()));
  EXPECT_EQ(h.job_files(), 0u);

  // In process, so the job runs to its end: sips is not on this PATH.
  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = s.dir / "demo";
  p.icon = h.dir / "Icon.png";
  ASSERT_TRUE(ctx->store.save_product(p));
  auto started = s.call("make_icon_set", R"({"productId":"demo"})");
  ASSERT_TRUE(started.ok) << desktoptest::text_of(started);
  EXPECT_EQ(str(started.value, "title"), "Make icons for Demo");
  EXPECT_EQ(str(started.value, "kind"), "other");
  EXPECT_EQ(str(started.value, "product_id"), "demo");
  const std::string job = str(started.value, "id");
  ASSERT_TRUE(testkit::wait_until([&] {
    auto r = ctx->jobs->get(job);
    return r && pl::jobs::is_final(r->state);
  }));
  auto log = ctx->jobs->log(job, 10);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().text, "Making icons from " + (h.dir / "Icon.png").string());
}

TEST(ShipImages, DiskImageLayoutsArePreviewedAndStored) {
  Home h;
  auto templates = h.ok("dmg_templates", "{}");
  ASSERT_EQ(templates.as_array()->size(), 5u);
  for (const auto& row : *templates.as_array()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *row.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "layout", "preview"}));
    EXPECT_TRUE(str(row, "preview").starts_with("data:image/png;base64,iVBORw0KGgo")) << str(row, "id");
  }

  testkit::write_file(h.dir / "exact.png", "");
  fs::resize_file(h.dir / "exact.png", 12'582'912);
  testkit::write_file(h.dir / "over.png", "");
  fs::resize_file(h.dir / "over.png", 12'582'913);
  fs::create_directories(h.dir / "folder.png");
  auto image = [&](const std::string& name) { return R"({"kind":"image","value":")" + (h.dir / name).string() + R"("})"; };
  auto preview = [&](const std::string& background) {
    return h.call("dmg_preview", R"({"layout":)" + layout("[660,400]", background) + "}");
  };
  const std::pair<std::string, std::string> answers[] = {
      {R"({"kind":"none"})", "null\n"},
      {R"({"kind":"color","value":"#fff"})", "null\n"},
      {R"({"kind":"template","value":"clean-light"})", "\"data:image/png;base64,iVBORw0KGgo"},
      {image("exact.png"), "\"data:image/png;base64,AAAA"},
  };
  for (const auto& [background, start] : answers) {
    auto r = preview(background);
    EXPECT_EQ(r.status, 0) << background << r.err;
    EXPECT_TRUE(r.out.starts_with(start)) << background;
  }
  const std::pair<std::string, std::string> refused[] = {
      {image("over.png"), "Use a PNG, JPEG or TIFF picture under 12 MB for the background."},
      {image("missing.png"), "The picture " + (h.dir / "missing.png").string() + " is missing."},
      {image("folder.png"), "The picture " + (h.dir / "folder.png").string() + " is missing."},
  };
  for (const auto& [background, sentence] : refused) EXPECT_EQ(preview(background).err, sentence + "\n");

  h.product();
  const std::string id = R"({"productId":"demo"})";
  const std::string fresh = json::to_compact(h.ok("get_dmg_layout", id));
  EXPECT_EQ(str(*json::parse_value(fresh), "volume_name"), "Demo");
  const std::string none = R"({"kind":"none"})";
  EXPECT_EQ(h.failure("save_dmg_layout", R"({"productId":"demo","layout":)" + layout("[300,400]", none) + "}"),
            "window size 300x400 is outside 320x200 to 3000x2000");
  EXPECT_EQ(json::to_compact(h.ok("get_dmg_layout", id)), fresh);
  for (const char* window : {"[320,200]", "[3000,2000]"}) {
    const std::string given = layout(window, none);
    auto saved = h.ok("save_dmg_layout", R"({"productId":"demo","layout":)" + given + "}");
    EXPECT_EQ(json::to_compact(saved), json::to_compact(*json::parse_value(given)));
    EXPECT_EQ(json::to_compact(h.ok("get_dmg_layout", id)), json::to_compact(saved));
  }
  EXPECT_EQ(h.failure("get_dmg_layout", R"({"productId":"gone"})"), "not found: product gone");
}

TEST(ShipImages, SigningIdentitiesMergeTheInstallerListing) {
  Home h;
  EXPECT_EQ(h.failure("signing_identities", "{}"), pl::not_installed("security").display());
  const std::string app = R"x(  1) 0123456789ABCDEF0123456789ABCDEF01234567 "Developer ID Application: Example (AB12CD34EF)")x";
  const std::string both = R"x(  2) 1111111111111111111111111111111111111111 "Developer ID Installer: Example (AB12CD34EF)")x";
  const std::string only = R"x(  1) 89ABCDEF0123456789ABCDEF0123456789ABCDEF "3rd Party Mac Developer Installer: Example (AB12CD34EF)")x";
  const std::string dev = R"x(  3) 2222222222222222222222222222222222222222 "Apple Development: Someone (ZZ99ZZ99ZZ)")x";
  h.bin.add("security", "if [ \"$*\" = 'find-identity -v -p codesigning' ]; then printf '%s\\n' '" + app + "' '" + both +
                            "' '     2 valid identities found'; else printf '%s\\n' '" + only + "' '" + both + "' '" + dev +
                            "'; fi");
  std::vector<std::string> names;
  const auto listed = h.ok("signing_identities", "{}");
  for (const auto& row : *listed.as_array()) names.push_back(str(row, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"Developer ID Application: Example (AB12CD34EF)",
                                             "Developer ID Installer: Example (AB12CD34EF)",
                                             "3rd Party Mac Developer Installer: Example (AB12CD34EF)"}));
  EXPECT_EQ(h.bin.calls("security"), (std::vector<std::vector<std::string>>{{"find-identity", "-v", "-p", "codesigning"},
                                                                          {"find-identity", "-v"}}));
}

}  // namespace
