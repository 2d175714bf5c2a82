// The app-family commands through the one-call verb: a product's assets and
// store icons, the sibling apps, the site audit, the shared manifest and
// registry, the guide and the removal survey, all under a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "driver.hpp"
#include "pl/model/host.hpp"
#include "ship_home.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using shiptest::write_png;

struct Eco : shiptest::Home {
  testkit::Env extra;

  Eco() {
    // No desktop entries of this machine leak in.
    extra["XDG_DATA_DIRS"] = (dir / "system-share").string();
    extra["-XDG_DATA_HOME"] = "";
    extra["-TOVIKLABS_HOME"] = "";
    extra["-SHOWLARK_LIBRARY"] = "";
  }
  testkit::RunResult run(const std::string& cmd, const std::string& args) const {
    auto e = env();
    for (const auto& [k, v] : extra) e[k] = v;
    return desktoptest::run_driver({"call", cmd, args}, e);
  }
  std::string answer(const std::string& cmd, const std::string& args) const {
    auto r = run(cmd, args);
    EXPECT_EQ(r.status, 0) << cmd << " " << args << "\n" << r.err;
    if (r.out.ends_with('\n')) r.out.pop_back();
    return r.out;
  }
  std::string refusal(const std::string& cmd, const std::string& args) const {
    auto r = run(cmd, args);
    EXPECT_EQ(r.status, 1) << cmd << " " << args << "\n" << r.out;
    if (r.err.ends_with('\n')) r.err.pop_back();
    return r.err;
  }
  fs::path home() const { return dir.path(); }
  fs::path assets() const { return store() / "products" / "demo" / "assets"; }
};

// The first bytes of a baseline JPEG of the size, up to its frame header.
void write_jpeg(const fs::path& path, uint16_t width, uint16_t height) {
  std::string bytes("\xff\xd8\xff\xc0\x00\x11\x08", 7);
  for (uint16_t v : {height, width}) bytes += {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
  testkit::write_file(path, bytes + std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10));
}

std::string asset(const fs::path& path, std::string_view group, std::string_view kind, uint64_t size,
                  std::string_view picture = "null,\"height\":null") {
  return fmt::format(R"({{"path":"{}","name":"{}","group":"{}","kind":"{}","size":{},"width":{}}})", path.string(),
                     path.filename().string(), group, kind, size, picture);
}

TEST(EcoAssets, TheAssetsFolderIsListedByGroupThenNameWithPictureSizes) {
  Eco h;
  h.product();
  EXPECT_EQ(h.answer("list_assets", R"({"productId":"demo"})"),
            fmt::format(R"({{"dir":"{}","files":[]}})", h.assets().string()));

  const fs::path a = h.assets();
  write_png(a / "icons/web/a.png", 16, 8);
  write_png(a / "b.PNG", 4, 2);
  testkit::write_file(a / "film.MP4", "mp4");
  testkit::write_file(a / "app.icns", "icns");
  testkit::write_file(a / "NOTES", "n");
  testkit::write_file(a / "broken.png", "not a picture");
  write_jpeg(a / "shots/photo.jpeg", 20, 10);
  testkit::write_file(a / "Icons/clip.mov", "mov");
  testkit::write_file(a / "1/2/3/4/deep.gif", "gif");
  testkit::write_file(a / "1/2/3/4/5/deeper.gif", "gif");
  testkit::write_file(a / ".DS_Store", "x");
  testkit::write_file(a / ".cache/hidden.png", "x");
  testkit::write_file(a / "icons/App.iconset/icon_16x16.png", "x");
  const std::string files = fmt::format(
      "{},{},{},{},{},{},{},{},{}", asset(a / "NOTES", "", "other", 1), asset(a / "app.icns", "", "icon", 4),
      asset(a / "b.PNG", "", "image", 29, R"(4,"height":2)"), asset(a / "broken.png", "", "image", 13),
      asset(a / "film.MP4", "", "video", 3), asset(a / "1/2/3/4/deep.gif", "1/2/3/4", "image", 3),
      asset(a / "Icons/clip.mov", "Icons", "video", 3), asset(a / "icons/web/a.png", "icons/web", "image", 29,
                                                               R"(16,"height":8)"),
      asset(a / "shots/photo.jpeg", "shots", "image", 21, R"(20,"height":10)"));
  EXPECT_EQ(h.answer("list_assets", R"({"productId":"demo"})"),
            fmt::format(R"({{"dir":"{}","files":[{}]}})", a.string(), files));

  testkit::write_file(a / "bad\xff.png", "x");
  EXPECT_EQ(h.refusal("list_assets", R"({"productId":"demo"})"), "path contains invalid UTF-8 characters");
  EXPECT_EQ(h.refusal("list_assets", R"({"productId":"gone"})"), "not found: product gone");
}

TEST(EcoAssets, StoreIconsNeedALargeSquarePngFile) {
  Eco h;
  h.product();
  const fs::path d = h.dir / "pics";
  write_png(d / "small.png", 512, 512);
  write_png(d / "oblong.png", 1024, 1000);
  write_png(d / "big.png", 1024, 1024);
  struct Case {
    std::string source, refusal;
  };
  const Case cases[] = {
      {"  " + (d / "missing.png").string() + "  ", (d / "missing.png").string() + " is not a file."},
      {d.string(), d.string() + " is not a file."},
      {(d / "small.png").string(),
       fmt::format("The icon must be at least 1024 by 1024 px; {} is 512 by 512 px.", (d / "small.png").string())},
      {(d / "oblong.png").string(),
       fmt::format("The icon must be square; {} is 1024 by 1000 px.", (d / "oblong.png").string())},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.refusal("make_store_icons", fmt::format(R"({{"productId":"demo","source":"{}"}})", c.source)),
              c.refusal);
  EXPECT_EQ(h.refusal("make_store_icons", fmt::format(R"({{"productId":"gone","source":"{}"}})",
                                                      (d / "big.png").string())),
            "not found: product gone");
  auto record = pl::json::parse_value(h.answer(
      "make_store_icons", fmt::format(R"({{"productId":"demo","source":" {}"}})", (d / "big.png").string())));
  ASSERT_TRUE(record);
  EXPECT_EQ(shiptest::str(*record, "title"), "Make icons for Demo");
  EXPECT_EQ(shiptest::str(*record, "kind"), "other");
}

TEST(EcoAssets, StoreImagesAreCheckedAsLines) {
  Eco h;
  write_png(h.dir / "shot.png", 10, 10);
  auto lines = pl::json::parse_value(h.answer(
      "check_store_images", fmt::format(R"({{"paths":["{}"],"store":"mac-app-store"}})", (h.dir / "shot.png").string())));
  ASSERT_TRUE(lines && lines->as_array());
  EXPECT_FALSE(lines->as_array()->empty());
  EXPECT_NE(h.answer("check_store_images", R"({"paths":[],"store":"moon"})").find("store.unknown"), std::string::npos);
}

TEST(EcoSiblings, SiblingsOpenThroughTheirDesktopEntries) {
  Eco h;
  h.bin.add("gtk-launch");
  EXPECT_EQ(h.refusal("open_sibling", R"({"app":"Ramplark"})"), "Unknown app.");
  EXPECT_EQ(h.refusal("open_sibling", R"({"app":"ramplark"})"), "Unable to find application named 'Ramplark'");
  testkit::write_file(h.dir / "system-share/applications/showlark.desktop", "[Desktop Entry]\n");
  EXPECT_EQ(h.answer("open_sibling", R"({"app":"showlark"})"), "null");
  EXPECT_EQ(h.bin.calls("gtk-launch"), (std::vector<std::vector<std::string>>{{"showlark"}}));
}

TEST(EcoSiblings, AuditsAreImportedAndJudged) {
  Eco h;
  h.product();
  EXPECT_EQ(h.answer("ramplark_summary", R"({"productId":"demo"})"), "null");
  const fs::path one = h.dir / "one.json", two = h.dir / "two.json", bad = h.dir / "bad.json";
  testkit::write_file(one, R"({"findings":[{"title":"A","severity":"critical"}]})");
  testkit::write_file(two, R"({"findings":[{"title":"A","severity":"critical"},{"title":"B","severity":"critical"}]})");
  testkit::write_file(bad, "not json");
  auto reason = [&](const fs::path& file) {
    auto v = pl::json::parse_value(h.answer("ramplark_import", fmt::format(R"({{"productId":"demo","path":"{}"}})",
                                                                            file.string())));
    EXPECT_TRUE(v && v->find("ready") && v->find("ready")->as_bool() == std::optional<bool>(false));
    return v ? shiptest::str(*v, "reason") : "";
  };
  EXPECT_EQ(reason(one), "Not ready: 1 critical finding in the Ramplark report.");
  EXPECT_EQ(reason(two), "Not ready: 2 critical findings in the Ramplark report.");
  const std::string stored = h.answer("ramplark_summary", R"({"productId":"demo"})");
  EXPECT_FALSE(h.refusal("ramplark_import", fmt::format(R"({{"productId":"demo","path":"{}"}})", bad.string())).empty());
  EXPECT_EQ(h.answer("ramplark_summary", R"({"productId":"demo"})"), stored);
  EXPECT_EQ(h.refusal("ramplark_import", fmt::format(R"({{"productId":"gone","path":"{}"}})", one.string())),
            "not found: product gone");
}

TEST(EcoSiblings, TheManifestIsMergedAndTheProductRegistered) {
  Eco h;
  h.product(R"("version":"1.2.0","bundle_id":"com.example.demo","summary":"Ours",)");
  testkit::write_file(h.root() / ".toviklabs/product.json", R"({"name":"Old","summary":"Theirs","apps":["showlark"],"x":1})");
  const std::string written =
      R"({"name":"Demo","version":"1.2.0","bundle_id":"com.example.demo","summary":"Theirs","icon":null,)"
      R"("ramplark_report":null,"showlark_project":null,"apps":["showlark","portlark"]})";
  EXPECT_EQ(h.answer("write_tovik_manifest", R"({"productId":"demo"})"), written);
  EXPECT_EQ(h.answer("write_tovik_manifest", R"({"productId":"demo"})"), written);
  EXPECT_NE(testkit::read_file(h.root() / ".toviklabs/product.json").find(R"("x": 1)"), std::string::npos);
  auto registry = pl::json::parse_value(h.answer("ecosystem_registry", "{}"));
  ASSERT_TRUE(registry && registry->as_array());
  ASSERT_EQ(registry->as_array()->size(), 1u);
  EXPECT_EQ(shiptest::str((*registry->as_array())[0], "name"), "Demo");
  EXPECT_EQ(shiptest::str((*registry->as_array())[0], "root"), h.root().string());

  const fs::path file = h.home() / ".local/share/tovik-labs/registry.json";
  testkit::write_file(file, "{broken");
  const std::string refused = h.refusal("write_tovik_manifest", R"({"productId":"demo"})");
  EXPECT_TRUE(refused.starts_with(file.string() + " is not valid JSON (")) << refused;
  EXPECT_TRUE(refused.ends_with("; Portlark leaves it as it is. Fix or move it, then try again.")) << refused;
  EXPECT_EQ(testkit::read_file(file), "{broken");
  EXPECT_EQ(h.answer("ecosystem_registry", "{}"), "[]");
}

TEST(EcoSiblings, DemoFilmsAreFoundAndImportedIntoTheAssets) {
  Eco h;
  h.product();
  const fs::path project = h.home() / pl::model::videos_folder() / "Showlark/Launch";
  testkit::write_file(project / "demo.mp4", "film");
  write_png(project / "stills/one.png", 4, 4);
  fs::create_directories(h.home() / pl::model::videos_folder() / "Showlark/Empty");
  EXPECT_EQ(h.answer("showlark_projects", "{}"),
            fmt::format(R"([{{"dir":"{}","title":"Launch","created":null,"video":"{}","stills":["{}"],"social":[]}}])",
                        project.string(), (project / "demo.mp4").string(), (project / "stills/one.png").string()));
  const fs::path into = h.assets() / "showlark/Launch";
  EXPECT_EQ(h.answer("showlark_import", fmt::format(R"({{"productId":"demo","dir":"{}"}})", project.string())),
            fmt::format(R"(["{}","{}"])", (into / "demo.mp4").string(), (into / "stills/one.png").string()));
  EXPECT_NE(h.answer("list_assets", R"({"productId":"demo"})").find(R"("group":"showlark/Launch","kind":"video")"),
            std::string::npos);
  const fs::path empty = h.home() / pl::model::videos_folder() / "Showlark/Empty";
  EXPECT_EQ(h.refusal("showlark_import", fmt::format(R"({{"productId":"demo","dir":"{}"}})", empty.string())),
            empty.string() + " has no demo.mp4, stills or social images to import.");
  EXPECT_FALSE(fs::exists(h.assets() / "showlark/Empty"));
}

TEST(EcoGuide, TheGuideIsCreatedOnceSteppedAndNeverWrittenOverWhenDamaged) {
  Eco h;
  const fs::path guide = h.home() / ".local/share/tovik-build/guide.json";
  const std::string fresh =
      R"({"state":"active","agent":"todo","audit":"todo","demo":"todo","package":"todo","exists":true,)"
      R"("damaged":false,"newer":false,"agents":[],"ramplark":false,"showlark":true})";
  fs::create_directories(h.home() / "Applications/Showlark.app");
  EXPECT_EQ(h.answer("guide_open", R"({"welcomed":false})"), fresh);
  EXPECT_EQ(h.answer("guide_open", R"({"welcomed":true})"), fresh);
  const std::string before = testkit::read_file(guide);
  for (const char* args : {R"({"step":"agent"})", R"({"step":"demo","value":"maybe"})", R"({"state":"paused"})",
                           R"({"step":"later","value":"done"})"})
    EXPECT_EQ(h.answer("guide_update", args), fresh) << args;
  EXPECT_EQ(testkit::read_file(guide), before);
  auto demo = h.answer("guide_update", R"({"step":"demo","value":"done","state":"done"})");
  EXPECT_NE(demo.find(R"("state":"done","agent":"todo","audit":"todo","demo":"done")"), std::string::npos) << demo;
  EXPECT_NE(h.answer("guide_reopen", "{}").find(R"("state":"active","agent":"todo","audit":"todo","demo":"todo")"),
            std::string::npos);

  testkit::write_file(guide, "{not json");
  auto damaged = h.answer("guide_update", R"({"state":"active"})");
  EXPECT_NE(damaged.find(R"("state":"skipped")"), std::string::npos) << damaged;
  EXPECT_NE(damaged.find(R"("exists":true,"damaged":true)"), std::string::npos) << damaged;
  EXPECT_EQ(testkit::read_file(guide), "{not json");
}

TEST(EcoGuide, ANewGuideIsSkippedForSomeoneWithProducts) {
  Eco h;
  h.product();
  EXPECT_NE(h.answer("guide_open", R"({"welcomed":false})").find(R"("state":"skipped")"), std::string::npos);
}

TEST(EcoData, TheSurveyAndItsRemovals) {
  Eco h;
  h.product();
  testkit::FakeTools tools{h.home()};
  tools.fake("tovik-connect", R"({"rules":[{"stdout":"{\"agents\":[],\"wrongPlace\":false}","exit":0}]})");
  h.extra["PORTLARK_CONNECT"] = (tools.bin_dir() / "tovik-connect").string();
  h.extra["PL_FAKE_DIR"] = tools.dir().string();
  // The products stay, and the answer says where.
  const std::string empty =
      R"({"agents":[],"model_files":[],"model_bytes":0,"model_busy":false,"keys":[],"jobs":0,"running":0,)"
      R"("seal_key":false,"products":1,"library":")";
  EXPECT_TRUE(h.answer("portlark_data", "{}").starts_with(empty)) << h.answer("portlark_data", "{}");
  for (const char* part : {"agents", "model", "keys", "history"})
    EXPECT_TRUE(h.answer("remove_portlark_data", fmt::format(R"({{"part":"{}"}})", part)).starts_with(empty)) << part;
  EXPECT_TRUE(h.refusal("remove_portlark_data", R"({"part":"everything"})")
                  .starts_with("invalid args `part` for command `remove_portlark_data`"));
  EXPECT_EQ(h.answer("sample_copy_to_remove", R"({"productId":"demo"})"), "null");
  EXPECT_EQ(h.refusal("sample_copy_to_remove", R"({"productId":"gone"})"), "not found: product gone");

  // Two connected agents, the first refusing: both are tried, the first's words answer.
  const std::string rows =
      R"({\"agents\":[{\"id\":\"cursor\",\"name\":\"Cursor\",\"installed\":true,\"way\":\"mcp\",\"connected\":true},)"
      R"({\"id\":\"zed\",\"name\":\"Zed\",\"installed\":true,\"way\":\"mcp\",\"connected\":true}],\"wrongPlace\":false})";
  const std::string refused =
      R"({\"results\":[{\"id\":\"cursor\",\"name\":\"Cursor\",\"result\":\"failed\",\"message\":\"Locked.\",\"kept\":[],\"files\":[]}],\"wrongPlace\":false})";
  tools.fake("tovik-connect",
             fmt::format(R"({{"rules":[{{"when":{{"prefix":["disconnect","--agent","cursor"]}},"stdout":"{}","exit":0}},)"
                         R"({{"when":{{"prefix":["disconnect"]}},"stdout":"{{\"results\":[],\"wrongPlace\":false}}","exit":0}},)"
                         R"({{"stdout":"{}","exit":0}}]}})",
                         refused, rows));
  EXPECT_NE(h.refusal("remove_portlark_data", R"({"part":"agents"})").find("Locked."), std::string::npos);
  std::vector<std::vector<std::string>> disconnects;
  for (const auto& c : tools.calls("tovik-connect"))
    if (c.argv.front() == "disconnect") disconnects.push_back(c.argv);
  EXPECT_EQ(disconnects, (std::vector<std::vector<std::string>>{{"disconnect", "--agent", "cursor"},
                                                                {"disconnect", "--agent", "zed"}}));
}

}  // namespace
