// The change log since the last release, the empty draft and the suggested
// bump, on real git repositories and a store with the product's releases.
#include "pl/flow/release.hpp"

#include <gtest/gtest.h>

#include "demo_library.hpp"
#include "pl/json/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace flow_release = pl::flow::release;
using pl::release::Release;
using pl::release::ReleaseState;

Release release(std::string version, ReleaseState state, std::optional<std::string> commit = std::nullopt,
                std::string created = "2024-01-01T00:00:00Z") {
  Release r;
  r.version = std::move(version);
  r.state = state;
  r.commit = std::move(commit);
  r.created = std::move(created);
  return r;
}

// A store with product "demo" in a repository of four commits: c1, c2 tagged
// with the product's prefix, c3, c4.
struct Since : DemoLibrary {
  std::string c1, c2, c3, c4;

  void SetUp() override {
    DemoLibrary::SetUp();
    product.tag_prefix = " demo-v ";
    save();
    c1 = repo.commit("feat: one");
    c2 = repo.commit("fix: two");
    repo.tag("demo-v1.0.0");
    repo.tag("v9.0.0");  // another product's prefix
    c3 = repo.commit("feat: three");
    c4 = repo.commit("fix: four");
  }
  // The product's whole release history from now on.
  void published(const std::vector<Release>& list) {
    ASSERT_TRUE(ctx->store.remove_doc("demo", pl::release::history::kReleasesDoc));
    for (const auto& r : list) ASSERT_TRUE(pl::release::history::save_release(ctx->store, "demo", r));
  }
  std::optional<std::string> from(std::optional<std::string_view> given = std::nullopt) {
    auto log = flow_release::changes_since_release(*ctx, product, given);
    EXPECT_TRUE(log) << log.error().display();
    return log ? log->from : std::nullopt;
  }
};

TEST_F(Since, StartPointBetweenPublishedCommitAndTag) {
  // Nothing published: the product's own tag, never another prefix's.
  EXPECT_EQ(from(), "demo-v1.0.0");
  auto log = flow_release::changes_since_release(*ctx, product, std::nullopt).value();
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].text, "four");
  EXPECT_FALSE(log.first_release);

  struct Case {
    const char* what;
    std::vector<Release> releases;
    std::string expected;
  };
  const std::string gone(40, 'e');
  const Case cases[] = {
      {"released after the tag", {release("1.1.0", ReleaseState::published, c3)}, c3},
      {"the tag is later", {release("0.9.0", ReleaseState::published, c1)}, "demo-v1.0.0"},
      {"the tag is the published commit", {release("1.0.0", ReleaseState::published, c2)}, "demo-v1.0.0"},
      {"the commit is gone", {release("1.1.0", ReleaseState::published, gone)}, "demo-v1.0.0"},
      // Only the newest published release counts: a newer draft or an older published one does not.
      {"newest published",
       {release("1.2.0", ReleaseState::draft, c4, "2024-03-01T00:00:00Z"),
        release("1.1.0", ReleaseState::published, " " + c3 + "\n", "2024-02-01T00:00:00Z"),
        release("0.9.0", ReleaseState::published, c1)},
       c3},
  };
  for (const auto& c : cases) {
    published(c.releases);
    EXPECT_EQ(from(), c.expected) << c.what;
  }
  // A given start wins over the published release.
  EXPECT_EQ(from(std::string_view(c1)), c1);
  EXPECT_EQ(flow_release::changes_since_release(*ctx, product, std::string_view(c1))->entries.size(), 3u);
}

TEST_F(Since, WholeHistoryBranchesAndBadStarts) {
  // No tag with the prefix and nothing published: the whole history.
  product.tag_prefix = "other-";
  auto whole = flow_release::changes_since_release(*ctx, product, std::nullopt).value();
  EXPECT_EQ(whole.from, std::nullopt);
  EXPECT_TRUE(whole.first_release);
  EXPECT_EQ(whole.entries.size(), 4u);
  product.tag_prefix.reset();  // "v": the other product's tag is now this one's
  EXPECT_EQ(from(), "v9.0.0");
  product.tag_prefix = "demo-v";

  // A published commit on a branch HEAD does not contain.
  repo.git({"checkout", "-q", "-b", "side", c2});
  const std::string side = repo.commit("fix: side");
  repo.git({"checkout", "-q", "main"});
  published({release("1.1.0", ReleaseState::published, side)});
  EXPECT_EQ(from(), "demo-v1.0.0");

  // A start that is neither tag nor commit: the reader's error unchanged.
  auto bad = flow_release::changes_since_release(*ctx, product, std::string_view("nope"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("nope is not a tag or commit here. Recent tags: "))
      << bad.error().display();
}

TEST_F(Since, EmptyDraftAndSuggestion) {
  const auto log = flow_release::changes_since_release(*ctx, product, std::nullopt).value();  // feat + fix
  const auto bump = pl::release::semver::suggest_bump(log, "1.0.0");
  ASSERT_TRUE(bump);

  Release with_files = release("1.0.0", ReleaseState::draft);
  with_files.artifacts.emplace_back().path = "app.zip";
  struct Case {
    const char* what;
    std::vector<Release> releases;
    bool empty;
  };
  const Case cases[] = {
      {"no releases", {}, false},
      {"an empty draft", {release("1.0.0", ReleaseState::draft)}, true},
      {"a leading v differs", {release("v1.0.0", ReleaseState::draft)}, false},
      {"a draft with files", {with_files}, false},
      {"published", {release("1.0.0", ReleaseState::published)}, false},
  };
  for (const auto& c : cases) {
    published(c.releases);
    auto draft = flow_release::empty_draft(*ctx, "demo", "1.0.0");
    EXPECT_EQ(draft.has_value(), c.empty) << c.what;
    auto suggested = flow_release::suggest_for(*ctx, "demo", "1.0.0", log);
    EXPECT_EQ(suggested, c.empty ? std::nullopt : bump) << c.what;
  }
}

TEST(ReleaseLines, VersionFileLines) {
  const pl::detect::VersionFile files[] = {{"package.json", pl::detect::VersionFormat::package_json, "1.2.0"},
                                           {"src-tauri/Cargo.toml", pl::detect::VersionFormat::cargo_toml, "1.1.0"}};
  EXPECT_EQ(flow_release::version_file_lines(files),
            (std::vector<std::string>{"package.json 1.2.0", "src-tauri/Cargo.toml 1.1.0"}));
  EXPECT_TRUE(flow_release::version_file_lines({}).empty());
}

TEST_F(Since, ChangesAndSuggestionThroughTheStore) {
  auto changes = [&](std::optional<std::string_view> from = std::nullopt) {
    return flow_release::changes_since_release(*ctx, *ctx->store.product("demo"), from);
  };
  auto log = changes();
  ASSERT_TRUE(log) << log.error().display();
  EXPECT_EQ(log->from, "demo-v1.0.0");
  EXPECT_EQ(log->entries.size(), 2u);
  auto given = changes(c3);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->from, c3);

  auto suggest = [&] {
    auto s = flow_release::suggest_for(*ctx, "demo", "1.0.0", *changes());
    return s ? s->line() : "none";
  };
  EXPECT_EQ(suggest(), "1.1.0 (minor: 1 feature)");
  published({release("1.0.0", ReleaseState::draft)});
  EXPECT_EQ(suggest(), "none");
}

}  // namespace
