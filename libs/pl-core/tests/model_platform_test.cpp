#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pl/model/platform.hpp"

namespace {

using pl::model::Channel;
using pl::model::Platform;
using pl::model::Stack;

TEST(Platform, SortsInDeclaredOrder) {
  std::vector<Platform> v = {Platform::cli, Platform::mac_o_s, Platform::web, Platform::windows};
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<Platform>{Platform::mac_o_s, Platform::windows, Platform::web, Platform::cli}));
}

TEST(Platform, NamesAreExact) {
  EXPECT_EQ(pl::model::name(Platform::i_pad_o_s), "i_pad_o_s");
  EXPECT_EQ(pl::model::display_name(Platform::mac_o_s), "macOS");
  EXPECT_EQ(pl::model::label(Platform::cli), "Command line");
  EXPECT_EQ(pl::model::label(Platform::browser_extension), "Browser extension");
  EXPECT_EQ(pl::model::platform_from_name("package"), Platform::package);
  for (auto word : {"macOS", "MAC_O_S", " mac_o_s", ""}) EXPECT_FALSE(pl::model::platform_from_name(word)) << word;
  for (size_t i = 0; i < pl::model::platform_names.size(); ++i)
    EXPECT_EQ(pl::model::platform_from_name(pl::model::platform_names[i]), static_cast<Platform>(i));
}

TEST(Stack, OtherCarriesItsText) {
  EXPECT_EQ(Stack(Stack::tauri), Stack::tauri);
  EXPECT_NE(Stack::other_named("Custom"), Stack::other_named("custom"));
  EXPECT_EQ(Stack::other_named(""), Stack(Stack::other));
  EXPECT_NE(Stack::other_named("x"), Stack(Stack::xcode));
  EXPECT_EQ(pl::model::name(Stack::cloudflare_worker), "cloudflare_worker");
  EXPECT_EQ(pl::model::stack_kind_from_name("svelte_kit"), Stack::svelte_kit);
  EXPECT_FALSE(pl::model::stack_kind_from_name("other"));
}

TEST(Channel, DefaultAndNames) {
  EXPECT_EQ(Channel{}, Channel::stable);
  EXPECT_EQ(pl::model::display_name(Channel::beta), "Beta");
  EXPECT_EQ(pl::model::channel_from_name("alpha"), Channel::alpha);
  EXPECT_FALSE(pl::model::channel_from_name("Stable"));
}

}  // namespace
