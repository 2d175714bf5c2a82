// The updater's verbs as another process sees them: the plain error words,
// the image listing, the location tests, placing a copy and the move offer.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

struct Probe {
  testkit::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  testkit::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), "desktop");
    return testkit::run_probe(args, {{"PORTLARK_HOME", (root / "store").string()}});
  }
  // X.app with an XML Info.plist.
  fs::path app(const fs::path& dir, const std::string& id, const std::string& version) const {
    std::string keys;
    if (!id.empty()) keys += "<key>CFBundleIdentifier</key><string>" + id + "</string>";
    keys += "<key>CFBundleVersion</key><string>" + version + "</string>";
    testkit::write_file(dir / "X.app/Contents/Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                            "<plist version=\"1.0\"><dict>" + keys + "</dict></plist>\n");
    return dir / "X.app";
  }
};

TEST(UpdaterProbe, ErrorWordsMountsAndPlaces) {
  Probe p;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  testkit::write_file(p.root / "info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>images</key><array>"
                      "<dict><key>system-entities</key><array><dict><key>content-hint</key><string>EFI</string></dict>"
                      "</array></dict><dict><key>system-entities</key><array><dict><key>mount-point</key>"
                      "<string>/Volumes/Tool</string></dict></array></dict></array></dict></plist>\n");
  testkit::write_file(p.root / "bad.plist", "not a plist");
  const std::string h = (p.root / "H").string();
  for (const auto& c : std::vector<Case>{
           {{"updater-error", R"({"domain":"Other","code":1,"underlying":{"domain":"NSURLErrorDomain","code":-1009}})"},
            "Your Mac is offline.|Connect to the internet and try again.\n"},
           {{"mounts", (p.root / "info.plist").string()}, "/Volumes/Tool\n"},
           {{"mounts", (p.root / "bad.plist").string()}, ""},
           {{"download-place", "/Volumes/Tool 2/X.app", "--home", h, "--mount", "/Volumes/Tool"}, "false\n"},
           {{"is-installed", h + "/Applications/X.app", "--home", h}, "true\n"},
       }) {
    auto r = p.run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
}

TEST(UpdaterProbe, PlaceKeepsNewerCopiesOverOlderRefusesOthers) {
  Probe p;
  testkit::write_exec_script(p.root / "codesign", "exit 0");
  const auto source = p.app(p.root / "from", "com.example.x", "1.9");
  const fs::path into = p.root / "into";
  const std::string target = (into / "X.app").string();
  const std::vector<std::string> place = {"place", source.string(), into.string(), "--codesign",
                                          (p.root / "codesign").string()};
  p.app(into, "com.example.x", "1.10");
  auto kept = p.run(place);
  EXPECT_EQ(kept.out, "kept " + target + "\n") << kept.err;

  p.app(into, "com.example.x", "1.2");
  auto running = p.run({"place", source.string(), into.string(), "--running", target});
  EXPECT_EQ(running.out, "kept " + target + "\n") << running.err;
  auto copied = p.run(place);
  EXPECT_EQ(copied.out, "copied " + target + "\n") << copied.err;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(into)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"X.app"});

  p.app(into, "com.example.other", "1.0");
  auto other = p.run(place);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "another app has that name\n");
  const auto no_id = p.app(p.root / "noid", "", "1.0");
  auto none = p.run({"place", no_id.string(), into.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "the app has no bundle id\n");

  auto cover = p.run({"cover", source.string(), (p.root / "from").string(), "Y.app", "X.app", "--codesign",
                      (p.root / "codesign").string()});
  EXPECT_EQ(cover.out, source.string() + "\n");
}

TEST(UpdaterProbe, MoveOfferAsksOncePerVersion) {
  Probe p;
  const std::string h = (p.root / "H").string();
  const std::string base = R"({"bundle":")" + h + R"(/Downloads/Portlark.app","home":")" + h +
                           R"(","mounts":[],"version":"1.0","name":"Portlark","sandboxed":false,"cover":null,)"
                           R"("answer":"not-now","place":"copied")";
  const std::string asked = "alert Move Portlark to Applications?\nstore-declined 1.0\n";
  auto first = p.run({"move-offer", base + R"(,"declined":null})"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, asked);
  EXPECT_EQ(p.run({"move-offer", base + R"(,"declined":"1.0"})"}).out, "");

  // Without "declined" the store's own document keeps the refusal.
  EXPECT_EQ(p.run({"move-offer", base + "}"}).out, asked);
  EXPECT_EQ(p.run({"move-offer", base + "}"}).out, "");

  auto covered = p.run({"move-offer", R"({"bundle":"/Volumes/Portlark/Portlark.app","home":")" + h +
                                          R"(","mounts":["/Volumes/Portlark"],"version":"1.0","name":"Portlark",)"
                                          R"("declined":"1.0","cover":"/Applications/Portlark.app"})"});
  EXPECT_EQ(covered.out, "hand-over /Applications/Portlark.app /Volumes/Portlark\nterminate\n");
}

}  // namespace
