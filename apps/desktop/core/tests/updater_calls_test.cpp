// The updater's calls end to end: the plain error words, the image listing,
// the location tests, placing a copy, and the move offer against a scripted
// platform whose refusal lives in a real store.
#include <gtest/gtest.h>

#include <filesystem>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/desktop/placement.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = pl::desktop::updater;

struct Dir {
  testkit::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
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

// "copied PATH" or "kept PATH", or the reason.
std::string placed(const fs::path& source, const fs::path& folder, const up::PlaceChecks& checks) {
  auto p = up::place(source, folder, checks);
  if (!p) return p.error().display();
  return (p->how == up::Placed::How::copied ? "copied " : "kept ") + p->target.string();
}

TEST(UpdaterCalls, ErrorWordsMountsAndPlaces) {
  Dir d;
  auto chain = up::error_chain_of(
      *pl::json::parse_value(R"({"domain":"Other","code":1,"underlying":{"domain":"NSURLErrorDomain","code":-1009}})"));
  ASSERT_TRUE(chain);
  auto words = up::updater_error_text(*chain);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->message + "|" + words->detail, "Your Mac is offline.|Connect to the internet and try again.");

  testkit::write_file(d.root / "info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>images</key><array>"
                      "<dict><key>system-entities</key><array><dict><key>content-hint</key><string>EFI</string></dict>"
                      "</array></dict><dict><key>system-entities</key><array><dict><key>mount-point</key>"
                      "<string>/Volumes/Tool</string></dict></array></dict></array></dict></plist>\n");
  testkit::write_file(d.root / "bad.plist", "not a plist");
  EXPECT_EQ(up::mount_points_from_hdiutil_info(*pl::fsx::read_all(d.root / "info.plist")),
            std::vector<std::string>{"/Volumes/Tool"});
  EXPECT_TRUE(up::mount_points_from_hdiutil_info(*pl::fsx::read_all(d.root / "bad.plist")).empty());
  const fs::path h = d.root / "H";
  EXPECT_FALSE(up::is_download_place("/Volumes/Tool 2/X.app", {"/Volumes/Tool"}, h));
  EXPECT_TRUE(up::is_installed(h / "Applications/X.app", h));
}

TEST(UpdaterCalls, PlaceKeepsNewerCopiesOverOlderRefusesOthers) {
  Dir d;
  testkit::write_exec_script(d.root / "codesign", "exit 0");
  const auto source = d.app(d.root / "from", "com.example.x", "1.9");
  const fs::path into = d.root / "into";
  const std::string target = (into / "X.app").string();
  const up::PlaceChecks checks{d.root / "codesign", nullptr};
  d.app(into, "com.example.x", "1.10");
  EXPECT_EQ(placed(source, into, checks), "kept " + target);

  d.app(into, "com.example.x", "1.2");
  up::PlaceChecks running;
  running.is_running = [r = up::resolved(target)](const fs::path& q) { return up::resolved(q) == r; };
  EXPECT_EQ(placed(source, into, running), "kept " + target);
  EXPECT_EQ(placed(source, into, checks), "copied " + target);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(into)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"X.app"});

  d.app(into, "com.example.other", "1.0");
  EXPECT_EQ(placed(source, into, checks), "another app has that name");
  const auto no_id = d.app(d.root / "noid", "", "1.0");
  EXPECT_EQ(placed(no_id, into, {}), "the app has no bundle id");

  EXPECT_EQ(up::installed_cover(source, {"Y.app", "X.app"}, {d.root / "from"}, d.root / "codesign"), source);
}

std::optional<std::string> text_of(const pl::json::Object& o, std::string_view key) {
  const pl::json::Value* v = o.find(key);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

// The platform a scenario scripts; each call the offer makes is written down.
// Without "declined" the refusal is the store's own document.
class Scripted final : public up::MovePlatform {
 public:
  Scripted(const std::string& scenario, fs::path store) : s_(*pl::json::parse_value(scenario)->as_object()),
                                                          store_(std::move(store)) {
    if (auto* m = s_.find("mounts"); m && m->as_array())
      for (const auto& v : *m->as_array())
        if (v.as_string()) mounts_.push_back(*v.as_string());
  }
  std::string said;

  void later(std::function<void()> fn) override { fn(); }
  fs::path bundle() override { return text_of(s_, "bundle").value_or(""); }
  std::optional<fs::path> security_original(const fs::path&) override { return std::nullopt; }
  std::optional<std::string> main_info(std::string_view key) override {
    if (key == "CFBundleVersion") return text_of(s_, "version");
    if (key == "CFBundleDisplayName") return text_of(s_, "name");
    return std::nullopt;
  }
  fs::path home() override { return text_of(s_, "home").value_or(""); }
  bool has_environment(std::string_view name) override {
    const pl::json::Value* v = s_.find("sandboxed");
    return name == up::kSandboxVariable && v && v->as_bool() == true;
  }
  std::vector<std::string> mounts() override { return mounts_; }
  void wait_for_launch() override {}
  std::optional<fs::path> installed_cover(const fs::path&, const std::vector<std::string>&) override {
    return text_of(s_, "cover");
  }
  up::Declined declined() override {
    const pl::json::Value* v = s_.find("declined");
    if (!v) {
      auto store = pl::store::Store::open(store_);
      return store ? up::declined_of(*store) : up::Declined{};
    }
    if (v->as_string()) return up::Declined{false, *v->as_string()};
    return up::Declined{v->as_bool() == true, std::nullopt};
  }
  void store_declined(const std::string& version) override {
    said += "store-declined " + version + "\n";
    if (s_.find("declined")) return;
    if (auto store = pl::store::Store::open(store_)) (void)up::store_declined(*store, version);
  }
  size_t alert(const up::Alert& alert) override {
    said += "alert " + alert.message + "\n";
    return alert.buttons.size() == 2 && text_of(s_, "answer") != "move" ? 1 : 0;
  }
  pl::Result<up::Placed> place(const fs::path& bundle, const fs::path& folder) override {
    said += "place " + folder.string() + "\n";
    const auto how = text_of(s_, "place").value_or("fail");
    if (how == "fail") return std::unexpected(pl::msg(std::string(up::kAnotherApp)));
    return up::Placed{how == "kept" ? up::Placed::How::kept : up::Placed::How::copied, folder / bundle.filename()};
  }
  void start_program(const fs::path&, const std::vector<std::string>& args) override {
    said += "hand-over " + args.at(4) + " " + (args.at(5).empty() ? "-" : args.at(5)) + "\n";
  }
  void terminate() override { said += "terminate\n"; }

 private:
  pl::json::Object s_;
  fs::path store_;
  std::vector<std::string> mounts_;
};

TEST(UpdaterCalls, MoveOfferAsksOncePerVersion) {
  Dir d;
  const fs::path store = d.root / "store";
  auto offer = [&](const std::string& scenario) {
    pl::clock::FakeClock clock;  // the offer waits a moment before it asks
    pl::clock::ScopedClock scoped(clock);
    Scripted platform(scenario, store);
    up::offer_move(platform);  // the offer itself; the once-a-run guard is the start's
    return platform.said;
  };
  const std::string h = (d.root / "H").string();
  const std::string base = R"({"bundle":")" + h + R"(/Downloads/Portlark.app","home":")" + h +
                           R"(","mounts":[],"version":"1.0","name":"Portlark","sandboxed":false,"cover":null,)"
                           R"("answer":"not-now","place":"copied")";
  const std::string asked = "alert Move Portlark to Applications?\nstore-declined 1.0\n";
  EXPECT_EQ(offer(base + R"(,"declined":null})"), asked);
  EXPECT_EQ(offer(base + R"(,"declined":"1.0"})"), "");

  // Without "declined" the store's own document keeps the refusal.
  EXPECT_EQ(offer(base + "}"), asked);
  EXPECT_EQ(offer(base + "}"), "");

  EXPECT_EQ(offer(R"({"bundle":"/Volumes/Portlark/Portlark.app","home":")" + h +
                  R"(","mounts":["/Volumes/Portlark"],"version":"1.0","name":"Portlark",)"
                  R"("declined":"1.0","cover":"/Applications/Portlark.app"})"),
            "hand-over /Applications/Portlark.app /Volumes/Portlark\nterminate\n");
}

}  // namespace
