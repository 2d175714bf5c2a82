#include <gtest/gtest.h>

#include "pl/publish/channel.hpp"

namespace {

namespace channel = pl::publish::channel;
using pl::model::Channel;

TEST(ChannelTest, ReadsThePrereleasePartAndWord) {
  EXPECT_EQ(channel::prerelease(" vv1.2.0-rc.1+exp "), "rc.1");
  EXPECT_EQ(channel::prerelease("1.2.0-"), std::nullopt);
  EXPECT_EQ(channel::prerelease("1.2.0+build-5"), std::nullopt);
  EXPECT_EQ(channel::pre_word("1.2.0-Beta2.1"), "beta");
  EXPECT_EQ(channel::pre_word("1.0.0-1"), std::nullopt);
  EXPECT_EQ(channel::pre_word("v1.2.0-RC.1"), "rc");
}

TEST(ChannelTest, EffectiveNoteAndTag) {
  struct Case {
    Channel asked;
    const char* version;
    Channel goes;
    const char* tag;
  };
  const Case cases[] = {
      {Channel::stable, "1.2.0", Channel::stable, "latest"},
      {Channel::stable, "v1.2.0-beta.3", Channel::beta, "beta"},
      {Channel::stable, "1.2.0-Alpha.1", Channel::alpha, "alpha"},
      {Channel::stable, "1.2.0-alpha2", Channel::alpha, "alpha"},
      {Channel::stable, "1.2.0-alphabet", Channel::beta, "alphabet"},
      {Channel::stable, "1.2.0+build-5", Channel::stable, "latest"},
      {Channel::beta, "1.2.0", Channel::beta, "beta"},
      {Channel::stable, "3.0.0-next.1", Channel::beta, "next"},
      {Channel::stable, "3.0.0-1", Channel::beta, "beta"},
      {Channel::alpha, "3.0.0-rc.1", Channel::alpha, "alpha"},
      // Words that would make the prerelease the default install, or that
      // a registry refuses as a tag, fall back to the channel's word.
      {Channel::stable, "2.0.0-latest.1", Channel::beta, "beta"},
      {Channel::stable, "2.0.0-x", Channel::beta, "beta"},
      {Channel::stable, "2.0.0-alpha.latest", Channel::alpha, "alpha"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel::effective(c.asked, c.version), c.goes) << c.version;
    EXPECT_EQ(channel::dist_tag(c.asked, c.version), c.tag) << c.version;
    EXPECT_EQ(channel::note(c.asked, c.version).has_value(), c.asked != c.goes) << c.version;
  }
  EXPECT_EQ(channel::note(Channel::stable, "2.0.0-rc.1"),
            "2.0.0-rc.1 is a prerelease version, so it goes out as a beta, not as the latest stable release.");
  EXPECT_EQ(channel::note(Channel::stable, "2.0.0-alpha"),
            "2.0.0-alpha is a prerelease version, so it goes out as an alpha, not as the latest stable release.");
}

TEST(ChannelTest, FeedNames) {
  EXPECT_EQ(channel::channel_feed_name("latest.json", "beta"), "beta/latest.json");
  EXPECT_EQ(channel::channel_feed_name("latest-linux-arm64.yml", "alpha"), "alpha-linux-arm64.yml");
  EXPECT_EQ(channel::channel_feed_name("latest.yml", "beta"), "beta.yml");
  EXPECT_EQ(channel::channel_feed_name("latest.yaml", "beta"), std::nullopt);
  EXPECT_EQ(channel::channel_feed_name("latestx.yml", "beta"), std::nullopt);
  EXPECT_EQ(channel::channel_feed_name("appcast.xml", "beta"), std::nullopt);
}

TEST(ChannelTest, OlderThanTheNewestStable) {
  EXPECT_TRUE(channel::is_older_than_newest("1.2.0", {"junk", "1.3.0"}));
  EXPECT_FALSE(channel::is_older_than_newest("1.2.0", {"1.3.0-beta.1"}));
  EXPECT_TRUE(channel::is_older_than_newest("2.0.0-rc.1", {"vv2.0.0"}));
  EXPECT_TRUE(channel::is_older_than_newest("1.2.3+b1", {"1.2.3+b2"}));
  EXPECT_FALSE(channel::is_older_than_newest("1.2.0", {"1.2.0", "1.1.9"}));
  EXPECT_FALSE(channel::is_older_than_newest("not a version", {"9.0.0"}));
  EXPECT_FALSE(channel::is_older_than_newest("1.2.0", {}));
}

}  // namespace
