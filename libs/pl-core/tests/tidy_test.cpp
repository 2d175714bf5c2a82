// Tidying after products that left the library, and the file tests it rests on.
#include "context_fixture.hpp"

namespace {

using namespace ctxtest;
using pl::cleanup::Removed;
using Names = std::vector<std::string>;
// The ages used below lie on both sides of it: 500 s still counts as recent, 660 s no longer does.
constexpr auto kGrace = pl::cleanup::kTidyGrace;

// The folder and everything directly in it, `age` seconds old.
void age_tree(const fs::path& dir, int64_t age) {
  // Direct entries are enough, since recently_touched looks no deeper.
  for (const auto& e : fs::directory_iterator(dir)) testkit::touch_ago(e.path(), age);
  testkit::touch_ago(dir, age);
}

// Makes a folder that is ripe for tidying unless a smaller age is given. The file is written
// before the ageing because creating an entry renews the folder's own time.
fs::path old_folder(const fs::path& dir, int64_t age = 3600) {
  testkit::write_file(dir / "doc.json", "{}");
  age_tree(dir, age);
  return dir;
}

TEST(Cleanup, RecentlyTouched) {
  testkit::TempDir t;
  testkit::write_file(t / "old", "x");
  testkit::touch_ago(t / "old", 700);
  EXPECT_FALSE(pl::cleanup::recently_touched(t / "old", kGrace));
  testkit::touch_ago(t / "old", 500);
  EXPECT_TRUE(pl::cleanup::recently_touched(t / "old", kGrace));
  // A negative age puts the time ahead of the clock; such a file counts as recent and is kept.
  testkit::touch_ago(t / "old", -3600);  // in the future
  EXPECT_TRUE(pl::cleanup::recently_touched(t / "old", kGrace));
  EXPECT_TRUE(pl::cleanup::recently_touched(t / "missing", kGrace));  // no time: kept

  // A folder counts its newest direct entry, not deeper ones.
  old_folder(t / "dir");
  EXPECT_FALSE(pl::cleanup::recently_touched(t / "dir", kGrace));
  // Writing here renews the times of dir and deep, so both are aged again. The new file is then
  // the one fresh thing left, and it lies too deep to count.
  testkit::write_file(t / "dir/deep/new", "x");
  testkit::touch_ago(t / "dir/deep", 3600);
  testkit::touch_ago(t / "dir", 3600);
  EXPECT_FALSE(pl::cleanup::recently_touched(t / "dir", kGrace));
  testkit::write_file(t / "dir/new", "x");
  // Ages the folder but not its new entry, so the answer has to come from the entry.
  testkit::touch_ago(t / "dir", 3600);
  EXPECT_TRUE(pl::cleanup::recently_touched(t / "dir", kGrace));
}

TEST(Cleanup, EnvSecretProduct) {
  // The id is the text between the first and the second colon, or up to the end without a second
  // one.
  EXPECT_EQ(pl::cleanup::env_secret_product("env:app1:prod:TOKEN"), "app1");
  EXPECT_EQ(pl::cleanup::env_secret_product("env:app1"), "app1");
  // An env account with an empty id gives an empty string, which is distinct from the nullopt for
  // accounts of another kind.
  EXPECT_EQ(pl::cleanup::env_secret_product("env:"), "");
  EXPECT_EQ(pl::cleanup::env_secret_product("sparkle:app1"), std::nullopt);
  EXPECT_EQ(pl::cleanup::env_secret_product("github:token"), std::nullopt);
}

// Runs once without library.json and once with an empty list. Taken literally, either would make
// every product unknown and sweep everything away, so tidying does nothing and still reports
// success.
TEST(Tidy, AnEmptyOrMissingLibraryCondemnsNothing) {
  for (bool empty_file : {false, true}) {
    Fixture f;
    if (empty_file) testkit::write_file(f.root / "library.json", R"({"products": []})");
    f.job("1700000000-aaaaaaa1", "gone");
    f.request("gone");
    old_folder(f.root / "products/gone");
    old_folder(f.root / "samples/gone");
    auto r = f.c.prune_orphans();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, Removed{});
    // One job is two files, its .json record and its .log.
    EXPECT_EQ(f.job_files().size(), 2u);
    EXPECT_EQ(f.request_ids().size(), 1u);
    EXPECT_TRUE(fs::exists(f.root / "products/gone"));
    EXPECT_TRUE(fs::exists(f.root / "samples/gone"));
  }
}

TEST(Tidy, AnUnreadableLibraryIsAnErrorAndRemovesNothing) {
  Fixture f;
  testkit::write_file(f.root / "library.json", "{damaged");
  f.job("1700000000-aaaaaaa1", "gone");
  // Unlike an empty library, one that cannot be read is reported as an error.
  EXPECT_FALSE(f.c.prune_orphans());
  EXPECT_EQ(f.job_files().size(), 2u);
}

TEST(Tidy, JobsOfUnknownProducts) {
  Fixture f;
  // At least one known product is needed, or nothing would be tidied at all; the tests below add
  // one for the same reason.
  f.add("known");
  Value known_data = Value::object({{"product_id", "known"}});
  Value gone_data = Value::object({{"product_id", "gone"}});
  f.job("1700000000-aaaaaaa1", "gone", 660);                     // 11 minutes: deleted
  f.job("1700000000-aaaaaaa2", "gone", 300);                     // 5 minutes: stays
  f.job("1700000000-aaaaaaa3", "gone", 3600, JobKind::build, JobState::running);  // never
  f.job("1700000000-aaaaaaa4", "known");                         // stays
  // An import job without a product of its own is judged by the product_id in its data. The build
  // job with the same data, two lines down, is not.
  f.job("1700000000-aaaaaaa5", std::nullopt, 3600, JobKind::import, JobState::failed, gone_data);   // deleted
  f.job("1700000000-aaaaaaa6", std::nullopt, 3600, JobKind::import, JobState::failed, known_data);  // stays
  f.job("1700000000-aaaaaaa7", std::nullopt, 3600, JobKind::build, JobState::failed, gone_data);    // stays
  f.job("1700000000-aaaaaaa8", std::nullopt);                   // stays
  // Lists one job that goes and one that stays, to show that tidying drops just the entry of the
  // removed job.
  testkit::write_file(f.root / "notified.json", R"({"jobs":["1700000000-aaaaaaa1","1700000000-aaaaaaa2"]})");

  auto r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->jobs, 2u);
  for (const char* gone : {"1700000000-aaaaaaa1", "1700000000-aaaaaaa5"}) {
    EXPECT_FALSE(fs::exists(f.jobs_dir() / (std::string(gone) + ".json"))) << gone;
    EXPECT_FALSE(fs::exists(f.jobs_dir() / (std::string(gone) + ".log"))) << gone;
  }
  // Eight jobs make 16 files; the two removed ones take 4 with them.
  EXPECT_EQ(f.job_files().size(), 12u);
  EXPECT_EQ(testkit::read_file(f.root / "notified.json").find("aaaaaaa1"), std::string::npos);
  EXPECT_NE(testkit::read_file(f.root / "notified.json").find("aaaaaaa2"), std::string::npos);
}

TEST(Tidy, RequestsOfUnknownProducts) {
  Fixture f;
  f.add("known");
  auto gone_old = f.request("gone", 700);
  auto gone_new = f.request("gone", 120);
  auto known = f.request("known", 7200);
  // The decision comes before the ageing because it writes the request's file and would make it
  // recent again.
  ASSERT_TRUE(f.c.approvals.decide(gone_old.id, true));
  testkit::touch_ago(f.c.approvals.path(gone_old.id), 700);  // approved, not pending: still tidied
  auto r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->approvals, 1u);
  Names left{gone_new.id, known.id};
  // Ids need not sort in the order of creation, so the expected names are sorted for the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(f.request_ids(), left);
}

TEST(Tidy, EnvironmentSecretsOfUnknownProducts) {
  Fixture f;
  f.add("known");
  // A clock that moves on command makes the saved times exact: OLD is saved at minute 0, NEW at
  // minute 5, and the tidying runs at minute 10.
  pl::clock::FakeClock fake(pl::clock::SystemTime{} + std::chrono::seconds(1'800'000'000));
  pl::clock::ScopedClock scoped(fake);
  ASSERT_TRUE(f.c.secrets.set("env:gone:prod:OLD", "v"));
  ASSERT_TRUE(f.c.secrets.set("github:token", "v"));
  // Names an unknown product but is not an env account, so it stays.
  ASSERT_TRUE(f.c.secrets.set("sparkle:gone", "v"));
  fake.advance(std::chrono::minutes(5));
  ASSERT_TRUE(f.c.secrets.set("env:gone:prod:NEW", "v"));
  ASSERT_TRUE(f.c.secrets.set("env:known:prod:TOKEN", "v"));
  fake.advance(std::chrono::minutes(5));  // OLD is 10 minutes old now
  // An account in the index without a saved time is not protected by one.
  testkit::write_file(f.root / "secret-index.json", R"(["env:gone:prod:NEW","env:gone:prod:OLD",)"
                                                     R"("env:known:prod:TOKEN","env:undated:x:Y","github:token","sparkle:gone"])");
  auto r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  // OLD has reached its 10 minutes and the undated account has no time to protect it. NEW, at 5
  // minutes, stays.
  EXPECT_EQ(r->secrets, 2u);
  EXPECT_EQ(f.c.secrets.accounts(),
            (Names{"env:gone:prod:NEW", "env:known:prod:TOKEN", "github:token", "sparkle:gone"}));

  // Saved times that cannot be read keep every secret.
  fake.advance(std::chrono::hours(1));
  testkit::write_file(f.c.secrets.dates_path(), "{damaged");
  // Without this the damaged times could be restored from their copy.
  fs::remove(pl::store::backup_path(f.c.secrets.dates_path()));
  r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->secrets, 0u);
  EXPECT_EQ(f.c.secrets.accounts().size(), 4u);
}

TEST(Tidy, ProductFoldersOfUnknownProducts) {
  Fixture f;
  // Ids whose file-name form differs from the id itself keep their documents.
  f.add("My App");
  f.add(".dotted.");
  old_folder(f.c.store.product_dir("My App"));
  old_folder(f.c.store.product_dir(".dotted."));
  old_folder(f.root / "products/gone");
  // Names with a leading dot are passed over, however old they are.
  old_folder(f.root / "products/.hidden");
  old_folder(f.root / "products/fresh");
  testkit::write_file(f.root / "products/fresh/releases.json", "[]");
  // The document is two minutes old, which keeps the whole folder although its product is unknown.
  testkit::touch_ago(f.root / "products/fresh/releases.json", 120);
  testkit::write_file(f.root / "products/a-file", "x");
  // A plain file among the product folders is left alone.
  testkit::touch_ago(f.root / "products/a-file", 3600);
  old_folder(f.t / "outside");
  // The link is brand new but its target is old; it is removed all the same, so its own age does
  // not protect it.
  fs::create_directory_symlink(f.t / "outside", f.root / "products/linked");

  auto r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  Names removed = r->products;
  // Folders are met in no fixed order, so the names are sorted before comparing.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Names{"gone", "linked"}));
  EXPECT_EQ(Fixture::names(f.root / "products"), (Names{".hidden", "My-App", "a-file", "dotted", "fresh"}));
  EXPECT_TRUE(fs::exists(f.t / "outside/doc.json"));  // the link went, not what it points at
}

TEST(Tidy, SampleCopiesThatHoldNoProduct) {
  Fixture f;
  const fs::path samples = f.root / "samples";
  old_folder(samples / "kept");
  fs::create_directories(samples / "kept/deep/app");
  // Creating deep/app renewed the time of kept. Ageing it again leaves the product inside as the
  // one reason to keep it.
  age_tree(samples / "kept", 3600);
  // The product's root lies two levels below the sample folder, which is enough to hold the whole
  // copy.
  f.add("app", "App", samples / "kept/deep/app");
  old_folder(samples / "gone");
  old_folder(samples / ".hidden");
  old_folder(samples / "fresh", 60);
  old_folder(f.t / "outside");
  // Here a link that leads out of the samples folder stays, unlike the one among the product
  // folders, which is removed.
  fs::create_directory_symlink(f.t / "outside", samples / "link-out");

  auto r = f.c.prune_orphans();
  ASSERT_TRUE(r) << r.error().display();
  // Paths are reported in their resolved form, so the expected one is built from the resolved
  // samples folder.
  EXPECT_EQ(r->samples, (std::vector<fs::path>{pl::cleanup::real(samples) / "gone"}));
  EXPECT_EQ(Fixture::names(samples), (Names{".hidden", "fresh", "kept", "link-out"}));
  EXPECT_TRUE(fs::exists(f.t / "outside/doc.json"));
}

TEST(Tidy, GraceTimeIsTheCallersChoice) {
  Fixture f;
  f.add("known");
  f.job("1700000000-aaaaaaa1", "gone", 120);
  // At 120 s the job is still within the default grace. It must survive this call for the 60 s
  // limit below to have something to remove.
  EXPECT_EQ(f.c.prune_orphans()->jobs, 0u);
  EXPECT_EQ(f.c.prune_orphans_older_than(std::chrono::seconds(60))->jobs, 1u);
}

}  // namespace
