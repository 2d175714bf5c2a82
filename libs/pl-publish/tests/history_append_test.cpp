// The publish history: appending, reading, refusing bad records, and a damaged history.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace history = pl::publish::history;

std::string line(const std::string& job) {
  return R"({"at":"t","destination":"Shelf","version":"1.0.0","channel":"beta","ok":true,"job_id":")" + job + "\"}";
}

TEST(History, AppendsReadsAndRefusesBadRecords) {
  testkit::TempDir t;
  auto store = *pl::store::Store::open(t / "home");
  for (const char* job : {"1-a", "2-b", "3-c"})
    ASSERT_TRUE(history::append(store, "demo", *pl::json::from_text<history::PublishRecord>(line(job))));
  auto list = history::try_history(store, "demo");
  ASSERT_TRUE(list) << list.error().display();
  const std::string shown = pl::json::to_compact(*list);
  const size_t c = shown.find("3-c"), b = shown.find("2-b"), a = shown.find("1-a");
  EXPECT_TRUE(c < b && b < a && a != std::string::npos) << shown;
  EXPECT_NE(shown.find(R"("build":null)"), std::string::npos);
  EXPECT_NE(shown.find(R"("url":null,"job_id")"), std::string::npos);

  const std::string bad[] = {
      R"({"at":"t","destination":"d","version":"1","channel":"stable","ok":true})",
      R"({"at":"t","destination":"d","version":"1","channel":"gamma","ok":true,"job_id":"j"})",
      R"({"at":"t","destination":"d","version":"1","channel":"stable","ok":"yes","job_id":"j"})",
      R"({"at":"t","at":"u","destination":"d","version":"1","channel":"stable","ok":true,"job_id":"j"})",
  };
  for (const auto& record : bad) EXPECT_FALSE(pl::json::from_text<history::PublishRecord>(record)) << record;

  const auto doc = store.doc_path("demo", history::kDocument);
  testkit::write_file(doc, "[" + bad[0] + "]");
  auto refused = history::try_history(store, "demo");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("missing field `job_id` "), std::string::npos) << refused.error().display();
  EXPECT_TRUE(history::history(store, "demo").empty());
  EXPECT_FALSE(history::append(store, "demo", *pl::json::from_text<history::PublishRecord>(line("4-d"))));
  EXPECT_EQ(testkit::read_file(doc), "[" + bad[0] + "]") << "a document it could not read is not written";
}

TEST(HistoryDamage, RestoresTheEarlierCopyOrLeavesTheFile) {
  testkit::TempDir t;
  auto store = *pl::store::Store::open(t / "store");
  history::PublishRecord r;
  r.at = "t";
  r.destination = "Shelf";
  r.version = "1";
  r.job_id = "1-a";
  ASSERT_TRUE(history::append(store, "demo", r));
  r.job_id = "2-b";
  ASSERT_TRUE(history::append(store, "demo", r));
  const auto doc = store.doc_path("demo", history::kDocument);
  testkit::write_file(doc, "[{not json");
  auto restored = history::try_history(store, "demo");
  ASSERT_TRUE(restored) << restored.error().display();
  ASSERT_EQ(restored->size(), 2u);
  EXPECT_EQ((*restored)[0].job_id, "2-b");
  auto notes = pl::store::take_recovery_notes();
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("The earlier copy was restored."), std::string::npos) << notes.back();

  std::filesystem::remove(doc.string() + ".bak");
  testkit::write_file(doc, "[{not json");
  auto left = history::try_history(store, "demo");
  ASSERT_FALSE(left);
  EXPECT_NE(left.error().display().find("It was left as it is"), std::string::npos) << left.error().display();
  EXPECT_TRUE(history::history(store, "demo").empty());
  EXPECT_FALSE(history::append(store, "demo", r));
}

}  // namespace
