// The menu bar's model, its events and the release-build test.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "pl/desktop/menu.hpp"
#include "pl/desktop/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace menu = pl::desktop::menu;
using namespace desktoptest;

TEST(Menu, TheUpdateItemOnlyInReleaseBuilds) {
  auto dev = menu::build(false);
  auto rel = menu::build(true);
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
