#include "pl/package/sbom.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace sbom = pl::package::sbom;
namespace json = pl::json;
namespace fs = std::filesystem;
using sbom::Dep;

// "name@version" per dependency ("name" without a version), in order.
std::vector<std::string> names(const std::vector<Dep>& deps) {
  std::vector<std::string> out;
  for (const Dep& d : deps) out.push_back(d.name + (d.version ? "@" + *d.version : ""));
  return out;
}

using V = std::vector<std::string>;

TEST(DepTest, TrimsAndDropsBlankVersions) {
  const Dep d = Dep::make("npm", "  left-pad\t", " \t");
  EXPECT_EQ(d.name, "left-pad");
  EXPECT_FALSE(d.version);
  EXPECT_EQ(d.purl(), "pkg:npm/left-pad");
  EXPECT_EQ(Dep::make("cargo", "", " 1.0 ").version, "1.0");
}

TEST(DepTest, PackageUrls) {
  struct Case {
    const char* eco;
    const char* name;
    std::optional<std::string_view> version;
    const char* purl;
  } cases[] = {
      {"npm", "@babel/core", "7.22.5", "pkg:npm/%40babel/core@7.22.5"},
      {"npm", "lodash", std::nullopt, "pkg:npm/lodash"},
      {"pypi", "Zope_Interface.x", "6.0", "pkg:pypi/zope-interface.x@6.0"},
      {"cocoapods", "Firebase/Core/Sub", "10.0.0", "pkg:cocoapods/Firebase@10.0.0#Core/Sub"},
      {"cocoapods", "Alamofire", "5.8", "pkg:cocoapods/Alamofire@5.8"},
      {"golang", "golang.org/x/text", "v0.3.0", "pkg:golang/golang.org/x/text@v0.3.0"},
      {"cargo", "serde", "1.0.0", "pkg:cargo/serde@1.0.0"},
      {"pub", "http", "1.1.0", "pkg:pub/http@1.1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dep::make(c.eco, c.name, c.version).purl(), c.purl) << c.name;
}

TEST(ReadersTest, TomlLockfiles) {
  EXPECT_EQ(names(sbom::cargo_lock("[[package]]\nname = \"app\"\nversion = \"0.1.0\"\n\n"
                                   "[[package]]\nname = \"serde\"\nversion = \"1.0.1\"\n"
                                   "source = \"registry+https://crates.example\"\n\n"
                                   "[[package]]\nname = \"g\"\nsource = \"git+https://git.example/g\"\n\n"
                                   "[[package]]\nname = 3\nsource = \"x\"\n")),
            (V{"serde@1.0.1", "g"}));
  EXPECT_EQ(names(sbom::cargo_lock("not [ toml")), V{});
  EXPECT_TRUE(sbom::toml_packages("package = 1").empty());
  EXPECT_EQ(names(sbom::uv_lock("[[package]]\nname = \"me\"\nversion = \"0.1\"\nsource = { editable = \".\" }\n\n"
                                "[[package]]\nname = \"Requests\"\nversion = \"2.31.0\"\n"
                                "source = { registry = \"https://pypi.example/simple\" }\n\n"
                                "[[package]]\nname = \"tool\"\nversion = \"0.2\"\n"
                                "source = { git = \"https://git.example/tool\" }\n\n"
                                "[[package]]\nname = \"local\"\nsource = { path = \"../local\" }\n")),
            (V{"Requests@2.31.0", "tool@0.2"}));
}

TEST(ReadersTest, GoSumAndRequirements) {
  EXPECT_EQ(names(sbom::go_sum("golang.org/x/text v0.3.0 h1:abc=\r\n"
                               "golang.org/x/text v0.3.0/go.mod h1:def=\n"
                               "only.mod/x v1.0.0/go.mod h1:x=\n"
                               "lonely\n\n")),
            V{"golang.org/x/text@v0.3.0"});
  EXPECT_EQ(names(sbom::requirements("# comment\n"
                                     "Django[bcrypt]==4.2 ; python_version>\"3\"\n"
                                     "-r other.txt\n"
                                     "--hash=sha256:abc\n"
                                     "requests>=2 # pinned later\n"
                                     "   \n"
                                     ">=1\n"
                                     "flask == \n")),
            (V{"Django@4.2", "requests", "flask"}));
}

TEST(ReadersTest, NpmLockfiles) {
  const char* v3 = R"({"lockfileVersion":3,"packages":{
    "":{"name":"app"},
    "node_modules/a":{"version":"1.0.0"},
    "node_modules/a/node_modules/@s/b":{"version":"2.0.0"},
    "packages/ws":{"version":"0.0.1"},
    "node_modules/ws":{"resolved":"packages/ws","link":true,"version":"0.0.1"},
    "node_modules/noversion":{}
  }})";
  EXPECT_EQ(names(sbom::npm_lock(v3)), (V{"a@1.0.0", "@s/b@2.0.0"}));
  const char* v1 = R"({"lockfileVersion":1,"dependencies":{
    "a":{"version":"1.0.0","dependencies":{"b":{"version":"2.0.0"}}},
    "c":{"version":"3.0.0"}, "d":7}})";
  EXPECT_EQ(names(sbom::npm_lock(v1)), (V{"a@1.0.0", "b@2.0.0", "c@3.0.0"}));
  EXPECT_EQ(names(sbom::npm_lock(R"({"packages":{},"dependencies":{"a":{"version":"1"}}})")), V{});
  EXPECT_EQ(names(sbom::npm_lock("{\"packages\": {")), V{});
}

TEST(ReadersTest, Pnpm) {
  const char* text =
      "lockfileVersion: '6.0'\n"
      "importers:\n"
      "  .:\n"
      "    dependencies: {}\n"
      "packages:\n"
      "  /lodash/4.17.21:\n"
      "    resolution: {integrity: x}\n"
      "\n"
      "  /left-pad@1.3.0:\n"
      "  'right-pad@1.0.1':\n"
      "  /@babel/core/7.22.5_react@18.2.0:\n"
      "  /react-dom@18.2.0(react@18.2.0):\n"
      "  /react-x/1.0.0_react@18.2.0:\n"
      "  \"@scope/x@2.0.0\":\n"
      "   /too-deep@1.0.0:\n"
      "  noversion:\n"
      "snapshots:\n"
      "  after@1.0.0:\n";
  EXPECT_EQ(names(sbom::pnpm_lock(text)), (V{"lodash@4.17.21", "left-pad@1.3.0", "right-pad@1.0.1",
                                             "@babel/core@7.22.5", "react-dom@18.2.0", "react-x@1.0.0", "@scope/x@2.0.0"}));
}

TEST(ReadersTest, Yarn) {
  const char* text =
      "# yarn lockfile v1\n"
      "\n"
      "\"left-pad@^1.0.0\", \"left-pad@^1.3.0\":\n"
      "  version \"1.3.0\"\n"
      "  resolved \"https://registry.npm.example/left-pad\"\n"
      "\n"
      "\"@babel/core@^7.0.0\":\n"
      "  version: 7.22.5\n"
      "\n"
      "__metadata:\n"
      "  version: 6\n"
      "\n"
      "\"app@workspace:.\":\n"
      "  version: 0.0.0-use.local\n"
      "\n"
      "lodash@npm:^4.17.21:\n"
      "  resolution: \"lodash@npm:4.17.21\"\n"
      "  version: \"4.17.21\"\n"
      "  dependencies:\n"
      "    version: ^1.0.0\n";
  EXPECT_EQ(names(sbom::yarn_lock(text)), (V{"left-pad@1.3.0", "@babel/core@7.22.5", "lodash@4.17.21"}));
}

TEST(ReadersTest, PodfileAndPubspec) {
  const char* pods =
      "PODS:\n"
      "  - Firebase/Core (10.0.0):\n"
      "    - FirebaseAnalytics (= 10.0.0)\n"
      "  - \"Alamofire (5.8.1)\"\n"
      "  - NoVersion\n"
      "\n"
      "  - After (1.0)\n"
      "DEPENDENCIES:\n"
      "  - Other (2.0)\n";
  EXPECT_EQ(names(sbom::podfile_lock(pods)), (V{"Firebase/Core@10.0.0", "Alamofire@5.8.1"}));
  const char* pub =
      "packages:\n"
      "  flutter:\n"
      "    dependency: \"direct main\"\n"
      "    description: flutter\n"
      "    source: sdk\n"
      "    version: \"0.0.0\"\n"
      "  http:\n"
      "    version: \"1.1.0\"\n"
      "\n"
      "  path:\n"
      "    source: hosted\n"
      "    version: \"1.8.3\"";
  EXPECT_EQ(names(sbom::pubspec_lock(pub)), (V{"http@1.1.0", "path@1.8.3"}));
  EXPECT_EQ(names(sbom::pubspec_lock("packages:\n  a:\n    version: \"1\"\nsdks:\n  dart: \">=3\"\n")),
            V{"a@1"});
}

struct Project {
  testkit::TempDir tmp;
  fs::path root = tmp / "p";
  void file(const std::string& rel, std::string_view text) { testkit::write_file(root / rel, std::string(text)); }
};

TEST(DependenciesTest, PathOrderFirstWinsAndSortedByPurl) {
  Project p;
  p.file("package-lock.json", R"({"packages":{"node_modules/@babel/core":{"version":"7.22.5"}}})");
  p.file("Podfile.lock", "PODS:\n  - Firebase/Core (10.0.0)\n");
  p.file("requirements.txt", "Django[bcrypt]==4.2 ; python_version>\"3\"\n");
  p.file("sub/requirements.txt", "django==4.2\nMy_Pkg==1\n");
  p.file("a/requirements.txt", "my-pkg==1\n");
  p.file("b/package-lock.json", "{ not json");
  p.file("node_modules/x/requirements.txt", "skipped==1\n");
  const auto found = sbom::dependencies(p.root);
  std::vector<std::string> purls;
  for (const auto& d : found.deps) purls.push_back(d.purl());
  EXPECT_EQ(purls, (V{"pkg:cocoapods/Firebase@10.0.0#Core", "pkg:npm/%40babel/core@7.22.5", "pkg:pypi/django@4.2",
                      "pkg:pypi/my-pkg@1"}));
  EXPECT_EQ(found.deps[2].name, "Django");
  EXPECT_EQ(found.deps[3].name, "my-pkg");  // a/ comes before sub/
  EXPECT_EQ(found.lockfiles, (V{"Podfile.lock", "a/requirements.txt", "b/package-lock.json", "package-lock.json",
                                "requirements.txt", "sub/requirements.txt"}));
}

TEST(DependenciesTest, UnreadableFilesAreNotListed) {
  Project p;
  p.file("real/go.sum", "m v1 h1:x\n");
  p.file("go.sum", "a v1 h1:x\n");
  fs::remove(p.root / "go.sum");
  fs::create_symlink(p.root / "real/go.sum", p.root / "go.sum");
  p.file("x/yarn.lock", "\xff\xfe");
  fs::create_directories(p.root / "y");
  ASSERT_EQ(mkfifo((p.root / "y/Cargo.lock").c_str(), 0600), 0);
  const auto found = sbom::dependencies(p.root);
  EXPECT_EQ(found.lockfiles, V{"real/go.sum"});
  EXPECT_EQ(names(found.deps), V{"m@v1"});
  EXPECT_TRUE(sbom::dependencies(p.tmp / "missing").lockfiles.empty());
}

// The keys of an object, in order.
V keys(const json::Value& v) {
  V out;
  for (const auto& [k, _] : *v.as_object()) out.push_back(k);
  return out;
}

TEST(SbomTest, DocumentShapeAndOrder) {
  Project p;
  p.file("Cargo.lock", "[[package]]\nname = \"serde\"\nversion = \"1.0\"\nsource = \"registry+x\"\n");
  p.file("package-lock.json", R"({"packages":{"node_modules/a":{"version":"1"}}})");
  p.file("requirements.txt", "requests>=2\n");
  const json::Value doc = sbom::sbom(p.root, "Notes", "1.2.0");
  EXPECT_EQ(keys(doc), (V{"bomFormat", "specVersion", "serialNumber", "version", "metadata", "components"}));
  EXPECT_EQ(keys(*doc.find("metadata")), (V{"timestamp", "tools", "component", "properties"}));
  const std::string serial = *doc.find("serialNumber")->as_string();
  ASSERT_EQ(serial.size(), 45u);
  EXPECT_EQ(serial.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(serial[9 + 8], '-');
  EXPECT_EQ(serial[9 + 14], '4');
  EXPECT_NE(std::string("89ab").find(serial[9 + 19]), std::string::npos);
  const auto& comps = *doc.find("components")->as_array();
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(keys(comps[0]), (V{"type", "bom-ref", "name", "purl", "version"}));
  EXPECT_EQ(*comps[0].find("purl")->as_string(), "pkg:cargo/serde@1.0");
  EXPECT_EQ(*comps[1].find("bom-ref")->as_string(), "pkg:npm/a@1");
  EXPECT_EQ(keys(comps[2]), (V{"type", "bom-ref", "name", "purl"}));
  const auto& props = *doc.at_path({"metadata", "properties"})->as_array();
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(*props[0].find("value")->as_string(), "Cargo.lock");
  EXPECT_EQ(*props[2].find("name")->as_string(), "portlark:lockfile");
  EXPECT_EQ(*doc.at_path({"metadata", "component", "name"})->as_string(), "Notes");
  EXPECT_NE(*sbom::sbom(p.root, "Notes", "1.2.0").find("serialNumber"), *doc.find("serialNumber"));
}

TEST(SbomTest, Notes) {
  Project empty;
  fs::create_directories(empty.root);
  auto props = *sbom::sbom(empty.root, "N", "1").at_path({"metadata", "properties"});
  ASSERT_EQ(props.as_array()->size(), 1u);
  EXPECT_EQ(*props.as_array()->at(0).find("value")->as_string(),
            "No dependencies listed: Portlark found no lockfile (Cargo.lock, package-lock.json, pnpm-lock.yaml, "
            "yarn.lock, go.sum, Podfile.lock, pubspec.lock, requirements.txt or uv.lock) in this project. Install "
            "the dependencies once so the lockfile exists, then make the SBOM again.");

  // A Go module that requires nothing has no go.sum to make; one that
  // requires something and has none is told to make it.
  struct GoCase {
    const char* go_mod;
    bool told_to_install;
  };
  for (const GoCase& c : {GoCase{"module example.com/t\n\ngo 1.21\n", false},
                          GoCase{"module example.com/t\n// require nothing\nrequirements x\n", false},
                          GoCase{"module example.com/t\n\nrequire example.com/x v1.0.0\n", true},
                          GoCase{"module example.com/t\n\nrequire (\n\texample.com/x v1.0.0\n)\n", true}}) {
    SCOPED_TRACE(c.go_mod);
    Project go;
    go.file("go.mod", c.go_mod);
    auto notes = *sbom::sbom(go.root, "N", "1").at_path({"metadata", "properties"});
    ASSERT_EQ(notes.as_array()->size(), 1u);
    const std::string note(*notes.as_array()->at(0).find("value")->as_string());
    EXPECT_EQ(note.starts_with("No dependencies listed: Portlark found no lockfile"), c.told_to_install) << note;
    if (!c.told_to_install)
      EXPECT_EQ(note, "No dependencies listed: go.mod requires no other module, so there is no go.sum to read.");
  }

  Project android;
  android.file("app/build.gradle.kts", "");
  android.file("go.sum", "");
  props = *sbom::sbom(android.root, "N", "1").at_path({"metadata", "properties"});
  ASSERT_EQ(props.as_array()->size(), 3u);
  EXPECT_EQ(*props.as_array()->at(1).find("value")->as_string(),
            "Gradle dependencies are not included: Gradle has no lockfile Portlark reads. Run ./gradlew "
            "dependencies for the full list.");
  EXPECT_EQ(*props.as_array()->at(2).find("value")->as_string(),
            "No dependencies listed: the lockfiles Portlark found hold none.");
}

TEST(SbomTest, WriteSbom) {
  Project p;
  p.file("go.sum", "m v1 h1:x\n");
  const fs::path out = p.tmp / "out/deeper";
  auto path = sbom::write_sbom(p.root, "No:tes", "1.2.0", out);
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, out / "No-tes 1.2.0 sbom.cdx.json");
  const std::string text = testkit::read_file(*path);
  EXPECT_TRUE(text.starts_with("{\n  \"bomFormat\": \"CycloneDX\",\n  \"specVersion\": \"1.5\","));
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_TRUE(json::is_json(text));

  testkit::write_file(p.tmp / "blocked", "a file");
  auto failed = sbom::write_sbom(p.root, "N", "1", p.tmp / "blocked/out");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(fs::exists(p.tmp / "blocked/out"));
}

}  // namespace
