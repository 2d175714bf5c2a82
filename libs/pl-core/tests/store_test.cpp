/*
 * Drives a Store inside the test process on a fresh temporary root and checks both the returned
 * values and the exact bytes on disk. Fixture tests open the store in SetUp under a fake clock,
 * then change it through its own calls or overwrite library.json and settings.json behind its back
 * to set off recovery. Failures are compared by their display text, and a refused change has to
 * leave the file as it was. Recovery notes are held outside the Store object, so they must be
 * drained before a test counts them.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pl/base/clock.hpp"
#include "pl/json/json.hpp"
#include "pl/store/settings.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pl::store;
using pl::model::Product;
using testkit::read_file;
using testkit::write_file;

// The default name matters: UpdateProductIsTheOneLockedChange expects its length, 4. The added
// time is fixed text and does not follow the fake clock.
Product make(std::string id, std::string name = "Demo") {
  Product p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.root = "/projects/demo";
  p.source = pl::model::Source::Local{};
  p.added = "2024-01-01T00:00:00Z";
  return p;
}

// Keeps the stored order, so comparing the result checks positions as well as membership.
std::vector<std::string> ids(const std::vector<Product>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

class StoreTest : public testing::Test {
 protected:
  // Notes left by an earlier test in the same process are dropped first; otherwise the checks for
  // exactly one note would count them too.
  void SetUp() override {
    (void)take_recovery_notes();
    // None of the three nested folders exists yet, so open has to create the parents as well.
    store.emplace(std::move(*Store::open(t / "a/b/root")));
  }
  fs::path root() const { return store->root(); }
  // For a library that is expected to read: the result is dereferenced without a look at its
  // error.
  std::vector<std::string> stored_ids() { return ids(*store->products()); }

  // Members are destroyed in reverse order, so the store goes first, then the clock scope and its
  // clock, and the folder last.
  testkit::TempDir t;
  // Stands still unless told to move. That is why the set-aside files below have a known time,
  // 1700000000, in their names.
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope{fake};
  std::optional<Store> store;
};

TEST_F(StoreTest, OpenCreatesTheRootAndWritesNothing) {
  EXPECT_TRUE(fs::is_directory(root()));
  // A missing library.json reads as an empty library, not as an error, and reading does not create
  // the file.
  EXPECT_TRUE(store->products()->empty());
  EXPECT_TRUE(fs::is_empty(root()));
  EXPECT_EQ(store->product("x").error().display(), "not found: product x");
}

TEST_F(StoreTest, SaveProductReplacesInPlaceOrAppends) {
  ASSERT_TRUE(store->save_product(make("one")));
  const std::string first = read_file(root() / "library.json");
  EXPECT_TRUE(first.starts_with("{\n  \"products\": [\n    {\n      \"id\": \"one\","));
  EXPECT_FALSE(first.ends_with("\n"));
  EXPECT_EQ(read_file(root() / "library.json.bak"), first);

  ASSERT_TRUE(store->save_product(make("two")));
  ASSERT_TRUE(store->save_product(make("one", "Renamed")));
  // Saving "one" again changed it where it stood; removing and appending would have given two,
  // one.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(store->product("one")->name, "Renamed");
  EXPECT_EQ(read_file(root() / "library.json.bak"), read_file(root() / "library.json"));
}

// An empty root (PORTLARK_HOME set to "") is the working folder.
TEST(Store, EmptyRootIsTheWorkingFolder) {
  testkit::TempDir t;
  const fs::path before = fs::current_path();
  fs::current_path(t.path());
  auto st = Store::open("");
  // The && chain gives false when open fails, so a failed store is not dereferenced.
  const bool saved = st && st->save_product(make("a")).has_value();
  // The working folder belongs to the whole process. It is put back before the first ASSERT, which
  // could leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(fs::exists(t / "library.json"));
  EXPECT_TRUE(fs::exists(t / "library.json.bak"));
}

TEST_F(StoreTest, RemoveProductDeletesItsFolder) {
  ASSERT_TRUE(store->save_product(make("one")));
  // Creates products/one, so the removal below has a folder to delete.
  ASSERT_TRUE(store->put_doc("one", "releases", std::vector<std::string>{"1.0"}));
  const std::string before = read_file(root() / "library.json");
  EXPECT_EQ(store->remove_product("nope").error().display(), "not found: product nope");
  EXPECT_EQ(read_file(root() / "library.json"), before);

  ASSERT_TRUE(store->remove_product("one"));
  // The last product leaves an empty list behind; the file itself stays.
  EXPECT_EQ(read_file(root() / "library.json"), "{\n  \"products\": []\n}");
  EXPECT_FALSE(fs::exists(root() / "products/one"));
}

TEST_F(StoreTest, UpdateProductIsTheOneLockedChange) {
  ASSERT_TRUE(store->save_product(make("one")));
  EXPECT_EQ(store->update_product("nope", [](Product&) {}).error().display(), "not found: product nope");

  // The callback's return value comes back inside the result: "Demo" has 4 letters. A callback
  // that returns nothing works too, as above.
  auto r = store->update_product("one", [](Product& p) { p.version = "1.2.0"; return p.name.size(); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(store->product("one")->version, "1.2.0");

  // A failing change writes nothing.
  const std::string before = read_file(root() / "library.json");
  auto refused = store->update_product("one", [](Product& p) -> pl::Status {
    // Changes the product handed to the callback before refusing, so the unchanged bytes below
    // show that the edit was dropped.
    p.version = "9";
    return std::unexpected(pl::msg("refused"));
  });
  EXPECT_EQ(refused.error().display(), "refused");
  EXPECT_EQ(read_file(root() / "library.json"), before);
}

TEST_F(StoreTest, AnExceptionPoisonsTheStoreLock) {
  ASSERT_TRUE(store->save_product(make("one")));
  // The exception reaches the caller, and from then on this store refuses reads as well as
  // changes.
  EXPECT_THROW((void)store->update_product("one", [](Product&) { throw std::runtime_error("bug"); }),
               std::runtime_error);
  for (const auto& e : {store->products().error(), store->save_product(make("two")).error(),
                        store->remove_product("one").error(),
                        store->with_library_locked([](const Library&) {}).error()})
    EXPECT_EQ(e.display(), "store lock poisoned");
}

TEST_F(StoreTest, LibraryFilesThatDoNotRead) {
  // An extra member is passed over and dropped by the next save.
  write_file(root() / "library.json", "{\"products\": [], \"extra\": 1}");
  EXPECT_TRUE(store->products()->empty());
  ASSERT_TRUE(store->save_product(make("one")));
  EXPECT_EQ(read_file(root() / "library.json").find("extra"), std::string::npos);

  // Valid JSON of the wrong shape: every operation fails, the file stays.
  write_file(root() / "library.json", "\"text\"");
  // Column 6 is the closing quote of the six-character text.
  for (const auto& e : {store->products().error(), store->save_product(make("two")).error()})
    EXPECT_EQ(e.display(), "library.json: invalid type: string \"text\", expected struct Library at line 1 column 6");
  write_file(root() / "library.json", "{\"products\": [{\"id\": \"x\"}]}");
  // Column 25 is the brace that closes the inner object, where the missing name is noticed.
  EXPECT_EQ(store->products().error().display(), "library.json: missing field `name` at line 1 column 25");
  EXPECT_EQ(read_file(root() / "library.json"), "{\"products\": [{\"id\": \"x\"}]}");
  // The wrong shape does not count as damage: a good copy from the save above exists, yet it is
  // not restored and no note is made.
  EXPECT_TRUE(take_recovery_notes().empty());
}

TEST_F(StoreTest, DamagedLibraryIsRestoredFromItsCopy) {
  ASSERT_TRUE(store->save_product(make("one")));
  write_file(root() / "library.json", "{");
  // Recovery prints its note to stderr; capturing it lets the text be checked.
  testing::internal::CaptureStderr();
  // A plain read sets off the restore.
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"one"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("portlark: library.json was damaged. The damaged file was kept as ")) << err;
  EXPECT_EQ(take_recovery_notes().size(), 1u);
  EXPECT_EQ(read_file(root() / "library.json.corrupt-1700000000"), "{");

  // The same damage inside a change (the locks already held) recovers too.
  write_file(root() / "library.json", "{");
  testing::internal::CaptureStderr();
  // The change has to build on the restored list. Starting from an empty one would leave "two"
  // alone.
  ASSERT_TRUE(store->save_product(make("two")));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"one", "two"}));
  // The clock has not moved, so the first name is taken; a counter is added and the earlier
  // damaged file survives.
  EXPECT_TRUE(fs::exists(root() / "library.json.corrupt-1700000000-1"));

  // Without a copy the library is an error and stays in place, whereas damaged settings are set
  // aside and replaced by defaults.
  fs::remove(root() / "library.json.bak");
  write_file(root() / "library.json", "{");
  EXPECT_EQ(store->products().error().display(),
            "library.json is damaged (it is not valid JSON) and there is no earlier copy to restore. It was left as "
            "it is: " + (root() / "library.json").string());
  EXPECT_EQ(read_file(root() / "library.json"), "{");
}

TEST_F(StoreTest, ProductDocuments) {
  EXPECT_EQ(store->doc_path("my app", "dmg-layout"), root() / "products/my-app/dmg-layout.json");
  // Whatever the id holds, its folder sits directly under products: slashes and dots cannot climb
  // out or start a new root.
  for (const char* id : {"../../x", "..", "a/../../b", "/etc"})
    EXPECT_EQ(store->product_dir(id).parent_path(), root() / "products") << id;

  // A missing document is a success holding an empty optional, and asking for it creates no
  // folder.
  EXPECT_FALSE(store->doc<std::vector<std::string>>("p", "releases")->has_value());
  EXPECT_FALSE(fs::exists(root() / "products"));

  // With no document yet, the callback starts from an empty list; its return value, 1 after one
  // push, comes back in the result.
  auto n = store->update_doc<std::vector<std::string>>("p", "releases", [](std::vector<std::string>& v) {
    EXPECT_TRUE(v.empty());
    v.push_back("1.0");
    return v.size();
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  const fs::path doc = root() / "products/p/releases.json";
  EXPECT_EQ(read_file(doc), "[\n  \"1.0\"\n]");
  EXPECT_EQ(read_file(backup_path(doc)), read_file(doc));

  // A failing change writes nothing.
  auto refused = store->update_doc<std::vector<std::string>>(
      "p", "releases", [](std::vector<std::string>& v) -> pl::Status {
        v.clear();
        return std::unexpected(pl::msg("no"));
      });
  EXPECT_FALSE(refused);
  // Two dereferences: one for the result, one for the optional inside it.
  EXPECT_EQ(**store->doc<std::vector<std::string>>("p", "releases"), std::vector<std::string>{"1.0"});

  ASSERT_TRUE(store->remove_doc("p", "releases"));
  EXPECT_FALSE(fs::exists(doc));
  EXPECT_FALSE(fs::exists(backup_path(doc)));
  // Removing a document that does not exist counts as success.
  EXPECT_TRUE(store->remove_doc("p", "never"));
}

TEST_F(StoreTest, GlobalDocumentsAndBuildLimits) {
  using pl::settings::BuildLimits;
  // No settings file exists yet, so these are the defaults.
  EXPECT_EQ(pl::settings::build_limits(*store), (BuildLimits{15, 60}));
  EXPECT_EQ(pl::settings::activity_keep_days(*store), 30u);
  struct Case {
    const char* json;
    BuildLimits limits;
  };
  // One bad value discards both limits: with "20" as text, the valid 90 beside it is dropped too
  // and the result is 15, 60. Zero is accepted, unrelated members are ignored, and a repeated
  // member is refused.
  const Case cases[] = {
      {"{\"build_idle_minutes\": 0}", {0, 60}},
      {"{\"build_idle_minutes\": \"20\", \"build_max_minutes\": 90}", {15, 60}},
      {"{\"build_max_minutes\": 90, \"theme\": \"dark\", \"notifications\": true}", {15, 90}},
      {"{\"build_max_minutes\": -1}", {15, 60}},
      {"{\"build_max_minutes\": 1.5}", {15, 60}},
      {"{\"build_max_minutes\": 5, \"build_max_minutes\": 6}", {15, 60}},
      {"[]", {15, 60}},
  };
  for (const auto& c : cases) {
    write_file(root() / "settings.json", c.json);
    EXPECT_EQ(pl::settings::build_limits(*store), c.limits) << c.json;
  }
  write_file(root() / "settings.json", "{\"activity_keep_days\": 7, \"theme\": \"dark\"}");
  EXPECT_EQ(pl::settings::activity_keep_days(*store), 7u);
  // Reading the settings leaves their bytes and their unrelated members alone.
  EXPECT_EQ(read_file(root() / "settings.json"), "{\"activity_keep_days\": 7, \"theme\": \"dark\"}");

  // A damaged settings file: the copy's values, the damaged bytes kept aside.
  ASSERT_TRUE(store->put_global("settings", pl::json::Value::object({{"build_idle_minutes", 3}})));
  write_file(root() / "settings.json", "{");
  testing::internal::CaptureStderr();
  // The 3 comes from the copy that put_global left; 60 is the default for the limit the copy does
  // not name.
  EXPECT_EQ(pl::settings::build_limits(*store), (BuildLimits{3, 60}));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(take_recovery_notes().size(), 1u);
  EXPECT_EQ(read_file(root() / "settings.json.corrupt-1700000000"), "{");
  // Without a usable copy it is set aside all the same, said so, and the defaults are used.
  fs::remove(root() / "settings.json.bak");
  // The 3 can still be made out here, but text that is not valid JSON gives no values at all.
  write_file(root() / "settings.json", "{\"build_idle_minutes\": 3");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pl::settings::build_limits(*store), (BuildLimits{15, 60}));
  const std::string err = testing::internal::GetCapturedStderr();
  const fs::path corrupt = root() / "settings.json.corrupt-1700000000-1";
  const std::string note = "settings.json was damaged (it is not valid JSON) and there was no earlier copy. The "
                           "damaged file was kept as " + corrupt.string() + ". The defaults are used.";
  EXPECT_EQ(err, "portlark: " + note + "\n");
  EXPECT_EQ(take_recovery_notes(), std::vector<std::string>{note});
  EXPECT_EQ(read_file(corrupt), "{\"build_idle_minutes\": 3");
  // The damaged file was moved, not copied, so the next read finds none and falls back to 30.
  EXPECT_FALSE(fs::exists(root() / "settings.json"));
  EXPECT_EQ(pl::settings::activity_keep_days(*store), 30u);
  // Puts a settings file back for set_aside_global below.
  ASSERT_TRUE(store->put_global("settings", pl::json::Value::object({{"build_idle_minutes", 3}})));

  // Global names are flattened to a single file name as well, so "../" cannot leave the root.
  EXPECT_EQ(store->global_path("../ai models"), root() / "-ai-models.json");
  auto aside = store->set_aside_global("settings", "bad");
  ASSERT_TRUE(aside);
  // The caller's word and the clock's time form the suffix. Afterwards the document reads as
  // missing, not as damaged.
  EXPECT_EQ(*aside, root() / "settings.json.bad-1700000000");
  EXPECT_FALSE(store->global<pl::json::Value>("settings")->has_value());
}

}  // namespace
