// The bill of materials and the licence report as the probe prints them.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using testkit::run_probe;

TEST(SbomProbe, WriteTwiceAndSorted) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "p/go.sum", "m v1 h1:x\n");
  auto first = run_probe({"sbom", "write", (tmp / "p").string(), "Notes", "1.2.0", (tmp / "out").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, (tmp / "out/Notes 1.2.0 sbom.cdx.json").string() + "\n");
  const std::string text = testkit::read_file(tmp / "out/Notes 1.2.0 sbom.cdx.json");
  EXPECT_TRUE(text.starts_with("{\n  \"bomFormat\""));
  EXPECT_FALSE(text.ends_with("\n"));
  const std::string serial = *json::parse_value(text)->find("serialNumber")->as_string();

  auto sorted = run_probe({"sbom", "write", "--sorted", (tmp / "p").string(), "Notes", "1.2.0", (tmp / "out").string()});
  ASSERT_EQ(sorted.status, 0) << sorted.err;
  const std::string again = testkit::read_file(tmp / "out/Notes 1.2.0 sbom.cdx.json");
  EXPECT_TRUE(again.starts_with("{\n  \"bomFormat\": \"CycloneDX\",\n  \"components\""));
  EXPECT_NE(*json::parse_value(again)->find("serialNumber")->as_string(), serial);
}

TEST(SbomProbe, DepsPurlAndClassify) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "p/requirements.txt", "Zope_Interface==6\n");
  EXPECT_EQ(run_probe({"sbom", "deps", (tmp / "p").string()}).out,
            R"({"deps":[{"ecosystem":"pypi","name":"Zope_Interface","version":"6","purl":"pkg:pypi/zope-interface@6"}],)"
            R"("lockfiles":["requirements.txt"]})"
            "\n");
  EXPECT_EQ(run_probe({"sbom", "purl", "cocoapods", "Firebase/Core", "10.0.0"}).out,
            "pkg:cocoapods/Firebase@10.0.0#Core\n");
  EXPECT_EQ(run_probe({"licences", "classify", "MIT OR Apache-2.0"}).out, "");
  EXPECT_EQ(run_probe({"licences", "classify", "GPL-3.0-or-later"}).out, "GPL licence: check it fits how you ship\n");
}

TEST(SbomProbe, LicenceReportRows) {
  testkit::TempDir tmp;
  testkit::write_file(tmp / "p/Cargo.lock", "[[package]]\nname = \"winapi\"\nversion = \"0.3.9\"\nsource = \"r\"\n");
  fs::create_directories(tmp / "crates");
  auto r = run_probe({"licences", "report", (tmp / "p").string(), "--crates", (tmp / "crates").string()});
  EXPECT_EQ(r.out,
            R"([{"name":"winapi","ecosystem":"cargo","version":"0.3.9","licence":null,)"
            R"j("note":"not downloaded on this computer (likely for another system)","flagged":false,"missing":true}])j"
            "\n");
}

}  // namespace
