// The asset scheme: which files the page may load, and byte ranges.
#include <gtest/gtest.h>

#include "pl/desktop/asset.hpp"
#include "pl/model/host.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace asset = pl::desktop::asset;

TEST(Asset, RangesParseClipOrAreIgnored) {
  using R = asset::Range;
  struct Case {
    std::string header;
    std::optional<std::vector<R>> ranges;
  };
  const Case cases[] = {
      {"bytes=0-9", std::vector<R>{{0, 9}}},
      {"bytes=90-", std::vector<R>{{90, 99}}},
      {"bytes=-10", std::vector<R>{{90, 99}}},
      {"bytes=-500", std::vector<R>{{0, 99}}},
      {"bytes=95-200", std::vector<R>{{95, 99}}},
      {"bytes=0-1, 5-6", std::vector<R>{{0, 1}, {5, 6}}},
      {"bytes=100-", std::vector<R>{}},   // nothing left to give: 416
      {"bytes=5-2", std::nullopt},        // malformed: ignored
      {"bytes=x", std::nullopt},
      {"bytes=1-2,", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset::parse_ranges(c.header, 100), c.ranges) << c.header;
}

struct Home {
  testkit::TempDir dir;
  fs::path home() const { return dir / "home"; }
  fs::path film() const { return home() / pl::model::videos_folder() / "Showlark/x/still.png"; }
  Home() {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    testkit::write_file(film(), bytes);
    testkit::write_file(home() / "Pictures/still.png", bytes);
    testkit::write_file(home() / ".ssh/id", "secret");
    testkit::write_file(home() / "Library/Application Support/Tovik Labs/Portlark/products/p/icon.png", "png");
    fs::create_directory_symlink(home() / ".ssh", home() / pl::model::videos_folder() / "Showlark/keys");
    fs::create_directory_symlink(home() / pl::model::videos_folder() / "Showlark/x", home() / "Pictures/inside");
  }
};

TEST(Asset, OnlyFilesInsideTheScopesByTheirRealPath) {
  Home h;
  struct Case {
    std::string path;
    int status;
  };
  const std::string H = h.home().string();
  const std::string V = "/" + std::string(pl::model::videos_folder());
  const Case cases[] = {
      {H + V + "/Showlark/x/still.png", 200},
      {H + "/Library/Application Support/Tovik Labs/Portlark/products/p/icon.png", 200},
      {H + "/Pictures/still.png", 403},
      {H + V + "/Showlark/../.ssh/id", 403},
      {H + V + "/Showlark/keys/id", 403},          // a link out of the scope
      {H + "/Pictures/inside/still.png", 200},        // a link into it: judged by the real path
      {H + V + "/Showlark/x/none.png", 404},
      {H + V + "/Showlark/x", 404},                // a folder
      {H + V + "/Showlark", 403},                  // the scope itself
      {H + V + "/Reel Crate/none.mov", 404},
      {V.substr(1) + "/Showlark/x/still.png", 403},
      {"/etc/passwd", 403},
  };
  for (const auto& c : cases) {
    auto r = asset::serve(c.path, std::nullopt, h.home());
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status != 200) EXPECT_EQ(asset::read_body(r), "") << c.path;
  }
}

TEST(Asset, RangeAnswers) {
  Home h;
  const std::string f = h.film().string();
  auto one = asset::serve(f, "bytes=0-9", h.home());
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.content_range, "bytes 0-9/100");
  EXPECT_EQ(one.content_type, "image/png");
  EXPECT_EQ(asset::read_body(one), "abcdefghij");

  auto whole = asset::serve(f, "bytes=9-3", h.home());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_range, "");
  EXPECT_EQ(asset::read_body(whole).size(), 100u);

  auto past = asset::serve(f, "bytes=100-", h.home());
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.content_range, "bytes */100");

  auto two = asset::serve(f, "bytes=0-1,26-27", h.home());
  EXPECT_EQ(two.status, 206);
  EXPECT_EQ(two.content_type, "multipart/byteranges; boundary=portlark-byteranges");
  EXPECT_EQ(asset::read_body(two),
            "--portlark-byteranges\r\nContent-Type: image/png\r\nContent-Range: bytes 0-1/100\r\n\r\nab\r\n"
            "--portlark-byteranges\r\nContent-Type: image/png\r\nContent-Range: bytes 26-27/100\r\n\r\nab\r\n"
            "--portlark-byteranges--\r\n");
}

}  // namespace
