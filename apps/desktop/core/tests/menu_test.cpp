// The menu bar's model, its events and the release-build test.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_host.hpp"
#include "pl/desktop/menu.hpp"
#include "pl/desktop/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace menu = pl::desktop::menu;
using namespace desktoptest;

TEST(Menu, TheUpdateItemOnlyInReleaseBuilds) {
  auto dev = menu::build(false, pl::model::Host::mac);
  auto rel = menu::build(true, pl::model::Host::mac);
  ASSERT_EQ(dev.size(), 6u);
  std::vector<std::string> titles;
  for (auto& m : dev) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Portlark", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(rel[0].items.size(), dev[0].items.size() + 1);
  EXPECT_EQ(rel[0].items[1].id, "app_updates");
  EXPECT_EQ(rel[0].items[1].text, "Check for Updates...");
  for (auto& i : dev[0].items) EXPECT_NE(i.id, "app_updates");
  size_t own = 0;
  for (auto& m : dev)
    for (auto& i : m.items)
      if (i.kind == menu::Item::Kind::Own) {
        ++own;
        EXPECT_TRUE(menu::is_sent(i.id)) << i.id;
      }
  EXPECT_EQ(own, 16u);
  EXPECT_EQ(dev[3].items[0].accel, "CmdOrCtrl+1");
  EXPECT_EQ(dev[5].items[2].text, "Report a Problem\u2026");
}

// One menu's entries as a line: own items by text, standard ones by name in
// brackets, separators as "-", a shortcut after its item.
std::string entries(const menu::Menu& m) {
  std::string out;
  for (const auto& i : m.items) {
    if (!out.empty()) out += " | ";
    if (i.kind == menu::Item::Kind::Separator) out += "-";
    else out += i.kind == menu::Item::Kind::Own ? i.text : "[" + i.id + "]";
    if (!i.accel.empty()) out += " " + i.accel;
  }
  return out;
}

TEST(Menu, OffAMacQuitIsUnderFilePreferencesUnderEditAboutUnderHelp) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release);
    const auto menus = menu::build(release, pl::model::Host::linux);
    std::vector<std::string> titles;
    for (auto& m : menus) titles.push_back(m.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
    EXPECT_EQ(entries(menus[0]),
              "Add Product... CmdOrCtrl+N | Open Folder... CmdOrCtrl+O | - | [close_window] | [quit]");
    EXPECT_EQ(entries(menus[1]),
              "[undo] | [redo] | - | [cut] | [copy] | [paste] | [select_all] | - | Preferences CmdOrCtrl+,");
    EXPECT_TRUE(entries(menus[4]).ends_with(release ? "Open-Source Licences | - | Check for Updates... | [about]"
                                                    : "Open-Source Licences | - | [about]"))
        << entries(menus[4]);
    // The same program ids as on a Mac, each once.
    std::vector<std::string> ids, mac_ids;
    for (auto& m : menus)
      for (auto& i : m.items) ids.push_back(i.id);
    for (auto& m : menu::build(release, pl::model::Host::mac))
      for (auto& i : m.items) mac_ids.push_back(i.id);
    std::ranges::sort(ids);
    std::ranges::sort(mac_ids);
    EXPECT_EQ(ids, mac_ids);
  }
  // The machine the program runs on decides by default.
  EXPECT_EQ(menu::build(false).front().title, pl::model::this_host() == pl::model::Host::mac ? "Portlark" : "File");
}

TEST(Menu, ChoicesBecomeMenuEventsOthersNothing) {
  FakeHost host;
  menu::on_event(host, "view_library");
  menu::on_event(host, "app_updates");  // the update check, no event
  menu::on_event(host, "about");
  menu::on_event(host, "made_up");
  auto seen = host.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "menu");
  EXPECT_EQ(pl::json::to_compact(seen[0].payload), R"({"id":"view_library"})");
}

TEST(Updater, AReleaseBuildHasTheFeedInItsInfoPlist) {
  testkit::TempDir dir;
  const fs::path program = dir / "X.app/Contents/MacOS/portlark-desktop";
  EXPECT_FALSE(pl::desktop::updater::is_release_at(program));
  testkit::write_file(dir / "X.app/Contents/Info.plist", "<plist>no feed</plist>");
  EXPECT_FALSE(pl::desktop::updater::is_release_at(program));
  testkit::write_file(dir / "X.app/Contents/Info.plist", "bplist00\x01SUFeedURL\x02");
  EXPECT_TRUE(pl::desktop::updater::is_release_at(program));
  EXPECT_FALSE(pl::desktop::updater::is_release_at("/portlark-desktop"));
  EXPECT_FALSE(pl::desktop::updater::is_release());  // the test program is no bundle
}

}  // namespace
