// Values from settings and product fields that reach a line-based or quoted
// file: each writer escapes them by its format's rule or refuses them, so a
// line feed, a carriage return, a NUL or a quote never adds a line or ends a
// string early.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/homebrew.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/scoop.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace npm = pl::publish::npm;
namespace homebrew = pl::publish::homebrew;
using pl::publish::PublishInput;

constexpr std::string_view kSha = "4f2a6b1c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a";

// `name` labels a failure, `value` is spliced into the fields under test, and `control` marks the
// values npmrc must refuse outright.
struct Bad {
  std::string name, value;
  bool control;  // a line break or a control character, not only a quote
};
const std::vector<Bad>& bad_values() {
  // The NUL value needs its length of 3, since a string built from the bare literal would end at
  // "a".
  static const std::vector<Bad> v = {{"line feed", "a\nscript-shell=/tmp/x", true},
                                     {"carriage return", "a\rscript-shell=/tmp/x", true},
                                     {"NUL", std::string("a\0b", 3), true},
                                     {"quote", "a\"; system \"x", false}};
  return v;
}

// Counts line feeds only, so a lone carriage return goes unnoticed here; has_raw_control catches
// that one.
size_t lines(std::string_view text) { return static_cast<size_t>(std::ranges::count(text, '\n')); }

// The line feed is let through because lines() accounts for it. Without the cast, bytes of UTF-8
// text could be negative where char is signed and would pass for control characters.
bool has_raw_control(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; });
}

PublishInput product(std::string summary) {
  PublishInput in;
  in.product.id = "acme";
  in.product.name = "Acme";
  in.product.summary = std::move(summary);
  in.product.root = "/work/acme";
  in.version = "2.1.0";
  return in;
}

TEST(LineFiles, TheNpmRegistryNeverAddsALine) {
  // This override outlasts the loop, so the last line of the test sets it back to nullopt for the
  // tests that follow.
  pl::publish::hosts::set_npm_public_for_tests("https://registry.npm.example/");
  testkit::TempDir t;
  testkit::write_file(t / "package.json", R"({"name":"tool","version":"1.2.0"})");
  for (const auto& b : bad_values()) {
    const std::string registry = "https://npm.corp.example/" + b.value;
    // Refused, or written as its two lines and no more.
    auto rc = npm::npmrc(registry);
    // A control character must be refused. A quote may be refused or written, as long as the file
    // keeps its two lines.
    if (b.control) EXPECT_FALSE(rc) << b.name;
    if (rc) EXPECT_EQ(lines(*rc), 2u) << b.name;
    PublishInput in;
    in.product.id = "tool";
    in.product.name = "Tool";
    in.product.root = t.path();
    in.config.kind = "npm";
    in.config.label = "npm";
    in.config.settings = {{"registry", registry}, {"account", "work"}};
    in.version = "1.2.0";
    // The plan refuses, and so does the run, which settles the same steps.
    auto plan = npm::make()->plan(in);
    // Stops here on a plan that succeeded, because the next check reads an error that would not
    // exist.
    ASSERT_FALSE(plan) << b.name;
    // All four values get this same text, the quote included, and the message does not repeat the
    // value.
    EXPECT_EQ(plan.error().display(),
              "npm: the \"registry\" setting must be one absolute http or https address without spaces or control "
              "characters. Nothing was sent.")
        << b.name;
    EXPECT_FALSE(npm::steps(in)) << b.name;
  }
  // Each address fails in its own way: no scheme, a scheme other than http or https, a space in
  // the host, no host at all, a doubled scheme.
  for (std::string wrong : {"npm.corp.example", "ftp://npm.corp.example/", "https://npm corp.example/", "/registry",
                            "https:https://x.example/"}) {
    EXPECT_FALSE(npm::check_registry("npm", wrong)) << wrong;
  }
  // Plain http, a port, a deeper path and a missing final slash are all accepted.
  for (std::string right : {"https://npm.corp.example/", "http://127.0.0.1:4873", "https://npm.corp.example/a/b/"})
    EXPECT_TRUE(npm::check_registry("npm", right)) << right;
  pl::publish::hosts::set_npm_public_for_tests(std::nullopt);
}

TEST(LineFiles, FormulaCaskAndManifestsKeepTheirLines) {
  const auto plain = product("Notes");
  // The harmless product sets the expected line counts, so a template may gain or lose lines
  // without a change here; only a difference caused by a bad value fails.
  const size_t formula_lines =
      lines(homebrew::formula(plain, "acme", "https://x.example/a.tar.gz", kSha, "https://acme.example", std::nullopt));
  const size_t cask_lines =
      lines(homebrew::cask(plain, "acme", "https://x.example/a.dmg", kSha, "https://acme.example", "A.app", std::nullopt));
  const auto winget_of = [](const PublishInput& in, std::string_view publisher) {
    return pl::publish::winget::manifests(in, "Tovik.MyApp", publisher, "Acme", "https://github.com/tovik/app", "MIT",
                                          {{"portable", "https://x.example/a.exe", std::string(kSha), {}, "x64"}});
  };
  const auto winget_plain = winget_of(plain, "Tovik");
  for (const auto& b : bad_values()) {
    const auto in = product("Notes " + b.value);
    // The "binary" setting goes to the formula alone; the other writers get the bad value through
    // the summary and their own arguments.
    auto with_setting = in;
    with_setting.config.settings = {{"binary", "acme" + b.value}};
    for (const std::string& text :
         {homebrew::formula(with_setting, "acme", "https://x.example/a.tar.gz" + b.value, kSha,
                            "https://acme.example" + b.value, std::nullopt)}) {
      EXPECT_EQ(lines(text), formula_lines) << b.name << "\n" << text;
      EXPECT_FALSE(has_raw_control(text)) << b.name;
      // The raw quote would close the Ruby string and leave the rest as code. Escaped, the text
      // reads a\"; system, where a backslash parts the "a" from the quote, so this search finds
      // nothing.
      EXPECT_EQ(text.find("a\"; system"), std::string::npos) << b.name;
    }
    const std::string cask = homebrew::cask(in, "acme", "https://x.example/a.dmg" + b.value, kSha,
                                            "https://acme.example" + b.value, "A" + b.value + ".app", std::nullopt);
    EXPECT_EQ(lines(cask), cask_lines) << b.name << "\n" << cask;
    EXPECT_FALSE(has_raw_control(cask)) << b.name;
    EXPECT_EQ(cask.find("a\"; system"), std::string::npos) << b.name;

    // The publisher carries the bad value along with the summary, while the installer entry stays
    // the same as in the plain run.
    const auto w = winget_of(in, "Tovik" + b.value);
    EXPECT_EQ(lines(w.locale), lines(winget_plain.locale)) << b.name << "\n" << w.locale;
    EXPECT_EQ(lines(w.installer), lines(winget_plain.installer)) << b.name;
    EXPECT_FALSE(has_raw_control(w.locale)) << b.name;

    const std::string scoop = pl::publish::scoop::manifest(in, {{"64bit", "https://x.example/a.exe" + b.value, "cc"}},
                                                           "https://acme.example" + b.value, "acme/app", "MIT",
                                                           "acme" + b.value + ".exe");
    // The comparison manifest takes the same arguments without the bad value, so equal counts mean
    // that nothing spliced in added a line.
    EXPECT_EQ(lines(scoop), lines(pl::publish::scoop::manifest(plain, {{"64bit", "https://x.example/a.exe", "cc"}},
                                                               "https://acme.example", "acme/app", "MIT", "acme.exe")))
        << b.name << "\n" << scoop;
    EXPECT_FALSE(has_raw_control(scoop)) << b.name;
  }
}

TEST(LineFiles, RubyEscapesControlCharacters) {
  // The length of 14 carries the text past its NUL. Ruby reads at most two digits after \x, so
  // \x0A followed by "b" stays a line feed and a letter. The # is escaped as well, since #{x}
  // inside double quotes would be evaluated.
  EXPECT_EQ(homebrew::ruby(std::string("a\nb\rc\0d\x1a\x7f\"#{x}", 14)), "a\\x0Ab\\x0Dc\\x00d\\x1A\\x7F\\\"\\#{x}");
  EXPECT_TRUE(pl::publish::common::breaks_line("a\nb"));
  // NEL is two bytes in UTF-8, both above 0x20, so a test for low bytes alone would miss it.
  EXPECT_TRUE(pl::publish::common::breaks_line("a\xc2\x85"));  // NEL
  // A quote and an accented letter do not break a line, although the letter also takes two bytes.
  EXPECT_FALSE(pl::publish::common::breaks_line("a b\"é"));
}

}  // namespace
