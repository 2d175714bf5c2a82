// `portlark detect` as an outsider runs it: golden plain and JSON answers.
#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace {

using testkit::run_portlark;
using testkit::write_file;

const std::string kNoCommandNote =
    "No build command was found here. Add one: `portlark target add <product> --run \"<command>\" --output <path>`, "
    "or in the app, Add a build command, or import a ready-made build.";

std::string looked_in(const std::string& root) {
  return "Looked in " + root +
         " and the folders below it, 3 levels deep. Skipped: node_modules, target, .git, build, dist, Pods, "
         "DerivedData, .build, .next, .output, .svelte-kit, out, vendor, __pycache__, .venv, venv, hidden folders, and "
         "test, example and docs folders.";
}

TEST(DetectCommand, MissingPathNamesTheExpandedPath) {
  testkit::TempDir dir;
  for (auto [typed, shown] : {std::pair{dir.str() + "/nosuch", dir.str() + "/nosuch"},
                              std::pair{std::string("~/nosuch"), dir.str() + "/nosuch"}}) {
    auto r = run_portlark({"detect", typed, "--json"}, {{"HOME", dir.str()}});
    EXPECT_EQ(r.status, 1);
    // JSON answers write the home folder as ~.
    EXPECT_EQ(r.out, "{\n  \"error\": \"There is no folder or file at ~/nosuch.\",\n  \"job_id\": null,\n  "
                     "\"success\": false\n}\n");
    EXPECT_EQ(r.err, "There is no folder or file at " + shown + ".\n");
  }
}

TEST(DetectCommand, EmptyFolder) {
  testkit::TempDir dir;
  const std::string root = (dir / "empty").string();
  std::filesystem::create_directory(root);
  auto r = run_portlark({"detect", root, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"name\": \"empty\",\n  \"stacks\": [],\n  \"targets\": [],\n  \"version\": null,\n"
                   "  \"bundle_id\": null,\n  \"summary\": null,\n  \"icon\": null,\n  \"version_files\": [],\n"
                   "  \"notes\": [\n    \"" +
                       std::string("No build command was found here. Add one: `portlark target add <product> --run "
                                   "\\\"<command>\\\" --output <path>`, or in the app, Add a build command, or import a "
                                   "ready-made build.") +
                       "\",\n    \"" + looked_in(root) +
                       "\"\n  ],\n  \"found_in\": [],\n  \"version_invalid\": null,\n  \"ready_made\": false\n}\n");
  auto plain = run_portlark({"detect", root});
  EXPECT_EQ(plain.out, "empty\nStacks: none found\nNote: " + kNoCommandNote + "\nNote: " + looked_in(root) + "\n");
}

TEST(DetectCommand, StaticSiteWithVersionFile) {
  testkit::TempDir dir;
  write_file(dir / "site/index.html", "<html></html>");
  write_file(dir / "site/VERSION", "1.2.3\n\n");
  auto plain = run_portlark({"detect", (dir / "site").string()});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "site\nVersion: 1.2.3\nStacks: Static site\nTarget web: Web  no commands\n");
  auto r = run_portlark({"detect", (dir / "site").string(), "--json"});
  EXPECT_EQ(r.out, R"({
  "name": "site",
  "stacks": [
    "static_site"
  ],
  "targets": [
    {
      "id": "web",
      "name": "Website",
      "platform": "web",
      "stack": "static_site",
      "build": [],
      "outputs": [
        "."
      ],
      "requires": [],
      "enabled": true
    }
  ],
  "version": "1.2.3",
  "bundle_id": null,
  "summary": null,
  "icon": null,
  "version_files": [
    {
      "path": "VERSION",
      "format": "version_file",
      "version": "1.2.3"
    }
  ],
  "notes": [],
  "found_in": [],
  "version_invalid": null,
  "ready_made": false
}
)");
}

TEST(DetectCommand, FilesReadyMadeOrNot) {
  testkit::TempDir dir;
  write_file(dir / "MyApp.dmg", "");
  write_file(dir / "notes.txt", "hello\n");
  auto dmg = run_portlark({"detect", (dir / "MyApp.dmg").string()});
  EXPECT_EQ(dmg.status, 0);
  EXPECT_EQ(dmg.out,
            "MyApp\nA ready-made build: Portlark can package and publish it, not rebuild it.\nNote: MyApp.dmg is a "
            "ready-made build (dmg for macOS, 0 bytes). There is nothing to build; add it as it is.\n");
  auto json = run_portlark({"detect", (dir / "MyApp.dmg").string(), "--json"});
  EXPECT_NE(json.out.find("\n  \"ready_made\": true\n}\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\n  \"name\": \"MyApp\",\n"), std::string::npos) << json.out;
  auto txt = run_portlark({"detect", (dir / "notes.txt").string()});
  EXPECT_EQ(txt.status, 0);
  EXPECT_EQ(txt.out,
            "notes.txt\nStacks: none found\nNote: notes.txt is a file, not a project folder or a ready-made build. "
            "Choose the project folder, or a file ending in .app .xcarchive .dmg .pkg .zip .tar.gz .tgz .ipa .apk .aab "
            ".exe .msi .msix .msixbundle .appimage .deb .rpm .crx .xpi .crate .whl.\n");
}

}  // namespace
