// portlark again end to end: failed publish and rollback requests filed once
// more on a store made by this test, the requests made and failed through
// pl-probe, the product folder a git repository.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using pl::release::Release;

// Checks that failed or rejected publish and rollback requests can be filed again from the command
// line, and that requests which cannot be are refused with advice. SetUp builds one product with
// two published versions, a recorded build and the destination below. A test files a request
// through probe, decides or fails it, runs portlark again as a separate process, then reads the
// stored requests back. The processes share state through the store and config folders, so the
// order of the calls decides what each one finds.
pl::model::DestinationConfig deploy() {
  return {"command",
          "Deploy",
          {{"commands", "sh deploy.sh {version}"}, {"rollback", "sh deploy.sh {version}"}},
          "",
          pl::model::Channel::stable};
}

// The program sends the person to the window only where it lies beside it.
std::string note(std::string_view nothing_was, const std::string& id) {
  if (!testkit::app_beside_portlark())
    return fmt::format("Nothing was {0}. The person approves request {1} with `portlark approve {1}` in their own "
                       "terminal. `portlark wait {1}` waits for it.",
                       nothing_was, id);
  return fmt::format(
      "Nothing was {0}. The person approves request {1} in the Portlark app (or types `portlark approve {1}` in their "
      "own terminal). `portlark wait {1}` waits for it.",
      nothing_was, id);
}

// dir comes first because members are initialized in the order they are declared, and the paths
// and tools below are built from it. files stays empty until SetUp fills it.
struct Again : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path folder = dir / "demo";
  testkit::FakeTools tools{dir / "home"};
  std::string files;  // the build's, as JSON

  // A fatal failure here keeps the test body from running. One inside save returns from save
  // alone, so SetUp goes on to its next step, but the body is still skipped.
  void SetUp() override {
    testkit::GitRepo repo(folder);
    repo.write("deploy.sh", "echo \"$1\"\n");
    repo.write("dist/app.zip", "zip");
    repo.commit("feat: first");
    save({deploy()});
    auto store = pl::store::Store::open(store_root);
    // The first pair gives the list its type, so the second can be bare braces. 1.4.0 is the later
    // release and matches the product's version, which leaves 1.3.0 as the one to roll back to.
    for (auto [version, created] : {std::pair{"1.3.0", "2024-01-01T00:00:00Z"}, {"1.4.0", "2024-02-01T00:00:00Z"}}) {
      Release r(version, pl::model::Channel::stable);
      r.state = pl::release::ReleaseState::published;
      r.created = created;
      ASSERT_TRUE(pl::release::history::save_release(*store, "demo", r));
      ASSERT_TRUE(pl::publish::history::append(*store, "demo", pl::publish::history::reached(deploy(), 0, version, "job")));
    }
    // Doubled braces come out as single ones and the lone {} takes the path. The path goes in
    // unescaped, so it must hold no quote or backslash. The size of 3 is the length of the text
    // written to dist/app.zip.
    files = fmt::format(R"([{{"path":"{}","kind":"zip","platform":"web","size":3}}])",
                                          (folder / "dist/app.zip").string());
    ASSERT_EQ(probe({"jobs", "record-build", "demo", "app", "succeeded", files}).status, 0);
  }
  // Writes the product under the same id on each call, so a test can call it again to change the
  // destinations between two program runs. It is const because it changes files on disk and no
  // member.
  void save(std::vector<pl::model::DestinationConfig> destinations) const {
    auto store = pl::store::Store::open(store_root);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.version = "1.4.0";
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    ASSERT_TRUE(store->save_product(p));
  }
  // Requests filed by one program are approved and filed again by others.
  testkit::Env env() const { return testkit::lasting_secrets(tools.store_env(store_root), dir / "config"); }
  testkit::RunResult portlark(const std::vector<std::string>& args) const { return testkit::run_portlark(args, env()); }
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  // Approved, then failed; its id.
  std::string failed(const testkit::RunResult& filed) const {
    // The checks are EXPECT because ASSERT returns without a value, which a function returning a
    // string does not allow.
    EXPECT_EQ(filed.status, 0) << filed.err;
    // The output starts with the id: ap- and ten more characters, 13 in all, as in ap-0000000000.
    const std::string id = filed.out.substr(0, 13);
    EXPECT_EQ(probe({"approvals", "decide", id, "yes"}).status, 0);
    EXPECT_EQ(probe({"approvals", "fail", id, "It broke."}).status, 0);
    return id;
  }
  // Reads files, so it works only after SetUp has filled it.
  std::string failed_publish() const {
    return failed(probe({"publish", "file", "demo", "1.4.0", "", "0", files}));
  }
  // The payload is passed on as given, with no check here. That lets a test file one that again
  // cannot read, such as a version that is a number.
  std::string failed_request(const std::string& action, const std::string& payload) const {
    return failed(probe({"approvals", "request", "demo", action, payload}));
  }
  // Output that does not parse becomes a default Value. The tests dereference what find returns,
  // so the id must be that of a stored request.
  json::Value request(const std::string& id) const {
    return json::parse_value(probe({"approvals", "get", id}).out).value_or(json::Value());
  }
  // Counts the list without --all, which leaves out the failed and rejected requests. Output that
  // is not a JSON array counts as 0.
  size_t pending() const {
    auto list = json::parse_value(portlark({"approvals", "--json"}).out);
    return list && list->as_array() ? list->as_array()->size() : 0;
  }
};

TEST_F(Again, FilesAFailedPublishOnceWithTheSameInputs) {
  const std::string old = failed_publish();
  auto r = portlark({"again", old});
  ASSERT_EQ(r.status, 0) << r.err;
  // The last "request ap-" stands in the closing note. Adding 8 skips the word request and its
  // space, so the 13 characters taken start at ap-.
  const std::string id = r.out.substr(r.out.rfind("request ap-") + 8, 13);
  ASSERT_NE(id, old);
  auto out = testkit::lines(r.out);
  EXPECT_EQ(out.back(), note("published", id));
  // A blank line sets the note apart from the text before it.
  EXPECT_EQ(out[out.size() - 2], "");
  EXPECT_FALSE(r.out.starts_with("already waiting"));

  const auto before = request(old), after = request(id);
  // Compares these three keys one by one, so other parts of the payload are free to differ between
  // the two requests.
  for (const char* key : {"version", "notes", "artifacts"})
    EXPECT_EQ(*after.find("payload")->find(key), *before.find("payload")->find(key)) << key;
  EXPECT_EQ(*after.find("requested_by"), json::Value("cli"));
  // Filing again leaves the old request failed, which is why the same old id can be used for the
  // calls below.
  EXPECT_EQ(*before.find("state"), json::Value("failed"));

  // The request filed above is still undecided, so a second call answers with its id and files
  // nothing new.
  r = portlark({"again", old});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("already waiting: " + id + "\n")) << r.out;
  r = portlark({"again", old, "--json"});
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("already_waiting"), json::Value(true));
  EXPECT_EQ(*answer->find("approval_id"), json::Value(id));
  // The key must be present and hold null: find is dereferenced without a check.
  EXPECT_TRUE(answer->find("added_destination")->is_null());
  EXPECT_EQ(*answer->find("message"), json::Value(note("published", id)));
  // Three calls of again for the same old id have left one waiting request.
  EXPECT_EQ(pending(), 1u);

  // The new request is itself pending, so it cannot be the one to file again, though naming the
  // old id still succeeds.
  r = portlark({"again", id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Only a failed request, or a publish or rollback said no to, can be filed again; this one is pending.\n");
}

// A publish said no to, by the person or withdrawn when its destination
// changed, is asked for again as a failed one is; a rejected build is not.
TEST_F(Again, ARejectedPublishIsAskedForAgain) {
  auto filed = probe({"publish", "file", "demo", "1.4.0", "", "0", files});
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string old = filed.out.substr(0, 13);
  ASSERT_EQ(probe({"approvals", "decide", old, "no"}).status, 0);
  auto r = portlark({"again", old});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.starts_with("already waiting"));
  EXPECT_EQ(pending(), 1u);
  // The old request keeps its state, so the person's no stays on record beside the new request.
  EXPECT_EQ(*request(old).find("state"), json::Value("rejected"));

  auto build = probe({"approvals", "request", "demo", "build", "{}"});
  ASSERT_EQ(build.status, 0) << build.err;
  const std::string no = build.out.substr(0, 13);
  ASSERT_EQ(probe({"approvals", "decide", no, "no"}).status, 0);
  r = portlark({"again", no});
  EXPECT_EQ(r.status, 1);
  // A build is asked for again by building: the refusal says so.
  EXPECT_EQ(r.err, "Only a failed request, or a publish or rollback said no to, can be filed again; this one is "
                   "rejected. `portlark build demo` files a new one.\n");
}

// Both rounds name the same failed request while the first round's new one still waits. The second
// must again start with the title, not with "already waiting" as a publish would. The payload
// names just 1.3.0; the 1.4.0 in the title comes from what SetUp stored.
TEST_F(Again, ARollbackIsFiledAgainAndNeverFoundWaiting) {
  const std::string old = failed_request("rollback", R"({"to":"1.3.0"})");
  for (int round = 0; round < 2; ++round) {
    auto r = portlark({"again", old});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Roll back Demo from 1.4.0 to 1.3.0")) << r.out;
    const std::string id = r.out.substr(r.out.rfind("request ap-") + 8, 13);
    EXPECT_EQ(testkit::lines(r.out).back(), note("rolled back", id));
  }
}

// A waiting request the version before filed carries no seal of its filing:
// listed with its own sentence, it takes no yes and is filed again afresh,
// the old one then failed with the new one's id.
TEST_F(Again, ARequestOfTheVersionBeforeIsFiledAgain) {
  auto filed = probe({"publish", "file", "demo", "1.4.0", "", "0", files});
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string old = filed.out.substr(0, 13);
  const fs::path file = store_root / "approvals" / (old + ".json");
  auto record = json::parse_value(testkit::read_file(file));
  ASSERT_TRUE(record);
  // Taking out this one key from a request filed normally leaves the rest of the record as the
  // program wrote it, so the missing key alone causes what follows.
  record->as_object()->erase("filed");
  testkit::write_file(file, json::to_pretty(*record));
  const std::string sentence = "This request (" + old +
                               ") was filed by an earlier version of Portlark, which did not seal requests when they "
                               "were filed; nothing was approved; file it again.";
  // The state is still shown as pending; the sentence and the hint come on lines of their own,
  // indented by four spaces.
  auto listed = portlark({"approvals"});
  EXPECT_NE(listed.out.find(old + "  pending   publish  Run your commands for Demo 1.4.0  (asked by the terminal)\n    " +
                            sentence + "\n    File it again with `portlark again " + old + "`.\n"),
            std::string::npos)
      << listed.out;
  // This is the one request in the store, so it is the first in the list. JSON carries the same
  // sentence under reason.
  EXPECT_EQ(*json::parse_value(portlark({"approvals", "--json"}).out)->as_array()->at(0).find("reason"),
            json::Value(sentence));

  auto r = portlark({"again", old});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = r.out.substr(r.out.rfind("request ap-") + 8, 13);
  EXPECT_NE(id, old);
  EXPECT_FALSE(r.out.starts_with("already waiting")) << "the old one is never taken as waiting: " << r.out;
  // Unlike a request that had already failed, this one was pending, so filing it again has to
  // close it. Otherwise both would wait and the count below would be 2.
  EXPECT_EQ(*request(old).find("state"), json::Value("failed"));
  EXPECT_EQ(*request(old).find("error"), json::Value(sentence + " It was filed again as " + id + "."));
  EXPECT_EQ(pending(), 1u);
  // Listed with where it went, and no hint to file it again.
  listed = portlark({"approvals", "--all"});
  EXPECT_NE(listed.out.find("    " + sentence + " It was filed again as " + id + ".\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("portlark again " + old), std::string::npos) << listed.out;
}

TEST_F(Again, RefusalsFileNothing) {
  // Filed while Deploy is still set up, and used only after save({}) below has removed that
  // destination.
  const std::string publish = failed_publish();
  const std::string notarize = failed_request("notarize", "{}");
  // Filing accepts this payload; the wrong type is reported when again reads the version.
  const std::string broken = failed_request("publish", R"({"version":3})");
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {notarize, "A notarize request cannot be filed again from here. `portlark package demo --notarize` files a new one."},
      {"ap-0000000000", "not found: approval ap-0000000000"},
      {broken, "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    for (bool as_json : {false, true}) {
      std::vector<std::string> args{"again", c.id};
      if (as_json) args.push_back("--json");
      auto r = portlark(args);
      EXPECT_EQ(r.status, 1) << c.id;
      // Compares the beginning only, so more text may follow the message.
      EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
      // With --json the message still goes to standard error, and standard output holds an object
      // that reports the failure.
      if (as_json) {
        EXPECT_NE(r.out.find("\"success\": false"), std::string::npos) << r.out;
      }
    }
  }
  save({});
  auto r = portlark({"again", publish});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Deploy is no longer set up for Demo. Add the destination again, then publish.\n");
  // Three cases in two output forms and the run after save({}) make seven calls of again, and none
  // has left a waiting request.
  EXPECT_EQ(pending(), 0u);
}

// The list says to file a request again with `portlark again` only where
// again files it; any other failed or refused request gets what does.
TEST_F(Again, TheListNamesAgainOnlyWhereItFilesAgain) {
  // One request and the advice the list must give for it. refused means its seal was removed while
  // it waited, not that the person said no. The two differ: a failed build is sent to `portlark
  // build demo`, a refused one to again.
  struct Case {
    std::string action;
    std::string payload;
    bool refused;  // else failed
    std::string how;  // after the id; "again": `portlark again`
  };
  const std::vector<Case> cases = {
      {"publish", "{}", false, "again"},
      {"rollback", "{}", false, "again"},
      {"build", "{}", false, "`portlark build demo` files a new one."},
      {"notarize", "{}", false, "`portlark package demo --notarize` files a new one."},
      {"delete_test_repo", "{}", false, "Start it again where you started it."},
      {"publish", "{}", true, "again"},
      {"build", "{}", true, "again"},
      {"notarize", "{}", true, "again"},
      {"notarize", R"({"scenario_job":"job-1"})", true, "`portlark package demo --notarize` files a new one."},
      {"delete_test_repo", "{}", true, "Start it again where you started it."},
  };
  // The cases share one store, so the list grows with each round and the entry under test has to
  // be cut out of it.
  for (const Case& c : cases) {
    std::string id;
    if (c.refused) {
      auto filed = probe({"approvals", "request", "demo", c.action, c.payload});
      ASSERT_EQ(filed.status, 0) << filed.err;
      id = filed.out.substr(0, 13);
      const fs::path file = store_root / "approvals" / (id + ".json");
      auto record = json::parse_value(testkit::read_file(file));
      ASSERT_TRUE(record);
      record->as_object()->erase("filed");
      testkit::write_file(file, json::to_pretty(*record));
    } else {
      id = failed_request(c.action, c.payload);
    }
    const std::string how = c.how == "again" ? "File it again with `portlark again " + id + "`." : c.how;
    const std::string listed = portlark({"approvals", "--all"}).out;
    const size_t at = listed.find(id);
    ASSERT_NE(at, std::string::npos) << listed;
    // An entry ends where the next line starting with ap- begins. With at 40 and next 200 the cut
    // is 161 characters, up to and including the line break at 200, which the search below needs
    // after the advice.
    const size_t next = listed.find("\nap-", at);
    const std::string entry = next == std::string::npos ? listed.substr(at) : listed.substr(at, next + 1 - at);
    EXPECT_NE(entry.find("\n    " + how + "\n"), std::string::npos) << c.action << c.payload << ":\n" << entry;
    // Holds in both directions: the hint must be there for again and must be absent for the
    // others.
    EXPECT_EQ(entry.find("portlark again") != std::string::npos, c.how == "again") << entry;
    // Runs again only where it must refuse, so no case adds a request to the list that later cases
    // read. The refusal ends with the same advice as the list.
    if (c.how != "again") {
      auto r = portlark({"again", id});
      EXPECT_EQ(r.status, 1) << c.action;
      EXPECT_EQ(r.err, "A " + c.action + " request cannot be filed again from here. " + how + "\n") << r.err;
    }
  }
}

}  // namespace
