// Disk-image layouts, icons and signing identities from the window.
#include "pl/desktop/ship_images.hpp"

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "pl/base/error.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/package/icons/image_size.hpp"
#include "pl/package/raster/canvas.hpp"
#include "pl/package/raster/picture.hpp"
#include "testkit/scoped_env.hpp"
#include "ship_home.hpp"

namespace {

using desktoptest::text_of;
using shiptest::Home;
using shiptest::str;
using shiptest::write_png;
namespace json = pl::json;
namespace fs = std::filesystem;

// A layout with the given window and background (its JSON text).
std::string layout(const std::string& window, const std::string& background) {
  // Both arguments are spliced in as raw JSON, so a caller passes text such as [660,400], not a
  // plain value. The save test below compares the app's answer with this text compacted, so the
  // fields and their order have to match what the app writes back.
  return R"({"volume_name":"Demo","window":)" + window + R"(,"icon_size":128,"text_size":13,"background":)" +
         background + R"(,"app_pos":[180,190],"applications_pos":[480,190],"extras":[],"format":"ulfo","template":null})";
}

// The text with every "@" replaced by the path.
std::string with_path(std::string text, const std::string& path) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size()))
    text.replace(at, 1, path);
  return text;
}

// Each picture breaks one rule at most, so a wrong answer points at the rule that changed.
// Icon.PNG also shows that an extension in capitals is accepted.
TEST(ShipImages, IconSourcesMustBeSquarePngsOfAtLeast1024Pixels) {
  testkit::TempDir t;
  write_png(t / "Icon.PNG", 1024, 1024);
  write_png(t / "big.png", 2048, 2048);
  write_png(t / "small.png", 512, 512);
  write_png(t / "oblong.png", 1024, 1023);
  // The name passes as a PNG and the content does not, so this case reaches the check that reads
  // the file.
  testkit::write_file(t / "fake.png", "GIF89a");
  // Written by the same helper as the good pictures: the extension alone gets it refused.
  write_png(t / "photo.jpg", 1024, 1024);
  // No value means the picture is accepted. Otherwise the text is a pattern in which {} stands for
  // the full path.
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
    // fmt::runtime is needed because the pattern comes from the table and cannot be checked at
    // compile time. An accepted case stays empty, so the comparison below also fails on an
    // unexpected problem.
    auto expected = want ? std::optional<std::string>(fmt::format(fmt::runtime(*want), path)) : std::nullopt;
    EXPECT_EQ(pl::desktop::icon_source_problem(t / name), expected) << name;
  }
  // A file that does not exist has to give some problem; its wording is left open here.
  EXPECT_TRUE(pl::desktop::icon_source_problem(t / "gone.png").has_value());
}

// Both commands run for each case because they judge differently: a picture too small or not
// square is refused as a source and still shown, while the .icns is refused and shown as null.
TEST(ShipImages, TheProductsIconIsCheckedAndShown) {
  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  const std::string id = R"({"productId":"demo"})";
  struct Case {
    std::optional<std::string> file;  // the icon
    std::string source;               // icon_source's answer, @ for the path
    std::string shown;                // the start of product_icon's answer
  };
  const Case cases[] = {
      {std::nullopt, R"({"path":null,"problem":"This product has no icon picture yet. Choose a square PNG of at least 1024 px."})",
       "null"},
      {"Icon.PNG", R"({"path":"@","problem":null})", "data:image/png;base64,iVBORw0KGgo"},
      {"small.png", R"({"path":"@","problem":"The icon must be at least 1024 by 1024 px; @ is 512 by 512 px."})",
       "data:image/png;"},
      {"oblong.png", R"({"path":"@","problem":"The icon must be square; @ is 1024 by 1023 px."})", "data:image/png;"},
      {"photo.jpg", R"({"path":"@","problem":"The icon source must be a PNG: @"})", "data:image/jpeg;"},
      {"Icon.icns", R"({"path":"@","problem":"The icon source must be a PNG: @"})", "null"},
  };
  write_png(s.dir / "Icon.PNG", 1024, 1024);
  write_png(s.dir / "small.png", 512, 512);
  write_png(s.dir / "oblong.png", 1024, 1023);
  // The length is given because the bytes hold zeros. Without it the string would end at the first
  // one, after 4 of the 11 bytes.
  testkit::write_file(s.dir / "photo.jpg", std::string("\xFF\xD8\xFF\xC0\0\x11\x08\x04\0\x04\0", 11));
  testkit::write_file(s.dir / "Icon.icns", "icns");
  for (const auto& c : cases) {
    // The product is made anew for each case and saved under the same id, so the first case has no
    // icon and no later case inherits the one before.
    auto p = shiptest::demo(s.dir.path());
    if (c.file) p.icon = s.dir / *c.file;
    ASSERT_TRUE(ctx->store.save_product(p));
    // Empty for the case without an icon, whose expected answer holds no "@" to replace.
    const std::string path = c.file ? (s.dir / *c.file).string() : "";
    EXPECT_EQ(text_of(s.call("icon_source", id)), with_path(c.source, path));
    // Just the start is compared, since what follows depends on the picture's bytes.
    EXPECT_TRUE(text_of(s.call("product_icon", id)).starts_with(c.shown)) << path;
  }
  EXPECT_EQ(text_of(s.call("icon_source", R"({"productId":"gone"})")), "not found: product gone");
}

// A real square picture of `side` pixels, one colour: the icon jobs draw from it.
void write_icon(const fs::path& path, uint32_t side) {
  namespace raster = pl::package::raster;
  auto p = raster::Picture::blank(side, side);
  // Both stops of the gradient have the same colour, which makes the fill flat over the whole
  // square.
  raster::Canvas(*p).fill({0, 0, double(side), double(side)},
                          raster::Linear{{0, 0}, {1, 0}, {{0, {20, 120, 200, 255}}, {1, {20, 120, 200, 255}}}});
  testkit::write_file(path, *raster::encode_png(*p));
}

// The 16 files an icon-set job made: every PNG of the size its name says, and an .icns `file` knows.
void expect_icon_set(const json::Value* files) {
  // A failed ASSERT leaves this helper and not the test that called it. This one also covers a job
  // whose data has no "files", where the pointer is null.
  ASSERT_TRUE(files && files->as_array());
  ASSERT_EQ(files->as_array()->size(), 16u);
  for (const auto& f : *files->as_array()) {
    const fs::path path = *f.as_string();
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    if (path.extension() == ".icns") {
      // With -b the program prints its description without the file name, so the answer can be
      // compared from its start.
      EXPECT_TRUE(testkit::run_program("/usr/bin/file", {"-b", path.string()}).out.starts_with("Mac OS X icon")) << path;
      continue;
    }
    auto size = pl::package::icons::image_size(path);
    ASSERT_TRUE(size) << path;
    const std::string name = path.filename().string();
    // The endings keep their dash, so a name ending in 116.png is not taken for the 16 px icon. A
    // file that matches none of them has just to be a readable picture.
    for (const auto& [end, side] : std::vector<std::pair<std::string, uint32_t>>{
             {"-16.png", 16}, {"-32.png", 32}, {"-48.png", 48}, {"-128.png", 128}, {"-512.png", 512}, {"-1024.png", 1024},
             {"apple-touch-icon.png", 180}})
      if (name.ends_with(end)) EXPECT_EQ(size->width, side) << path;
    // For these files the folder gives the size, not the file name, so the table above cannot
    // cover them.
    if (path.parent_path().filename() == "mipmap-xxxhdpi") EXPECT_EQ(size->width, 192u) << path;
  }
}

// Runs the refusals first, while the product has no icon and no job exists, then both ways of
// naming a source, then the store command. The later steps rely on the product as the earlier ones
// left it.
TEST(ShipImages, AnIconSetJobStartsOnlyFromAFitSource) {
  desktoptest::Started s;
  const auto& ctx = s.app->core().ctx();
  ASSERT_TRUE(ctx->store.save_product(shiptest::demo(s.dir / "demo")));
  write_png(s.dir / "small.png", 512, 512);
  write_icon(s.dir / "Icon.png", 1024);
  // The first asks for the product's own icon when it has none, the second names a file that is
  // too small.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"productId":"demo","source":null})", "Choose a square PNG of at least 1024 px; this product has no icon yet."},
      {R"({"productId":"demo","source":")" + (s.dir / "small.png").string() + R"("})",
       fmt::format("The icon must be at least 1024 by 1024 px; {} is 512 by 512 px.", (s.dir / "small.png").string())},
  };
  for (const auto& [args, sentence] : refused) EXPECT_EQ(text_of(s.call("make_icon_set", args)), sentence);
  // A refused request must not leave a job behind, not even a failed one.
  EXPECT_TRUE(ctx->jobs->list(std::nullopt, 10).empty());

  // A given source while the product has none, then the product's own icon.
  // The icons are drawn in process: no picture tool on the PATH is needed.
  testkit::ScopedEnv no_tools({{"PATH", (s.dir / "no-tools").string()}, {"PORTLARK_NO_SHELL_PATH", "1"}});
  write_icon(s.dir / "own.png", 2048);
  // Prepared here but not saved yet: the first request below has to meet a product without an
  // icon.
  auto p = shiptest::demo(s.dir / "demo");
  p.icon = s.dir / "own.png";
  const std::pair<std::string, fs::path> asked[] = {
      {R"({"productId":"demo","source":")" + (s.dir / "Icon.png").string() + R"("})", s.dir / "Icon.png"},
      {R"({"productId":"demo"})", s.dir / "own.png"},
  };
  // The order matters. The first request names its source; the second names none and falls back on
  // the icon saved at the end of the first pass.
  for (const auto& [args, source] : asked) {
    auto started = s.call("make_icon_set", args);
    ASSERT_TRUE(started.ok) << text_of(started);
    EXPECT_EQ(str(started.value, "title"), "Make icons for Demo");
    EXPECT_EQ(str(started.value, "kind"), "other");
    EXPECT_EQ(str(started.value, "product_id"), "demo");
    const std::string job = str(started.value, "id");
    // The job runs in the background. Waiting for any final state, not just success, lets a failed
    // job end the wait at once and show its error below.
    ASSERT_TRUE(testkit::wait_until([&] {
      auto r = ctx->jobs->get(job);
      // A record that cannot be read counts as not finished yet, so the wait asks again.
      return r && pl::jobs::is_final(r->state);
    }));
    auto log = ctx->jobs->log(job, 10);
    ASSERT_FALSE(log.empty());
    // The first log line tells which source was taken. The finished files could not, since both
    // pictures have the same colour.
    EXPECT_EQ(log.front().text, "Making icons from " + source.string());
    const auto done = ctx->jobs->get(job);
    ASSERT_EQ(done->state, pl::jobs::JobState::succeeded) << done->error.value_or("");
    expect_icon_set(done->data.find("files"));
    // Gives the product its icon for the second pass; saving it again after that pass changes
    // nothing.
    ASSERT_TRUE(ctx->store.save_product(p));
  }

  // The assets tab's command makes the same set into the product's assets folder.
  auto stored = s.call("make_store_icons", R"({"productId":"demo","source":")" + (s.dir / "Icon.png").string() + R"("})");
  ASSERT_TRUE(stored.ok) << text_of(stored);
  const std::string job = str(stored.value, "id");
  ASSERT_TRUE(testkit::wait_until([&] {
    auto r = ctx->jobs->get(job);
    return r && pl::jobs::is_final(r->state);
  }));
  const auto done = ctx->jobs->get(job);
  ASSERT_EQ(done->state, pl::jobs::JobState::succeeded) << done->error.value_or("");
  // The folder is read from the job's data, so the checks below follow wherever the job put the
  // files.
  const fs::path icons = str(done->data, "dir");
  EXPECT_EQ(*done->summary, "16 icon files in " + icons.string());
  EXPECT_TRUE(fs::exists(icons / "macos/AppIcon.iconset/icon_16x16.png"));
  // The path can be used as it stands because the job has already reached its final state.
  EXPECT_TRUE(testkit::run_program("/usr/bin/file", {"-b", (icons / "macos/AppIcon.icns").string()})
                  .out.starts_with("Mac OS X icon"));
}

// Goes from the templates to previews of unsaved layouts, then to saving. The previews take a
// whole layout and no product, which is why the product is saved only after them.
TEST(ShipImages, DiskImageLayoutsArePreviewedAndStored) {
  desktoptest::Started s;
  auto templates = s.call("dmg_templates");
  ASSERT_TRUE(templates.value.as_array());
  ASSERT_EQ(templates.value.as_array()->size(), 5u);
  for (const auto& row : *templates.value.as_array()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : *row.as_object()) keys.push_back(key);
    // Comparing the list of keys checks their order as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "layout", "preview"}));
    EXPECT_TRUE(str(row, "preview").starts_with("data:image/png;base64,iVBORw0KGgo")) << str(row, "id");
  }

  testkit::write_file(s.dir / "exact.png", "");
  // 12 MB counts as 12 x 1024 x 1024 = 12,582,912 bytes. Resizing an empty file reaches that size
  // with zeros, and the file one byte larger shows that the limit itself is still allowed.
  fs::resize_file(s.dir / "exact.png", 12'582'912);
  testkit::write_file(s.dir / "over.png", "");
  fs::resize_file(s.dir / "over.png", 12'582'913);
  // A folder with a picture's name has to be answered like a file that is not there.
  fs::create_directories(s.dir / "folder.png");
  auto image = [&](const std::string& name) { return R"({"kind":"image","value":")" + (s.dir / name).string() + R"("})"; };
  struct Case {
    std::string background;
    bool ok;
    std::string start;  // of the answer's text
  };
  const Case cases[] = {
      {R"({"kind":"none"})", true, "null"},
      {R"({"kind":"color","value":"#fff"})", true, "null"},
      {R"({"kind":"template","value":"clean-light"})", true, "data:image/png;base64,iVBORw0KGgo"},
      {image("exact.png"), true, "data:image/png;base64,AAAA"},
      {image("over.png"), false, "Use a PNG, JPEG or TIFF picture under 12 MB for the background."},
      {image("missing.png"), false, "The picture " + (s.dir / "missing.png").string() + " is missing."},
      {image("folder.png"), false, "The picture " + (s.dir / "folder.png").string() + " is missing."},
  };
  for (const auto& c : cases) {
    auto a = s.call("dmg_preview", R"({"layout":)" + layout("[660,400]", c.background) + "}");
    EXPECT_EQ(a.ok, c.ok) << c.background;
    const std::string got = text_of(a);
    // An accepted case compares as many characters as the table gives, 4 for "null". A refused one
    // compares the whole sentence, so nothing may follow it.
    EXPECT_EQ(got.substr(0, c.ok ? c.start.size() : std::string::npos), c.start) << c.background;
  }

  ASSERT_TRUE(s.app->core().ctx()->store.save_product(shiptest::demo(s.dir.path())));
  const std::string id = R"({"productId":"demo"})";
  // The layout of a product that has saved none. It is kept to show that the refused save below
  // leaves it as it was.
  const std::string fresh = text_of(s.call("get_dmg_layout", id));
  EXPECT_EQ(str(*json::parse_value(fresh), "volume_name"), "Demo");
  const std::string none = R"({"kind":"none"})";
  // The width of 300 is under the least width of 320 while the height of 400 is in range, so one
  // side is enough to refuse.
  auto refused = s.call("save_dmg_layout", R"({"productId":"demo","layout":)" + layout("[300,400]", none) + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(text_of(refused), "window size 300x400 is outside 320x200 to 3000x2000");
  EXPECT_EQ(text_of(s.call("get_dmg_layout", id)), fresh);
  // The smallest and the largest window, both of which are still allowed.
  for (const char* window : {"[320,200]", "[3000,2000]"}) {
    const std::string given = layout(window, none);
    auto saved = s.call("save_dmg_layout", R"({"productId":"demo","layout":)" + given + "}");
    EXPECT_EQ(text_of(saved), json::to_compact(*json::parse_value(given)));
    // Read back by a second command, so the layout has to be stored and not merely echoed.
    EXPECT_EQ(text_of(s.call("get_dmg_layout", id)), text_of(saved));
  }
  EXPECT_EQ(text_of(s.call("get_dmg_layout", R"({"productId":"gone"})")), "not found: product gone");
}

// The same command is asked before and after a fake security program exists. The fake gives
// overlapping listings, and the answer has to join them without repeats.
TEST(ShipImages, SigningIdentitiesMergeTheInstallerListing) {
  Home h;
  // Off a Mac no install brings security, and the answer says so.
  EXPECT_EQ(h.failure("signing_identities", "{}"),
            pl::not_installed("security", pl::model::only_on_macos("security").value_or("")).display());
  // The delimiter x is needed because the text itself holds a bracket followed by a quote, which
  // would end a plain raw string.
  const std::string app = R"x(  1) 0123456789ABCDEF0123456789ABCDEF01234567 "Developer ID Application: Example (AB12CD34EF)")x";
  // Stands in both listings and is expected once in the answer.
  const std::string both = R"x(  2) 1111111111111111111111111111111111111111 "Developer ID Installer: Example (AB12CD34EF)")x";
  const std::string only = R"x(  1) 89ABCDEF0123456789ABCDEF0123456789ABCDEF "3rd Party Mac Developer Installer: Example (AB12CD34EF)")x";
  // Comes in the second listing alone and is no installer identity, so it must not reach the
  // answer.
  const std::string dev = R"x(  3) 2222222222222222222222222222222222222222 "Apple Development: Someone (ZZ99ZZ99ZZ)")x";
  // The fake picks its listing by its arguments. The closing count in the first listing is a line
  // that the reading has to pass over.
  h.bin.add("security", "if [ \"$*\" = 'find-identity -v -p codesigning' ]; then printf '%s\\n' '" + app + "' '" + both +
                            "' '     2 valid identities found'; else printf '%s\\n' '" + only + "' '" + both + "' '" + dev +
                            "'; fi");
  std::vector<std::string> names;
  const auto listed = h.ok("signing_identities", "{}");
  for (const auto& row : *listed.as_array()) names.push_back(str(row, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"Developer ID Application: Example (AB12CD34EF)",
                                             "Developer ID Installer: Example (AB12CD34EF)",
                                             "3rd Party Mac Developer Installer: Example (AB12CD34EF)"}));
  // Exactly two runs, the codesigning listing first. The refusal at the start came before the fake
  // was added, so it left no call here.
  EXPECT_EQ(h.bin.calls("security"), (std::vector<std::vector<std::string>>{{"find-identity", "-v", "-p", "codesigning"},
                                                                          {"find-identity", "-v"}}));
}

}  // namespace
