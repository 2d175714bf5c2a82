// Pictures as data URLs and the add-a-product request, in process.
#include "pl/desktop/ship.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "pl/desktop/commands.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using pl::desktop::ImportRequest;
using pl::desktop::picture_data_url;

TEST(Pictures, DataUrlsByExtensionAndSize) {
  testkit::TempDir t;
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(pl::desktop::png_url_with("image/png", abc), "data:image/png;base64,YWJj");

  struct Case {
    std::string name;
    uintmax_t size;
    std::optional<std::string> prefix;  // none: no data URL
  };
  const std::vector<Case> cases = {
      {"Icon.PNG", 1, "data:image/png;base64,AA=="},
      {"a.JpEg", 2, "data:image/jpeg;base64,AAA="},
      {"a.jpg", 3, "data:image/jpeg;base64,AAAA"},
      {"a.GIF", 1, "data:image/gif;base64,"},
      {"a.tif", 1, "data:image/tiff;base64,"},
      {"a.Tiff", 1, "data:image/tiff;base64,"},
      {"exact.png", pl::desktop::kMostPictureBytes, "data:image/png;base64,AAAA"},
      {"over.png", pl::desktop::kMostPictureBytes + 1, std::nullopt},
      {"a.icns", 1, std::nullopt},
      {"a.webp", 1, std::nullopt},
      {"png", 1, std::nullopt},
      {"a.", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    testkit::write_file(t / c.name, "");
    fs::resize_file(t / c.name, c.size);
    auto url = picture_data_url(t / c.name);
    ASSERT_EQ(url.has_value(), c.prefix.has_value()) << c.name;
    if (url) EXPECT_TRUE(url->starts_with(*c.prefix)) << c.name;
  }
  EXPECT_EQ(picture_data_url(t / "exact.png")->size(), 22 + pl::desktop::kMostPictureBytes / 3 * 4);

  fs::create_directories(t / "folder.png");
  fs::create_symlink(t / "Icon.PNG", t / "link.png");
  fs::create_symlink(t / "folder.png", t / "to-folder.png");
  EXPECT_FALSE(picture_data_url(t / "folder.png"));
  EXPECT_FALSE(picture_data_url(t / "to-folder.png"));
  EXPECT_FALSE(picture_data_url(t / "gone.png"));
  EXPECT_EQ(picture_data_url(t / "link.png"), "data:image/png;base64,AA==");
}

TEST(ImportRequests, ReadAsTheirKindSaysOrRefused) {
  testkit::TempDir t;
  fs::create_directories(t / "acme");
  const auto* entry = pl::desktop::find_command("import_product");
  ASSERT_NE(entry, nullptr);
  auto read = [&](const std::string& input) {
    auto args = pl::json::parse_value(R"({"input":)" + input + "}");
    if (!args) return std::string("parse: ") + args.error().display();
    auto decoded = pl::desktop::decode_args(*entry, *args);
    if (!decoded) return decoded.error();
    auto into = std::any_cast<const ImportRequest&>(decoded->at(0)).into_input();
    if (!into) return into.error().display();
    return pl::json::to_compact(pl::json::to_value(*into));
  };
  const std::string acme = (t / "acme").string();
  struct Case {
    std::string input;
    std::string want;  // the input's JSON or the refusal, up to its length
  };
  const std::vector<Case> cases = {
      {R"({"kind":"folder","path":"~/x","url":"ignored"})", R"({"kind":"local","path":"~/x"})"},
      {R"({"kind":"artifact","path":"rel/App.dmg"})", R"({"kind":"artifact","path":"rel/App.dmg"})"},
      {R"({"kind":"github","url":" acme/tool ","branch":"  "})", R"({"kind":"git_hub","url":"https://github.com/acme/tool","branch":null})"},
      {R"({"kind":"github","url":"acme/tool","branch":null})", R"({"kind":"git_hub","url":"https://github.com/acme/tool","branch":null})"},
      {R"({"kind":"github","url":"acme/tool","branch":" dev "})", R"({"kind":"git_hub","url":"https://github.com/acme/tool","branch":"dev"})"},
      {R"({"kind":"github","url":" )" + acme + R"( "})",
       acme + " is a folder or file on " + std::string(pl::model::this_computer()) +
           ", not a repository. Use the Folder way for it, or give a repository link: a folder (~/Projects/app), "},
      {R"({"kind":"disk","path":"a"})", "invalid args `input` for command `import_product`: unknown variant `disk`"},
      {R"({"path":"a"})", "invalid args `input` for command `import_product`: missing field `kind`"},
      {R"({"kind":"github"})", "invalid args `input` for command `import_product`: missing field `url`"},
      {R"({"kind":"artifact","path":3})", "invalid args `input` for command `import_product`: invalid type"},
  };
  for (const auto& c : cases) {
    const std::string got = read(c.input);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.input << "\n" << got;
  }
  EXPECT_TRUE(read(R"({"kind":"github","url":")" + acme + R"("})").ends_with(".git).")) << read(R"({"kind":"github","url":")" + acme + R"("})");
}

}  // namespace
