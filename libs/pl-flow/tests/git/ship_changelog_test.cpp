// The Ship run's Changelog step on real repositories: no commits yet, one
// commit and no tag, five commits since a tag. The notes and the commit they
// reach go into the draft release.
#include <gtest/gtest.h>

#include "../ship_fixture.hpp"

namespace {

using namespace ship_fixture;

struct ShipChangelog : ShipRun {
  std::optional<testkit::GitRepo> repo;
  void SetUp() override {
    ShipRun::SetUp();
    repo.emplace(root);
  }
  // The run's one detail, and the draft it kept.
  std::pair<std::string, pl::release::Release> changelog(const std::string& version) {
    auto done = ship({S::Changelog{}}, version);
    EXPECT_EQ(done.state, JobState::succeeded) << done.error.value_or("");
    const auto lines = log(done.id);
    auto saved = releases();
    auto at = std::ranges::find(saved, version, &pl::release::Release::version);
    EXPECT_NE(at, saved.end());
    return {lines.back(), at != saved.end() ? *at : pl::release::Release{}};
  }
};

TEST_F(ShipChangelog, DetailNotesAndCommit) {
  auto [empty, first] = changelog("0.1.0");
  EXPECT_EQ(empty, "Done: first release (no git history yet)");
  EXPECT_EQ(first.commit, std::nullopt);
  EXPECT_TRUE(first.notes.starts_with("## 0.1.0 (")) << first.notes;

  const std::string head = repo->commit("feat: search in notes");
  auto [one, second] = changelog("1.4.0");
  EXPECT_EQ(one, "Done: 1 change since the first commit");
  ASSERT_TRUE(second.commit);
  EXPECT_TRUE(head.starts_with(*second.commit) && second.commit->size() >= 7) << *second.commit;
  EXPECT_NE(second.notes.find("Search in notes"), std::string::npos) << second.notes;
  EXPECT_NE(second.notes.find("1.4.0"), std::string::npos) << second.notes;

  repo->tag("v1.0.0");
  for (int i = 0; i < 5; ++i) repo->commit("fix: thing " + std::to_string(i));
  auto [five, third] = changelog("1.5.0");
  EXPECT_EQ(five, "Done: 5 changes since v1.0.0");
  EXPECT_NE(third.commit, second.commit);
}

}  // namespace
