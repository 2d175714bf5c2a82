#include "pl/package/licences.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

namespace licences = pl::package::licences;
namespace fs = std::filesystem;

TEST(ClassifyTest, Notes) {
  const char* gpl = "GPL licence: check it fits how you ship";
  struct Case {
    std::optional<std::string_view> licence;
    std::optional<std::string> note;
  } cases[] = {
      {"MIT OR Apache-2.0", std::nullopt},
      {"LGPL-2.1 OR MIT", std::nullopt},
      {"MPL-2.0", std::nullopt},
      {"Unlicense", std::nullopt},
      {"GPL-3.0-or-later", gpl},
      {"GPL-2.0-only or LGPL-2.1", gpl},
      {"(AGPL-3.0 OR GPL-3.0)", "AGPL licence: check it fits how you ship"},
      {"LGPL-2.1", "LGPL licence: check it fits how you ship"},
      {"SSPL-1.0", "SSPL licence: check it fits how you ship"},
      {" unlicensed ", "custom or no licence"},
      {"See license in LICENSE.txt", "custom or no licence"},
      {"  ", "no licence declared"},
      {std::nullopt, "no licence declared"},
  };
  for (const auto& c : cases) EXPECT_EQ(licences::classify(c.licence), c.note) << c.licence.value_or("(none)");
}

TEST(EntryTest, NoteFlags) {
  auto plain = licences::entry("a", "1", "npm", "MIT", std::nullopt);
  EXPECT_FALSE(plain.flagged);
  EXPECT_FALSE(plain.note);
  auto given = licences::entry("a", std::nullopt, "npm", "MIT", "look");
  EXPECT_TRUE(given.flagged);
  EXPECT_EQ(given.note, "look");
  EXPECT_FALSE(given.missing);
}

struct Project {
  testkit::TempDir tmp;
  fs::path root = tmp / "p";
  fs::path crates = tmp / "crates";
  void file(const std::string& rel, std::string_view text) { testkit::write_file(root / rel, std::string(text)); }
  void crate(const std::string& registry, const std::string& folder, std::string_view toml) {
    testkit::write_file(crates / registry / folder / "Cargo.toml", std::string(toml));
  }
};

// "{ecosystem}:{name}@{version}|{licence}|{note}|{F if flagged}{M if missing}" per row.
std::vector<std::string> rows(const std::vector<licences::DependencyLicence>& report) {
  std::vector<std::string> out;
  for (const auto& r : report)
    out.push_back(r.ecosystem + ":" + r.name + "@" + r.version.value_or("-") + "|" + r.licence.value_or("-") + "|" +
                  r.note.value_or("-") + "|" + (r.flagged ? "F" : "") + (r.missing ? "M" : ""));
  return out;
}

TEST(LicenceReportTest, NpmAndCrates) {
  Project p;
  p.file("node_modules/.bin/package.json", R"({"name":"bin"})");
  p.file("node_modules/mit/package.json", R"({"name":"mit","version":"1.0.0","license":"MIT"})");
  p.file("node_modules/@s/typed/package.json", R"({"name":"@s/typed","version":"2","license":{"type":"ISC"}})");
  p.file("node_modules/old/package.json",
         R"({"name":"old","version":"0.1","licenses":[{"type":"MIT"},{"type":"GPL-2.0"},7]})");
  p.file("node_modules/none/package.json", R"({"name":"none","version":"3"})");
  p.file("node_modules/closed/package.json", R"({"name":"closed","license":"UNLICENSED"})");
  p.file("node_modules/garbage/package.json", R"({"name":"garbage","license":"GPL-3.0"} x)");
  p.file("node_modules/noname/package.json", R"({"name":1,"license":"GPL-3.0"})");
  p.file("node_modules/mit/node_modules/deep/package.json", R"({"name":"deep","license":"GPL-3.0"})");
  p.file("web/package.json", R"({"name":"web"})");
  p.file("web/node_modules/mit/package.json", R"({"name":"mit","version":"1.0.0","license":"MIT"})");
  p.file("Cargo.lock",
         "[[package]]\nname = \"app\"\nversion = \"0.1.0\"\n\n"
         "[[package]]\nname = \"dual\"\nversion = \"1.0.0\"\nsource = \"registry+x\"\n\n"
         "[[package]]\nname = \"gpl\"\nversion = \"2.0.0\"\nsource = \"registry+x\"\n\n"
         "[[package]]\nname = \"own\"\nversion = \"0.3.0\"\nsource = \"registry+x\"\n\n"
         "[[package]]\nname = \"winapi\"\nversion = \"0.3.9\"\nsource = \"registry+x\"\n\n"
         "[[package]]\nname = \"../../escape\"\nversion = \"1\"\nsource = \"registry+x\"\n");
  p.crate("index-a", "dual-1.0.0", "[package]\nname = \"dual\"\nlicense = \"MIT OR Apache-2.0\"\n");
  p.crate("index-b", "gpl-2.0.0", "[package]\nname = \"gpl\"\nlicense = \"GPL-3.0-or-later\"\n");
  p.crate("index-b", "own-0.3.0", "[package]\nname = \"own\"\nlicense-file = \"LICENSE\"\n");
  testkit::write_file(p.tmp / "escape-1/Cargo.toml", "[package]\nlicense = \"MIT\"\n");

  EXPECT_EQ(rows(licences::licence_report_with(p.root, p.crates)),
            (std::vector<std::string>{
                "cargo:gpl@2.0.0|GPL-3.0-or-later|GPL licence: check it fits how you ship|F",
                "cargo:own@0.3.0|SEE LICENSE IN LICENSE|custom or no licence|F",
                "npm:closed@-|UNLICENSED|custom or no licence|F",
                "npm:none@3|-|no licence declared|F",
                "cargo:../../escape@1|-|not downloaded on this computer (likely for another system)|M",
                "cargo:dual@1.0.0|MIT OR Apache-2.0|-|",
                "cargo:winapi@0.3.9|-|not downloaded on this computer (likely for another system)|M",
                "npm:@s/typed@2|ISC|-|",
                "npm:mit@1.0.0|MIT|-|",
                "npm:old@0.1|MIT OR GPL-2.0|-|",
            }));

  // Without a crate-source folder there are no crate rows at all.
  for (const auto& r : licences::licence_report_with(p.root, std::nullopt)) EXPECT_EQ(r.ecosystem, "npm");
  EXPECT_TRUE(licences::licence_report_with(p.tmp / "missing", p.crates).empty());
}

}  // namespace
