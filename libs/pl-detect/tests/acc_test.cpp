#include <gtest/gtest.h>

#include "pl/detect/detect.hpp"
#include "pl/detect/stacks.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace pl::detect;
using namespace pl::detect::stacks;
namespace model = pl::model;
namespace fs = std::filesystem;

model::Target web_in(std::string cwd) {
  return target("web", "Web", model::Platform::web, model::Stack::vite,
                {model::CommandSpec("npm", {"run", "build"}).in_dir(std::move(cwd))}, {"dist"});
}

std::vector<std::string> ids(const std::vector<model::Target>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.id);
  return out;
}

TEST(Acc, RepeatedNotesStacksAndVersionPathsKeepTheFirst) {
  Acc acc("/p");
  acc.note("a");
  acc.note("a");
  acc.stack(model::Stack::tauri);
  acc.stack(model::Stack::tauri);
  acc.stack(model::Stack::other_named("Hugo"));
  acc.stack(model::Stack::other_named("Jekyll"));
  acc.stack(model::Stack::other_named("Hugo"));
  acc.version("", "package.json", VersionFormat::package_json, "1.0.0");
  acc.version("", "package.json", VersionFormat::package_json, "2.0.0");
  acc.version("src-tauri/", "Cargo.toml", VersionFormat::cargo_toml, "1.0.0");
  acc.version("src-tauri", "Cargo.toml", VersionFormat::cargo_toml, "3.0.0");
  EXPECT_EQ(acc.notes, std::vector<std::string>{"a"});
  EXPECT_EQ(acc.stacks.size(), 3u);
  ASSERT_EQ(acc.version_files.size(), 2u);
  EXPECT_EQ(acc.version_files[0].version, "1.0.0");
  EXPECT_EQ(acc.version_files[1].path, "src-tauri/Cargo.toml");
  EXPECT_EQ(acc.version_files[1].version, "1.0.0");
}

TEST(Acc, VersionReports) {
  struct Case {
    const char* value;
    bool recorded;
    const char* note;  // empty: none
  };
  const Case cases[] = {
      {"  1.2.3 ", true, ""},
      {"${VERSION}", false, ""},
      {"$npm_package_version", false, ""},
      {"{{version}}", false, ""},
      {"   ", false, ""},
      {"1.0", true, R"(package.json has version "1.0" which Portlark cannot read as a version (use 1.0.0).)"},
      {"1.0 beta", false,
       R"(package.json has version "1.0 beta" which Portlark cannot read as a version (use three numbers, like 1.0.0).)"},
      {"1.0_beta", true,
       R"(package.json has version "1.0_beta" which Portlark cannot read as a version (use three numbers, like 1.0.0).)"},
      // Shown with its control characters written visibly, so the person sees what to take out; never rewritten.
      {"1.0.0\a", false,
       R"(package.json has version "1.0.0\a" with control characters in it, which Portlark left out here; write the version without them.)"},
      {"2.0.0\u202e-1", false,
       R"(package.json has version "2.0.0\u202E-1" with control characters in it, which Portlark left out here; write the version without them.)"},
  };
  for (const auto& c : cases) {
    Acc acc("/p");
    acc.version("", "package.json", VersionFormat::package_json, std::string_view(c.value));
    EXPECT_EQ(acc.version_files.size(), c.recorded ? 1u : 0u) << c.value;
    EXPECT_EQ(acc.notes.size(), *c.note ? 1u : 0u) << c.value;
    if (*c.note && !acc.notes.empty()) EXPECT_EQ(acc.notes[0], c.note);
    EXPECT_EQ(acc.version_invalid.has_value(), *c.note != 0) << c.value;
  }
  Acc absent("/p");
  absent.version("", "VERSION", VersionFormat::version_file, std::nullopt);
  EXPECT_TRUE(absent.version_files.empty() && absent.notes.empty());
}

TEST(Acc, ChosenVersionFollowsTheFirstVersionFile) {
  Acc acc("/p");
  acc.version("", "package.json", VersionFormat::package_json, "1.0");
  acc.version("src-tauri", "Cargo.toml", VersionFormat::cargo_toml, "1.0.0");
  auto d = finish(acc);
  EXPECT_EQ(d.version, std::nullopt);
  EXPECT_EQ(d.version_invalid, "1.0");

  Acc spaced("/p");
  spaced.version("", "package.json", VersionFormat::package_json, "1.0 beta");
  EXPECT_EQ(finish(spaced).version_invalid, "1.0 beta");
  spaced.version("", "Cargo.toml", VersionFormat::cargo_toml, "2.0.0");
  d = finish(spaced);
  EXPECT_EQ(d.version, "2.0.0");
  EXPECT_EQ(d.version_invalid, std::nullopt);
}

TEST(Acc, CandidatesTrimmedAndBestByDepthRankOrder) {
  Acc acc("/p/my-app");
  acc.name(0, 0, "   ");
  acc.name(0, 0, std::nullopt);
  EXPECT_TRUE(acc.names.empty());
  EXPECT_EQ(finish(acc).name, "my-app");

  acc.name(1, 0, "Deep first");
  acc.name(0, 5, "\u00A0 Shallow \t");
  acc.name(0, 5, "Shallow too");
  acc.name(0, 6, "Worse rank");
  acc.bundle(0, 0, "com.$(PRODUCT_NAME).app");
  acc.bundle(2, 1, "com.example.deep");
  acc.summary(1, " later ");
  acc.summary(0, "first");
  auto d = finish(acc);
  EXPECT_EQ(d.name, "Shallow");
  EXPECT_EQ(d.bundle_id, "com.example.deep");
  EXPECT_EQ(d.summary, "first");
  EXPECT_EQ(d.icon, std::nullopt);
  EXPECT_EQ(finish(Acc("/")).name, "Product");
}

// A name or version read from a project keeps no control character: each
// is taken out, with a note, so no front end shows a box, a bell or text
// turned round. What detect gives for such a package.json, as read.
TEST(Acc, ControlCharactersTakenOutOfNameAndVersion) {
  testkit::TempDir t;
  testkit::write_file(t / "app/package.json",
                      R"({"name":"bell\u0007app\u001b[2J\u202egnp.exe","version":"1.0.0\u0007","scripts":{"build":"x"}})");
  const Detection d = pl::detect::detect(t / "app");
  EXPECT_EQ(d.name, "bellapp[2Jgnp.exe");
  EXPECT_EQ(d.version, std::nullopt);
  EXPECT_EQ(d.version_invalid, "1.0.0");
  for (const std::string want :
       {"The name \"bellapp[2Jgnp.exe\" held the control character U+0007, an escape character (U+001B) and a "
        "bidirectional control (U+202E), which Portlark left out.",
        "package.json has version \"1.0.0\\a\" with control characters in it, which Portlark left out here; write "
        "the version without them."})
    EXPECT_NE(std::find(d.notes.begin(), d.notes.end(), want), d.notes.end()) << want;
  // A ready-made build's name and version, and a folder's own name, go the same way.
  Detection made;
  made.name = "Tool\u0085";
  made.version = "\t2.0.0\x1b";
  drop_control_text(made);
  EXPECT_EQ(made.name, "Tool");
  EXPECT_EQ(made.version, "2.0.0");
  Acc named("/p/a\ab");
  EXPECT_EQ(finish(named).name, "ab");
  // Characters that show as nothing go too, so two names that look the same
  // are the same; the joiners scripts and emoji need stay.
  const std::pair<std::string, std::string> invisible[] = {
      {"ac\u200bme", "a zero-width space (U+200B)"},
      {"\ufeffacme", "a zero-width no-break space (U+FEFF)"},
      {"ac\u2060me\u2062", "a word joiner (U+2060) and an invisible operator (U+2062)"},
      {"ac\u00adme", "a soft hyphen (U+00AD)"},
  };
  for (const auto& [name, held] : invisible) {
    Detection seen;
    seen.name = name;
    drop_control_text(seen);
    EXPECT_EQ(seen.name, "acme") << name;
    EXPECT_EQ(seen.notes, (std::vector<std::string>{"The name \"acme\" held " + held + ", which Portlark left out."}));
  }
  Detection joined;
  joined.name = "\u0915\u094d\u200d\u0937 \U0001F469\u200d\U0001F4BB";
  drop_control_text(joined);
  EXPECT_EQ(joined.name, "\u0915\u094d\u200d\u0937 \U0001F469\u200d\U0001F4BB");
  EXPECT_TRUE(joined.notes.empty());
}

TEST(Acc, IconsOnlyForRegularFiles) {
  testkit::TempDir t;
  testkit::write_file(t / "a.png", "x");
  testkit::write_file(t / "b.png", "x");
  fs::create_directories(t / "dir.png");
  Acc acc(t.path());
  acc.icon(0, t / "missing.png");
  acc.icon(0, t / "dir.png");
  acc.icon(2, t / "a.png");
  acc.icon(1, t / "b.png");
  EXPECT_EQ(acc.icons.size(), 2u);
  EXPECT_EQ(finish(acc).icon, t / "b.png");
}

TEST(Acc, FinishedTargetIds) {
  Acc acc("/p");
  acc.target("web", "apps/site", web_in("apps/site"));
  acc.target("web", "apps/admin", web_in("apps/admin"));
  acc.target("web", "", web_in(""));
  acc.target("web", "one/app", web_in("one/app"));
  acc.target("web", "two/app", web_in("two/app"));
  acc.target("mac", "My App [x]", web_in(""));
  EXPECT_EQ(ids(finished_targets(acc)),
            (std::vector<std::string>{"web-site", "web-admin", "web", "web-app", "web-app-2", "mac"}));

  Acc clash("/p");
  clash.target("web", "", web_in(""));
  clash.target("web-2", "", web_in(""));
  clash.target("web", "", web_in(""));
  EXPECT_EQ(ids(finished_targets(clash)), (std::vector<std::string>{"web", "web-2", "web-3"}));
}

TEST(Acc, CrateTargetsUsedAsPathDependenciesAreDropped) {
  testkit::TempDir t;
  fs::create_directories(t / "app");
  fs::create_directories(t / "core");
  fs::create_symlink(t / "core", t / "core-link");
  Acc acc(t.path());
  acc.target("web", "", web_in(""));
  acc.crate_targets.push_back({t / "app", "app", web_in("app")});
  acc.crate_targets.push_back({t / "core-link", "core", web_in("core")});
  acc.path_deps.insert(fs::canonical(t / "core"));
  auto ts = finished_targets(acc);
  EXPECT_EQ(ids(ts), (std::vector<std::string>{"web", "crate"}));
  EXPECT_EQ(ts[1].build[0].cwd, "app");
}

TEST(Acc, VersionFilesOfPathDependencyCratesAreDropped) {
  testkit::TempDir t;
  Acc acc(t.path());
  acc.version("", "Cargo.toml", VersionFormat::cargo_toml, "2.0.0");
  acc.version("crates/a", "Cargo.toml", VersionFormat::cargo_toml, "0.3.1");
  acc.version("crates/b", "Cargo.toml", VersionFormat::cargo_toml, "0.1.0");
  acc.crate_versions.push_back({t / "crates/a", "crates/a/Cargo.toml"});
  acc.crate_versions.push_back({t / "crates/b", "crates/b/Cargo.toml"});
  acc.path_deps.insert(t / "crates/a");
  const Detection d = finish(acc);
  EXPECT_EQ(d.version_files, (std::vector<VersionFile>{{"Cargo.toml", VersionFormat::cargo_toml, "2.0.0"},
                                                       {"crates/b/Cargo.toml", VersionFormat::cargo_toml, "0.1.0"}}));
  EXPECT_EQ(d.version, "2.0.0");
}

// The machine detection runs on decides which targets start switched on.
TEST(Acc, FinishedSwitchesFitTheHost) {
  auto proposed = [](Acc& acc) {
    acc.target("mac", "", target("mac", "Mac app", model::Platform::mac_o_s, model::Stack::tauri, {}, {}));
    acc.target("lin", "", off_host(target("lin", "Linux app", model::Platform::linux, model::Stack::tauri, {}, {}), "linux"));
    acc.target("win", "", off_host(target("win", "Windows app", model::Platform::windows, model::Stack::tauri, {}, {}), "windows"));
    auto fat = target("fat", "Universal", model::Platform::cli, model::Stack::rust_crate,
                      {model::CommandSpec("lipo", {})}, {});
    fat.enabled = false;
    acc.target("fat", "", std::move(fat));
    acc.target("web", "", web_in(""));
  };
  auto switches = [](const std::vector<model::Target>& ts) {
    std::string out;
    for (const auto& t : ts) out += t.id + (t.enabled ? "+ " : "- ");
    return out;
  };
  Acc mac("/p");
  mac.host = model::Host::mac;
  proposed(mac);
  EXPECT_EQ(switches(finished_targets(mac)), "mac+ lin- win- fat- web+ ");
  Acc linux("/p");
  linux.host = model::Host::linux;
  proposed(linux);
  EXPECT_EQ(switches(finished_targets(linux)), "mac- lin+ win- fat- web+ ");
}

TEST(Acc, FoundIn) {
  struct Case {
    std::vector<std::string> cwds;
    std::vector<std::string> version_paths;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {{"apps/web/src", "apps/web", "apps/api"}, {}, {"apps/api", "apps/web"}},
      {{"apps/web/src", "apps/web"}, {}, {"apps/web"}},
      {{"apps/web"}, {"apps/web/package.json"}, {"apps/web"}},
      {{"apps/web"}, {"package.json"}, {}},
      {{""}, {}, {}},
      {{}, {}, {}},
      {{"a/x", "b/y/z", "b/w"}, {}, {"a", "b"}},
      {{}, {"src-tauri/Cargo.toml", "ui/package.json"}, {"src-tauri", "ui"}},
  };
  for (const auto& c : cases) {
    Acc acc("/p");
    for (const auto& cwd : c.cwds) acc.target("web", cwd, web_in(cwd));
    for (const auto& v : c.version_paths) {
      auto p = fs::path(v);
      acc.version(p.parent_path().string(), p.filename().string(), VersionFormat::package_json, "1.0.0");
    }
    EXPECT_EQ(found_in(acc, finished_targets(acc)), c.found) << testing::PrintToString(c.cwds);
  }
}

}  // namespace
