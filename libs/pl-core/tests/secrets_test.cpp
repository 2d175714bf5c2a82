#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pl/secrets.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace sec = pl::secrets;

const std::string kUseName = "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).";

std::string not_profile(const std::string& p) {
  return "\"" + p + "\" is not an account name: use letters, digits, - and _ (up to 32)";
}

TEST(SecretNames, Profiles) {
  EXPECT_EQ(sec::with_profile("github:token", "work"), "github:token#work");
  EXPECT_EQ(sec::with_profile("github:token", std::nullopt), "github:token");
  EXPECT_EQ(sec::with_profile("github:token", ""), "github:token");

  auto [base, profile] = sec::split_profile("github:token#");
  EXPECT_EQ(base, "github:token");
  EXPECT_EQ(profile, std::optional<std::string_view>(""));
  EXPECT_EQ(sec::split_profile("github:token").second, std::nullopt);
  EXPECT_EQ(sec::split_profile("a#b#c").second, std::optional<std::string_view>("b#c"));

  struct Case {
    std::string text;
    std::optional<std::string> profile;  // none: the default account
    std::string error;
  };
  const Case cases[] = {
      {" Default ", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"DEFAULT", std::nullopt, ""},
      {"work_2", "work_2", ""},
      {"\tteam-a\xE2\x80\x83", "team-a", ""},  // trimmed of Unicode white space (U+2003)
      {std::string(32, 'a'), std::string(32, 'a'), ""},
      {std::string(33, 'a'), std::nullopt, not_profile(std::string(33, 'a'))},
      {"b\xC3\xB6rk", std::nullopt, not_profile("b\xC3\xB6rk")},
      {" a b ", std::nullopt, not_profile("a b")},
  };
  for (const auto& c : cases) {
    auto r = sec::parse_profile(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.profile) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(SecretNames, CheckAccount) {
  for (const std::string& ok : std::vector<std::string>{"github:token", "asc:key_p8", "ai:openai", "github:token#work", "env:my-app:prod:API_KEY",
                         "a:b.c/d@e_f-g", "github:token#" + std::string(32, 'x')})
    EXPECT_TRUE(sec::check_account(ok)) << ok;
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"github", kUseName},
      {"github:", kUseName},
      {":token", kUseName},
      {"a::b", kUseName},
      {"github:to ken", kUseName},
      {"", kUseName},
      {"a:" + std::string(199, 'b'), kUseName},
      {"github:token#default", not_profile("default") + "."},
      {"github:token#", not_profile("") + "."},
      {"github:token#a#b", not_profile("a#b") + "."},
      {"github:token# work", not_profile(" work") + "."},
      {"github:token#Default", not_profile("Default") + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(sec::check_account(c.name).error().display(), c.error) << c.name;
  EXPECT_TRUE(sec::check_account("a:" + std::string(198, 'b')));
}

TEST(SecretNames, ProbeCheckAccount) {
  auto r = testkit::run_probe({"secrets", "check-account", "github:token#default"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"default\" is not an account name: use letters, digits, - and _ (up to 32).\n");
  r = testkit::run_probe({"secrets", "check-account", "github"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUseName + "\n");
  r = testkit::run_probe({"secrets", "check-account", "github:token#work"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SecretBackends, MemoryKeepsValuesPerAccount) {
  sec::MemoryBackend m;
  EXPECT_EQ(*m.get("a:b"), std::nullopt);
  EXPECT_TRUE(m.delete_("a:b"));
  ASSERT_TRUE(m.set("a:b", "one"));
  ASSERT_TRUE(m.set("a:b", "two"));
  ASSERT_TRUE(m.set("a:b#work", "w"));
  EXPECT_EQ(*m.get("a:b"), "two");
  EXPECT_EQ(*m.get_quiet("a:b#work"), "w");
  ASSERT_TRUE(m.delete_("a:b"));
  EXPECT_EQ(*m.get("a:b"), std::nullopt);
  EXPECT_EQ(*m.get("a:b#work"), "w");
}

TEST(SecretBackends, ScriptedFailsOnCueAndRecordsCalls) {
  using Op = sec::ScriptedBackend::Op;
  sec::ScriptedBackend s;
  s.fail_next(Op::set, pl::msg("Keychain: nope"));
  s.needs_consent("a:locked");
  s.preset("a:locked", "v");
  EXPECT_EQ(s.set("a:b", "x").error().display(), "Keychain: nope");
  EXPECT_TRUE(s.set("a:b", "x"));
  EXPECT_EQ(*s.get("a:locked"), "v");
  EXPECT_TRUE(s.get_quiet("a:locked").error().display().starts_with("Keychain: "));
  EXPECT_EQ(s.calls(), (std::vector<sec::ScriptedBackend::Call>{
                           {Op::set, "a:b"}, {Op::set, "a:b"}, {Op::get, "a:locked"}, {Op::get_quiet, "a:locked"}}));
}

}  // namespace
