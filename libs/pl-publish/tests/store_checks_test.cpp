// The store checks before filing: which checks block which kind, over which
// files, and the refusal they make.
#include <gtest/gtest.h>

#include "pl/publish/store_checks.hpp"

namespace {

namespace sc = pl::publish::store_checks;
using pl::jobs::JobKind;
using pl::jobs::JobRecord;
using pl::jobs::JobState;
using pl::package::Check;
using pl::package::Level;

JobRecord job(JobKind kind, JobState state, std::vector<std::string> paths) {
  JobRecord r;
  r.kind = kind;
  r.state = state;
  for (auto& p : paths) {
    pl::model::Artifact a;
    a.path = p;
    r.artifacts.push_back(a);
  }
  return r;
}

std::string paths(const std::vector<pl::model::Artifact>& files) {
  std::string out;
  for (const auto& f : files) out += (out.empty() ? "" : " ") + f.path.string();
  return out;
}

std::string ids(const std::vector<Check>& checks) {
  std::string out;
  for (const auto& c : checks) out += (out.empty() ? "" : " ") + c.id;
  return out;
}

TEST(StoreChecks, PrefixesPerKind) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(sc::check_prefixes("testflight"), (V{"plist.", "ios.", "entitlements."}));
  EXPECT_EQ(sc::check_prefixes("google-play"), V{"android."});
  EXPECT_EQ(sc::check_prefixes("edge-addons"), V{"ext."});
  EXPECT_EQ(sc::check_prefixes("crates-io"), V{"crate."});
  EXPECT_TRUE(sc::check_prefixes("github-releases").empty());
  EXPECT_TRUE(sc::check_prefixes("Google-Play").empty());
}

TEST(StoreChecks, NewestFilesOfEachKindInOrder) {
  const std::vector<JobRecord> jobs = {
      job(JobKind::notarize, JobState::succeeded, {"n.dmg"}),
      job(JobKind::package, JobState::failed, {"bad.zip"}),
      job(JobKind::build, JobState::succeeded, {"new.app", "new.txt"}),
      job(JobKind::package, JobState::succeeded, {"p.zip"}),
      job(JobKind::build, JobState::succeeded, {"old.app"}),
      job(JobKind::publish, JobState::succeeded, {"x"}),
  };
  EXPECT_EQ(paths(sc::newest_files(jobs)), "new.app new.txt p.zip n.dmg");
  EXPECT_TRUE(sc::newest_files(std::span<const JobRecord>{}).empty());
}

TEST(StoreChecks, WhatBlocksWhichKind) {
  const std::vector<Check> report = {
      Check("android.debuggable", Level::fail, "Debuggable build", ""),
      Check("android.min-sdk", Level::warn, "Min SDK", ""),
      Check("ext.gecko-id", Level::warn, "No gecko id", ""),
      Check("ext.mv3", Level::pass, "Manifest V3", ""),
      Check("npm.private", Level::fail, "Private package", ""),
      Check("plist.version", Level::fail, "Version", ""),
  };
  const std::vector<JobRecord> jobs = {job(JobKind::build, JobState::succeeded, {"a.apk"})};
  int reads = 0;
  sc::JobsOnce once = [&]() -> std::span<const JobRecord> {
    ++reads;
    return jobs;
  };
  std::vector<pl::model::Artifact> seen;
  sc::Report scripted = [&](const pl::model::Product&, const std::vector<pl::model::Artifact>& files) {
    seen = files;
    return report;
  };
  const pl::model::Product product;
  struct Case {
    std::string_view kind, blocking;
  };
  for (const Case& c : {Case{"google-play", "android.debuggable"}, Case{"firefox", "ext.gecko-id"},
                        Case{"chrome-web-store", ""}, Case{"pypi", ""}, Case{"npm", "npm.private"},
                        Case{"app-store", "plist.version"}})
    EXPECT_EQ(ids(sc::failed_checks(product, c.kind, once, scripted)), c.blocking) << c.kind;
  EXPECT_EQ(paths(seen), "a.apk");
  EXPECT_EQ(reads, 6);

  // A kind outside the table reads no job record and runs no report.
  reads = 0;
  seen.clear();
  EXPECT_TRUE(sc::failed_checks(product, "github-releases", once, scripted).empty());
  EXPECT_TRUE(sc::ensure_passes(product, "netlify", "N", once, scripted));
  EXPECT_EQ(reads, 0);

  auto refused = sc::ensure_passes(product, "firefox", "Fox", once, scripted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Fox is not ready to publish, so no request was filed. A store check failed: No gecko id.");
}

TEST(StoreChecks, RefusalAndSentences) {
  const std::vector<Check> two = {Check("android.debuggable", Level::fail, "Debuggable build", "").with_fix("turn it off"),
                                  Check("android.min-sdk", Level::fail, "Min SDK too low?", " ")};
  EXPECT_EQ(sc::refusal("Play", two),
            "Play is not ready to publish, so no request was filed. 2 store checks failed: Debuggable build. Fix: "
            "turn it off. Min SDK too low?");
  const std::vector<Check> one = {
      Check("ext.mv3", Level::fail, " Manifest V3 ", "Chrome takes only Manifest V3!").with_fix(" \t")};
  EXPECT_EQ(sc::refusal("Chrome", one),
            "Chrome is not ready to publish, so no request was filed. A store check failed: Manifest V3. Chrome "
            "takes only Manifest V3!");
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : {Case{"Manifest V3", "Manifest V3."}, Case{" Done. ", "Done."}, Case{"Why?", "Why?"},
                        Case{"Stop!", "Stop!"}, Case{"  ", ""}, Case{"", ""}})
    EXPECT_EQ(sc::sentence(c.in), c.out) << c.in;
}

}  // namespace
