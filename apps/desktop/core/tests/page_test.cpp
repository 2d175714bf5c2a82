// The carried interface files and the answers to page requests.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"
#include "pl/desktop/page.hpp"

namespace {

namespace page = pl::desktop::page;

TEST(Page, EveryCarriedFileUnpacksToItsSize) {
  const auto& table = page::embedded();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](auto& a, auto& b) { return a.key < b.key; }));
  for (const auto& e : table.entries) {
    auto bytes = page::unpack(e);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(bytes->size(), e.size);
  }
  size_t scripts = 0;
  for (const auto& e : table.entries) scripts += e.key.ends_with(".js");
  EXPECT_EQ(table.script_hashes.size(), scripts);
  for (auto h : table.script_hashes) EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
}

TEST(Page, EachScriptHashIsTheDigestOfOneCarriedScript) {
  const auto& table = page::embedded();
  std::multiset<std::string> scripts, hashes;
  for (const auto& e : table.entries)
    if (e.key.ends_with(".js")) scripts.insert(pl::crypto::sha256_hex(page::unpack(e).value()));
  for (auto h : table.script_hashes) {
    ASSERT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
    auto digest = pl::base64::decode(h.substr(8, h.size() - 9));
    ASSERT_TRUE(digest) << h;
    std::string hex;
    for (uint8_t b : *digest) hex += fmt::format("{:02x}", b);
    hashes.insert(hex);
  }
  EXPECT_EQ(hashes, scripts);
  EXPECT_TRUE(std::is_sorted(table.script_hashes.begin(), table.script_hashes.end()));
}

TEST(Page, RequestsFindTheirFileOrThePage) {
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {"/", "/index.html"},          {"", "/index.html"},           {"/index.html", "/index.html"},
      {"/index", "/index.html"},     {"/library", "/index.html"},   {"/library/", "/index.html"},
      {"/%69ndex.html", "/index.html"}, {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    auto a = page::answer(page::embedded(), c.path);
    ASSERT_TRUE(a) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(a->content_type, "text/html");
    EXPECT_NE(a->body.find("<title>Portlark</title>"), std::string::npos);
  }
  for (const auto& e : page::embedded().entries) {
    auto a = page::answer(page::embedded(), e.key);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key, e.key);
    EXPECT_EQ(a->csp.empty(), a->content_type != "text/html") << e.key;
  }
}

TEST(Page, ThePolicyAndTheHtmlPolicy) {
  EXPECT_EQ(page::policy(),
            "default-src 'self'; img-src 'self' asset: data:; media-src 'self' asset:; style-src 'self' "
            "'unsafe-inline'; font-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'");
  const std::string_view hashes[] = {"'sha256-a='", "'sha256-b='"};
  page::Table t{{}, hashes};
  EXPECT_EQ(page::html_policy(t), page::policy() + "; script-src 'self' 'sha256-a=' 'sha256-b='");
}

TEST(Page, OnlyTheDevelopmentPageWithItsTokenIsTheWindowsOwn) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string page = page::dev_page(token);
  EXPECT_EQ(page, "http://127.0.0.1:1430/?portlark-dev-token=" + token);
  struct Case {
    std::string uri;
    bool own;
  };
  const Case cases[] = {
      {page, true},
      {page + "#/library", true},
      {"http://127.0.0.1:1430/", false},
      {"http://127.0.0.1:1430/?portlark-dev-token=" + token.substr(1), false},
      {page + "0", false},
      {page + "&next=1", false},
      {"http://127.0.0.1:1430/other?portlark-dev-token=" + token, false},
      {"http://localhost:1430/?portlark-dev-token=" + token, false},
  };
  for (const auto& c : cases) EXPECT_EQ(page::is_dev_page(c.uri, token), c.own) << c.uri;
  EXPECT_FALSE(page::is_dev_page("http://127.0.0.1:1430/?portlark-dev-token=", ""));
}

TEST(Page, DecodingAndContentTypes) {
  EXPECT_EQ(page::percent_decode("a%20b%2Fc%"), "a b/c%");
  EXPECT_EQ(page::percent_decode("%g1%4"), "%g1%4");
  EXPECT_EQ(page::request_key("/a%2F/"), "/a/");
  struct Case {
    std::string name, type;
  };
  const Case cases[] = {{"/index.html", "text/html"},      {"/assets/x-1.js", "text/javascript"},
                        {"/assets/x.CSS", "text/css"},     {"f.woff2", "font/woff2"},
                        {"still.PNG", "image/png"},        {"film.mov", "video/quicktime"},
                        {"dir.d/noext", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(page::content_type(c.name), c.type) << c.name;
}

TEST(Page, ADamagedEntryIsASentenceNotACrash) {
  const unsigned char junk[] = {1, 2, 3, 4};
  page::Entry e{"/x.js", junk, sizeof junk, 10};
  auto r = page::unpack(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The interface file /x.js is damaged in this build.");
}

}  // namespace

namespace {

TEST(Page, TheWindowIconIsDecodedRgba) {
  const auto& icon = pl::desktop::page::window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0);                        // the rounded corner is clear
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // the middle is opaque
}

}  // namespace
