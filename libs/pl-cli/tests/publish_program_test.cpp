// portlark publish and portlark changelog end to end, and what publish
// settles first (publish_inputs, in this process), on a store made by this
// test: product Demo, version 1.4.0, a git folder with the destination Deploy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "pl/flow/publish.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/store/store.hpp"
#include "testkit/approvals.hpp"
#include "testkit/testkit.hpp"
#include "pl/model/host.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pl::json;
using pl::release::Release;

// The program sends the person to the window only where it lies beside it.
std::string note(const std::string& id) {
  // The expected sentence depends on where the tested program lies, so tests compare with this
  // helper and hold in both layouts.
  if (!testkit::app_beside_portlark())
    return fmt::format("Nothing was published. The person approves request {0} with `portlark approve {0}` in their "
                       "own terminal. `portlark wait {0}` waits for it.",
                       id);
  return fmt::format(
      "Nothing was published. The person approves request {0} in the Portlark app (or types `portlark approve {0}` "
      "in their own terminal). `portlark wait {0}` waits for it.",
      id);
}

// One element of the array that `record-build` takes. The path goes through the JSON writer so
// that quotes and backslashes in it are escaped; the kind is pasted in raw and must need no
// escaping. The size 3 fits the text "zip" that SetUp writes.
std::string artifact(const fs::path& path, std::string_view kind) {
  return fmt::format(R"({{"path":{},"kind":"{}","platform":"web","size":3}})",
                     json::to_compact(json::Value(path.string())), kind);
}

// Each test gets its own store, project folder and home under one temporary folder. `dir` must
// stay the first member: the paths below are built from it, and it is destroyed last. The programs
// run as separate processes and meet only through what lies on disk, so every helper opens the
// store afresh.
struct Publish : ::testing::Test {
  testkit::TempDir dir;
  fs::path store_root = dir / "store";
  fs::path folder = dir / "demo";
  testkit::FakeTools tools{dir / "home"};
  // Empty until SetUp fills it, so the git folder is made after all paths are settled.
  std::optional<testkit::GitRepo> repo;

  void SetUp() override {
    repo.emplace(folder);
    repo->write("deploy.sh", "echo \"$1\"\n");
    repo->write("dist/app.zip", "zip");
    repo->commit("feat: first");
    repo->tag("v1.4.0");
    // `{version}` is a placeholder kept as it stands in the setting; nothing in this fixture fills
    // it in.
    save("1.4.0", {{"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", pl::model::Channel::stable}});
    // Gives the product a succeeded build, without which a publish would have no file to send.
    // This record carries no checksum; tests that need one record the build again.
    ASSERT_EQ(probe({"jobs", "record-build", "demo", "app", "succeeded", "[" + artifact(folder / "dist/app.zip", "zip") + "]"})
                  .status,
              0);
  }
  // Writes the whole product under the id demo, so a second call replaces the version and the
  // destination list of the first. Tests use this to start from other destinations, or from no
  // version by passing `nullopt`.
  void save(std::optional<std::string> version, std::vector<pl::model::DestinationConfig> destinations) const {
    auto store = pl::store::Store::open(store_root);
    pl::model::Product p;
    p.id = "demo";
    p.name = "Demo";
    p.root = folder;
    p.version = std::move(version);
    p.added = "2024-01-01T00:00:00Z";
    p.destinations = std::move(destinations);
    // The fatal assertions return from the function they stand in, so this helper has to return
    // void.
    ASSERT_TRUE(store->save_product(p));
  }
  // Saves a release along with its files, given as pairs of name and kind. Each file is written to
  // dist with the one byte "x", which is why the recorded size is 1.
  void release(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files,
               std::string notes = "") const {
    auto store = pl::store::Store::open(store_root);
    Release r(version, pl::model::Channel::stable);
    r.notes = std::move(notes);
    for (const auto& [name, kind] : files) {
      testkit::write_file(folder / "dist" / name, "x");
      r.artifacts.push_back({folder / "dist" / name, kind, pl::model::Platform::web, 1, std::nullopt});
    }
    ASSERT_TRUE(pl::release::history::save_release(*store, "demo", r));
  }
  // File names in the order the release stores them. Names from every release of that version are
  // gathered, so a release saved twice instead of replaced would show as doubled names.
  std::vector<std::string> release_files(const std::string& version) const {
    auto store = pl::store::Store::open(store_root);
    std::vector<std::string> out;
    for (const auto& r : pl::release::history::releases(*store, "demo"))
      if (r.version == version)
        for (const auto& a : r.artifacts) out.push_back(a.path.filename().string());
    return out;
  }
  testkit::Env env() const {
    // Starts from the environment of the fake tools, so the program finds those, then points it at
    // this test's store.
    auto e = tools.env();
    e["PORTLARK_HOME"] = store_root.string();
    // The request one program files is found again by the next.
    return testkit::lasting_secrets(std::move(e), dir / "config");
  }
  testkit::RunResult portlark(const std::vector<std::string>& args) const { return testkit::run_portlark(args, env()); }
  // Stands in for steps a test needs around the command under test: recording a build, taking a
  // checksum, failing a request or reading one back.
  testkit::RunResult probe(const std::vector<std::string>& args) const { return testkit::run_probe(args, env()); }
  // Asks the program itself, in a new process, so it counts what was really stored. Output that is
  // not a JSON array counts as 0.
  size_t pending() const {
    auto list = json::parse_value(portlark({"approvals", "--json"}).out);
    return list && list->as_array() ? list->as_array()->size() : 0;
  }
  // Reads the store directly, so it shows whether a destination was kept whatever the program
  // printed.
  size_t destinations() const {
    auto store = pl::store::Store::open(store_root);
    return store->product("demo")->destinations.size();
  }
  // Turns the outcome of `publish_inputs` into one string, so a test can compare version, files
  // and notes at once. A failure at any of the three steps gives "error: " and its text, which no
  // successful result can start with.
  std::string inputs(std::optional<std::string> version = std::nullopt) const {
    auto ctx = pl::Context::open_for_tests(store_root);
    if (!ctx) return "error: " + ctx.error().display();
    auto product = ctx->store.product("demo");
    if (!product) return "error: " + product.error().display();
    auto got = pl::flow::publish::publish_inputs(*ctx, *product, version);
    if (!got) return "error: " + got.error().display();
    // The files keep the order `publish_inputs` gave them, and tests rely on that order.
    json::Array files;
    for (const auto& f : got->files) files.push_back(f.path.string());
    return fmt::format(R"({{"version":{},"files":{},"notes":{}}})", json::to_compact(json::Value(got->version)),
                       json::to_compact(json::Value(std::move(files))), json::to_compact(json::Value(got->notes)));
  }
  // A succeeded packaging job of the product whose data names the version.
  void record_package(const std::string& version, std::vector<pl::model::Artifact> files) const {
    auto ctx = pl::Context::open_for_tests(store_root);
    ASSERT_TRUE(ctx);
    json::Value data = json::Value::object({{"version", version}});
    // The closure owns its copy of the files and data, because the job may run after this call has
    // moved on. The version is given twice, with the job and again in its output.
    auto record = ctx->jobs->spawn_with("demo", pl::jobs::JobKind::package, "Package", false, data,
                                        [files = std::move(files), data](pl::jobs::JobCtx) {
                                          return pl::Result<pl::jobs::JobOutput>(pl::jobs::JobOutput{"Packaged", files, data});
                                        });
    ASSERT_TRUE(record);
    // Waits for the job to end before the context goes out of scope, so the finished record is
    // there when the next helper opens the store.
    ASSERT_TRUE(ctx->jobs->wait(record->id));
  }
};

// The plan of a first upload to a server says, at the terminal, the command
// that shows the server's key, not the window's setup.
TEST_F(Publish, AServerNotTrustedYetIsTestedWithTheCommand) {
  // The key file exists while `known_hosts` is never written, so the server's key is the only
  // thing still unknown when the plan is made.
  testkit::write_file(dir / "id_ed25519", "key");
  save("1.4.0", {{"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", pl::model::Channel::stable},
                 {"server",
                  "Web",
                  {{"host", "127.0.0.1"},
                   {"path", "/srv/x"},
                   {"key_path", (dir / "id_ed25519").string()},
                   {"known_hosts_file", (dir / "known_hosts").string()}},
                  "",
                  pl::model::Channel::stable}});
  // Filing succeeds although the server is not known yet: the plan carries a note, not an error.
  auto r = portlark({"publish", "demo", "--to", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nNote: The first time, run portlark destinations test demo 1 to see the server's key and "
                       "trust it; ssh cannot ask here.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Test connection"), std::string::npos) << r.out;
}

TEST_F(Publish, FilesARequestThenFindsItWaiting) {
  auto r = portlark({"publish", "demo", "--to", "DEPLOY"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Takes the id out of the last "request ap-" in the text: 8 skips the word and its space, and 13
  // covers "ap-" with the ten characters after it.
  const std::string id = r.out.substr(r.out.rfind("request ap-") + 8, 13);
  auto out = testkit::lines(r.out);
  // The plan prints the label as it was saved, whatever case was typed.
  EXPECT_NE(std::find(out.begin(), out.end(), "To: Deploy"), out.end()) << r.out;
  EXPECT_EQ(out.back(), note(id));
  EXPECT_EQ(out[out.size() - 2], "");

  // "DEPLOY", "0" and "deploy" all resolve to the same destination, so this asks for the same
  // publish and must be answered with the request filed above.
  r = portlark({"publish", "demo", "--to", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("already waiting: " + id + "\n")) << r.out;

  r = portlark({"publish", "demo", "--to", "deploy", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer && answer->as_object()) << r.out;
  // The full key list is compared, so a key added to the answer fails here as surely as one
  // removed.
  std::vector<std::string> keys;
  for (const auto& [key, value] : *answer->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"added_destination", "already_waiting", "approval_id", "message", "plan",
                                            "plan_text", "state"}));
  EXPECT_EQ(*answer->find("approval_id"), json::Value(id));
  EXPECT_EQ(*answer->find("message"), json::Value(note(id)));
  EXPECT_EQ(*answer->find("state"), json::Value("pending"));
  EXPECT_EQ(pending(), 1u);
}

// However many ask at once, in as many processes, one publish is one request.
TEST_F(Publish, PublishesAskedAtOnceFileOneRequest) {
  // All three results exist before a thread starts and the vector is not resized afterwards, so
  // each thread can write to its own element through a reference.
  std::vector<testkit::RunResult> runs(3);
  std::vector<std::thread> threads;
  for (auto& run : runs) threads.emplace_back([&] { run = portlark({"publish", "demo", "--to", "0"}); });
  // Every result must be complete before the loop below reads it.
  for (auto& t : threads) t.join();
  size_t filed = 0, waiting = 0;
  // Equal ids collapse in the set, so a size of 1 means that all three runs named the same
  // request.
  std::set<std::string> ids;
  for (const auto& r : runs) {
    ASSERT_EQ(r.status, 0) << r.err;
    ids.insert(r.out.substr(r.out.rfind("request ap-") + 8, 13));
    (r.out.starts_with("already waiting: ") ? waiting : filed)++;
  }
  // Which run comes first is left open; only the split is fixed, one that files and two that find
  // it waiting.
  EXPECT_EQ(filed, 1u);
  EXPECT_EQ(waiting, 2u);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pending(), 1u);
}

// A folder moved and relinked keeps its work: the recorded files are found
// in the new folder by their place and checksum and publish without a build;
// other files of the same names are not taken for them.
TEST_F(Publish, ARelinkedFolderKeepsItsBuildsAndReleases) {
  // Replaces Deploy with a plain folder destination, so `--to 0` below means this one.
  save("1.4.0", {{"this-mac", "Here", {{"folder", (dir / "out").string()}}, "", pl::model::Channel::stable}});
  std::string sha = probe({"artifact", "sha256", (folder / "dist/app.zip").string()}).out;
  // The printed checksum ends with a newline that must not get into the JSON below.
  sha = sha.substr(0, sha.find('\n'));
  // Records the same file again, this time with its checksum, which the record from SetUp lacks.
  ASSERT_EQ(probe({"jobs", "record-build", "demo", "app", "succeeded",
                   fmt::format(R"([{{"path":{},"kind":"zip","platform":"web","size":3,"sha256":"{}"}}])",
                               json::to_compact(json::Value((folder / "dist/app.zip").string())), sha)})
                .status,
            0);
  // An older release with a file of its own, to show that relinking carries releases as well as
  // builds.
  release("1.3.0", {{"notes.txt", "file"}});
  const fs::path moved = dir / "moved";
  // The folder is moved first and the program told afterwards. A recorded path is found by its
  // place below the root: dist/app.zip in the old folder becomes dist/app.zip in the new one.
  fs::rename(folder, moved);
  auto r = portlark({"relink", "demo", moved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: Found dist/app.zip and dist/notes.txt of the earlier builds, packages and releases in " +
                       moved.string() + ": they count as built there, with no build again.\n"),
            std::string::npos)
      << r.out;
  r = portlark({"publish", "demo", "--to", "0", "--version", "1.4.0", "--json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer);
  // Exactly one file is planned, and its path is already the one in the new folder.
  EXPECT_EQ(json::to_compact(*answer->at_path({"plan", "files"})),
            json::to_compact(json::Value(json::Array{json::Value((moved / "dist/app.zip").string())})));
  auto store = pl::store::Store::open(store_root);
  // The stored release itself now points into the new folder. The publish above only filed a
  // request, so 1.3.0 is still the front release.
  EXPECT_EQ(pl::release::history::releases(*store, "demo").front().artifacts.front().path, moved / "dist/notes.txt");

  // Moved again, with another file of the same name: not the one built, so it is gone as before.
  const fs::path other = dir / "other";
  fs::rename(moved, other);
  // Same place and name but other contents, so only the checksum can tell it from the built file.
  testkit::write_file(other / "dist/app.zip", "not the build");
  r = portlark({"relink", "demo", other.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only a build made it, so building it again is all there is to do.
  EXPECT_NE(r.out.find("Note: dist/app.zip in " + other.string() +
                       " is not the file built before (the checksum or kind differs), so it counts as gone, and so "
                       "does what was built with it: build again.\n"),
            std::string::npos)
      << r.out;
  // The publish says what the relink said: a build makes it again.
  r = portlark({"publish", "demo", "--to", "0", "--version", "1.4.0"});
  EXPECT_EQ(r.status, 1);
  // The path named is still the one under `moved`: the second relink refused the file and left the
  // record where the first had put it.
  EXPECT_EQ(r.err, (moved / "dist/app.zip").string() + " is gone (moved or deleted): build again.\n");
}

// A product whose detected target the person changed, moved and moved back:
// each relink keeps the change and carries the built files whole or not at
// all, and `ready` and `publish` give one verdict on them every time.
TEST_F(Publish, ARelinkedProductKeepsItsEditedTargetAndReadyAgreesWithPublish) {
  // The Makefile and both outputs are in place before `add` looks at the folder. The folder
  // already belongs to the product from SetUp, and the later commands still reach it as demo.
  repo->write("Makefile", "build:\n\ttrue\n");
  repo->write("dist/a.txt", "a");
  repo->write("dist/b.txt", "b");
  ASSERT_EQ(portlark({"add", folder.string()}).status, 0);
  // Two outputs are needed here: with a single file, a build carried in part could not be told
  // from one left behind.
  auto r = portlark({"target", "edit", "demo", "custom", "--output", "dist/a.txt", "--output", "dist/b.txt", "--name",
                     "Mine"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The checksum of a file without the newline that the probe prints after it.
  const auto sha = [&](const fs::path& file) {
    const std::string out = probe({"artifact", "sha256", file.string()}).out;
    return out.substr(0, out.find('\n'));
  };
  // Collects the two objects with a comma between them; the brackets are added where the build is
  // recorded. Each file holds one letter, so the size is 1.
  std::string files;
  for (const char* name : {"a.txt", "b.txt"})
    files += (files.empty() ? "" : ",") + fmt::format(R"({{"path":{},"kind":"txt","platform":"package","size":1,"sha256":"{}"}})",
                                                       json::to_compact(json::Value((folder / "dist" / name).string())),
                                                       sha(folder / "dist" / name));
  ASSERT_EQ(probe({"jobs", "record-build", "demo", "custom", "succeeded", "[" + files + "]"}).status, 0);
  // The state of the line with the id build. Each way of failing gives its own phrase, which
  // equals no state a test expects, so a failed comparison says what went wrong.
  const auto build_state = [&] {
    auto items = json::parse_value(portlark({"ready", "demo", "--json"}).out);
    if (!items || !items->as_array()) return std::string("no answer");
    for (const auto& item : *items->as_array())
      if (*item.find("id")->as_string() == "build") return *item.find("state")->as_string();
    return std::string("no build line");
  };
  // The name "Mine" comes only from the edit above, so seeing it in `show` means the edit outlived
  // the relink.
  const auto edited = [&] {
    const std::string shown = portlark({"show", "demo"}).out;
    return shown.find("Target custom: Mine") != std::string::npos;
  };

  // Moved whole: the edit and both files go with it; ready, and the publish is filed.
  const fs::path moved = dir / "moved";
  fs::rename(folder, moved);
  r = portlark({"relink", "demo", moved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three files and not two, because app.zip from the build SetUp recorded for another target
  // moves along as well.
  EXPECT_NE(r.out.find("Found dist/a.txt, dist/app.zip and dist/b.txt of the earlier builds"), std::string::npos)
      << r.out;
  EXPECT_TRUE(edited());
  EXPECT_EQ(build_state(), "ready");
  r = portlark({"publish", "demo", "--to", "0", "--version", "1.4.0"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Moved back with one file no longer the one built: the build stays behind
  // whole, so ready and the publish both say it must be made again.
  testkit::write_file(moved / "dist/a.txt", "changed");
  fs::rename(moved, folder);
  r = portlark({"relink", "demo", folder.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Note: dist/a.txt in " + folder.string() +
                       " is not the file built before (the checksum or kind differs), so it counts as gone, and so "
                       "does what was built with it: build again.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Found dist/b.txt"), std::string::npos) << r.out;
  EXPECT_TRUE(edited());
  // This has to agree with the publish below: a build that `ready` marks as needing attention must
  // be refused there with status 1.
  EXPECT_EQ(build_state(), "attention");
  r = portlark({"publish", "demo", "--to", "0", "--version", "1.4.0"});
  EXPECT_EQ(r.status, 1);
  // The record was carried to `moved` by the first relink and stayed there at the second, so the
  // missing file is named by its path in `moved` although the project is back in its first folder.
  EXPECT_TRUE(r.err.starts_with((moved / "dist/a.txt").string() + " is gone")) << r.err;
}

// Requests filed before the folder moved: a waiting one, which would run in
// the old folder, is withdrawn saying why; a failed one filed again takes
// its files where they went.
TEST_F(Publish, RequestsOfAMovedFolderAreWithdrawnOrFiledAgainThere) {
  const auto id_in = [](const testkit::RunResult& r) { return r.out.substr(r.out.rfind("request ap-") + 8, 13); };
  const std::string failed = id_in(portlark({"publish", "demo", "--to", "0"}));
  // A failed request no longer waits, so the same publish asked again files a new one instead of
  // being told of the old; the differing ids below confirm it.
  ASSERT_EQ(probe({"approvals", "fail", failed, "it stopped"}).status, 0);
  const std::string waiting = id_in(portlark({"publish", "demo", "--to", "0"}));
  ASSERT_NE(waiting, failed);
  const fs::path moved = dir / "moved";
  fs::rename(folder, moved);
  auto r = portlark({"relink", "demo", moved.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count is 1 although two requests name the old folder: the failed one is not waiting, so
  // there is nothing to withdraw.
  EXPECT_NE(r.out.find("Note: 1 waiting publish request filed for the old folder was withdrawn: ask again to publish "
                       "from " + moved.string() + ".\n"),
            std::string::npos)
      << r.out;
  auto withdrawn = json::parse_value(probe({"approvals", "get", waiting}).out);
  ASSERT_TRUE(withdrawn);
  // A withdrawal is stored as a rejection, so only the note tells it from a refusal by the person.
  EXPECT_EQ(*withdrawn->find("state"), json::Value("rejected"));
  EXPECT_EQ(*withdrawn->find("note"),
            json::Value("Withdrawn: Demo moved to " + moved.string() + " after this was asked. Ask again to publish "
                        "from there."))
      << json::to_compact(*withdrawn);
  r = portlark({"again", failed});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // `again` files a new request with its own id, and its payload is read back to see which path it
  // really holds.
  auto again = json::parse_value(probe({"approvals", "get", id_in(r)}).out);
  ASSERT_TRUE(again) << r.out;
  // The failed request was filed with the path in the old folder; the new one must hold the same
  // file under `moved`.
  EXPECT_EQ(*again->at_path({"payload", "artifacts"})->as_array()->at(0).find("path"),
            json::Value((moved / "dist/app.zip").string()))
      << r.out;
}

// A library copied to another folder: its waiting request names the
// library whose key sealed it, once, and is filed again in the copy.
TEST_F(Publish, ACopiedLibrarysRequestSaysWhereItsKeyStayed) {
  auto r = portlark({"publish", "demo", "--to", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string id = r.out.substr(r.out.rfind("request ap-") + 8, 13);
  const fs::path copy = dir / "copy";
  // Copied while the request is waiting, so both libraries start with the same request under the
  // same id.
  fs::copy(store_root, copy, fs::copy_options::recursive);
  auto in_copy = env();
  // Only the library changes; everything else stays as `env()` gives it, so any difference in the
  // answers comes from the copy.
  in_copy["PORTLARK_HOME"] = copy.string();
  r = testkit::run_portlark({"approvals"}, in_copy);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sentence = "This request was sealed with the key of the library at " +
                               fs::canonical(store_root).string() +
                               "; a yes given there does not hold here. File it again with `portlark again " + id +
                               "`.";
  EXPECT_NE(r.out.find("\n    " + sentence + "\n"), std::string::npos) << r.out;
  // The first and last places are equal only when the phrase occurs once; that it occurs at all is
  // settled by the check above.
  EXPECT_EQ(r.out.find("File it again"), r.out.rfind("File it again")) << "said once: " << r.out;
  EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;
  r = testkit::run_portlark({"again", id}, in_copy);
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  // `pending()` asks the first library, so the request just filed in the copy is not counted here.
  EXPECT_EQ(pending(), 1u) << "the original library keeps its own request";
}

TEST_F(Publish, RefusalsFileNothingAndAddNothing) {
  save(std::nullopt, {{"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", pl::model::Channel::stable}});
  auto unversioned = portlark({"publish", "demo", "--to", "0"});
  EXPECT_EQ(unversioned.status, 1);
  EXPECT_EQ(unversioned.err, "Demo has no version; pass one with --version, for example --version 1.0.0\n");
  // Puts the version back, so that each case below fails for its own reason and not for a missing
  // version.
  save("1.4.0", {{"command", "Deploy", {{"commands", "sh deploy.sh {version}"}}, "", pl::model::Channel::stable}});
  // 5 is read as a number and gets the count, while -1 is read as a name and gets the list of
  // known destinations. npm is refused here rather than added, and 2.0.0 fails because the
  // recorded build is 1.4.0.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--to", "5"}, "not found: destination 5 of Demo (it has 1)"},
      {{"--to", "-1"}, "not found: destination -1 of Demo. Known: 0: Deploy (command)"},
      {{"--to", "npm"}, "not found: destination npm of Demo. Known: 0: Deploy (command)"},
      {{"--to", "0", "--version", "2.0.0"}, "The newest build is 1.4.0. Build 2.0.0 first, or publish 1.4.0."},
  };
  // Every case runs twice. As text the reason is all that goes to standard error; with `--json`
  // the failure is reported on standard output, and the status stays 1.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"publish", "demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = portlark(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    args.push_back("--json");
    r = portlark(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"success\": false"), std::string::npos) << r.out;
  }
  // Checked once after all cases, so a request or destination left behind by any one of them shows
  // up here.
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(destinations(), 1u);
}

// A kind word two destinations share takes neither, files nothing and adds no third.
TEST_F(Publish, AKindTwoDestinationsShareIsNamedBack) {
  // A lone this-mac can be added on request when the product has none, so this is the kind where a
  // third destination could slip in.
  save("1.4.0", {{"this-mac", "Here", {{"folder", (dir / "a").string()}}, "", pl::model::Channel::stable},
                 {"this-mac", "There", {{"folder", (dir / "b").string()}}, "", pl::model::Channel::stable}});
  auto r = portlark({"publish", "demo", "--to", "this-mac"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Demo has 2 destinations that this-mac names: 0: Here (this-mac), 1: There (this-mac). Name one by "
                   "its number, such as 0, or by a label only it has.\n");
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(destinations(), 2u);
  // The label belongs to one destination only, so the same product can still be published to by
  // name.
  r = portlark({"publish", "demo", "--to", "there"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pending(), 1u);
}

TEST_F(Publish, YesWithoutATerminalLeavesTheRequestPending) {
  // The word yes arrives as input from the test and not from a terminal, so it must not count as
  // the person's approval.
  auto r = testkit::run_portlark({"publish", "demo", "--to", "0", "--yes"}, env(), "yes\n");
  EXPECT_EQ(r.status, 1);
  // Searched with a capital R, because this output names the request at the start of a sentence;
  // the lengths are the same as for the lower-case form.
  const std::string id = r.out.substr(r.out.rfind("Request ap-") + 8, 13);
  EXPECT_NE(r.out.find("\nRequest " + id + " waits for your approval.\n"), std::string::npos) << r.out;
  // The expected text comes from the shared function, given the same fact about the app, so the
  // test holds in either layout.
  EXPECT_EQ(r.err, pl::model::approve_it(id, testkit::app_beside_portlark()) + "\n");
  auto got = json::parse_value(probe({"approvals", "get", id}).out);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->find("state"), json::Value("pending"));
}

TEST_F(Publish, ASuggestedKindIsAddedAndKeptOnlyWhileItNeedsSetup) {
  // Suggested always and needing nothing: added for a request that is filed.
  auto r = portlark({"publish", "demo", "--to", " This-Mac "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Added destination 1: This computer (test).\n")) << r.out;
  // Now the kind matches the destination added a moment ago, so nothing is added and the first
  // request is found again.
  r = portlark({"publish", "demo", "--to", "this-mac", "--json"});
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_TRUE(answer->find("added_destination")->is_null());
  EXPECT_EQ(*answer->find("already_waiting"), json::Value(true));

  // GitHub Releases, suggested by the GitHub origin, needs gh and a sign-in:
  // the filing fails and the destination stays to be filled in.
  repo->git({"remote", "add", "origin", "https://github.com/octo/demo.git"});
  r = portlark({"publish", "demo", "--to", "github-releases"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Added destination 2: GitHub Releases (octo/demo), and kept it so it can be filled in. "))
      << r.err;
  // The number in the hint has to be the place the destination really got: 2, after Deploy and
  // This computer.
  EXPECT_TRUE(r.err.ends_with(" To remove it: `portlark destinations remove demo 2`.\n")) << r.err;
  EXPECT_EQ(destinations(), 3u);
}

TEST_F(Publish, AnAddedDestinationThatNeedsNothingGoesWhenFilingFails) {
  // Starts with no destinations, so the final count of 0 shows that the one added for this request
  // was taken back.
  save("1.4.0", {});
  // The built file is gone: the filing refuses.
  fs::remove_all(folder / "dist");
  auto r = portlark({"publish", "demo", "--to", "this-mac"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.starts_with("Added destination")) << r.err;
  EXPECT_EQ(destinations(), 0u);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(Publish, InputsTakeTheReleaseFilesOrAFreshPackage) {
  // With no version given, the product's own is used. No release is saved yet, so the file comes
  // from the recorded build and the notes are empty.
  EXPECT_EQ(inputs(), fmt::format(R"({{"version":"1.4.0","files":[{}],"notes":""}})",
                                  json::to_compact(json::Value((folder / "dist/app.zip").string()))));
  // Spaces around the version and any leading letters v are dropped before it is compared: "
  // vv1.4.0 " becomes 1.4.0.
  EXPECT_TRUE(inputs(" vv1.4.0 ").starts_with(R"({"version":"1.4.0","files":[)"));
  // A release of another version with files goes out as it is, without the version gate.
  release("1.3.0", {{"old.zip", "zip"}}, "Fixes.");
  EXPECT_EQ(inputs("1.3.0"), fmt::format(R"({{"version":"1.3.0","files":[{}],"notes":"Fixes."}})",
                                         json::to_compact(json::Value((folder / "dist/old.zip").string()))));

  // A fresh package of 1.4.0 joins the release's feed, SBOM and updater files;
  // the release's own SBOM gives way to the package's, its zip is dropped.
  release("1.4.0", {{"old.zip", "zip"}, {"appcast.xml", "feed"}, {"old.cdx.json", "sbom"}, {"latest.json", "updater"}});
  // `release` has written latest.json already, so only the package's other two files have to be
  // made.
  testkit::write_file(folder / "dist/app.dmg", "dmg");
  testkit::write_file(folder / "dist/new.cdx.json", "{}");
  auto web = [&](const char* name, const char* kind) {
    return pl::model::Artifact{folder / "dist" / name, kind, pl::model::Platform::web, 3, std::nullopt};
  };
  // The job names its version with a leading v and must still count as a package of 1.4.0.
  record_package("v1.4.0", {web("app.dmg", "dmg"), web("new.cdx.json", "sbom"), web("latest.json", "updater")});
  // What the release keeps comes first, appcast.xml and latest.json, then what the package brings,
  // app.dmg and new.cdx.json.
  const std::vector<std::string> expected = {"appcast.xml", "latest.json", "app.dmg", "new.cdx.json"};
  const std::string got = inputs();
  // Each name must be present and stand after the one before it, which checks the order without
  // spelling out the full paths.
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto at = got.find(expected[i]);
    ASSERT_NE(at, std::string::npos) << got;
    if (i > 0) EXPECT_LT(got.find(expected[i - 1]), at) << got;
  }
  // One search covers both files that must go, old.zip and old.cdx.json.
  EXPECT_EQ(got.find("old."), std::string::npos) << got;
  // Working out the inputs also updates the saved release: it now lists the merged files in the
  // same order.
  EXPECT_EQ(release_files("1.4.0"), expected);

  // No release of 2.0.0 exists, so the newest package decides. The message speaks of packages,
  // where a product with only builds is told about its newest build.
  EXPECT_EQ(inputs("2.0.0"), "error: The newest package is 1.4.0. Package 2.0.0 first, or publish 1.4.0.");
}

TEST_F(Publish, ChangelogPrintsNotesAndSuggestsOnStandardError) {
  // A commit after the tag v1.4.0, so there is something unreleased. Its `feat` type raises the
  // minor number, from 1.4.0 to 1.5.0.
  repo->write("export.txt", "x");
  repo->commit("feat: add export");
  auto r = portlark({"changelog", "demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("## Unreleased (")) << r.out;
  EXPECT_NE(r.out.find("- Add export ("), std::string::npos) << r.out;
  // The suggestion stays off standard output, so the notes can be sent to a file on their own.
  EXPECT_TRUE(r.err.starts_with("\nNext version by Conventional Commits: 1.5.0")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));

  r = portlark({"changelog", "demo", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = json::parse_value(r.out);
  ASSERT_TRUE(answer) << r.out;
  EXPECT_EQ(*answer->find("suggested_version"), json::Value("1.5.0"));
  EXPECT_TRUE(answer->find("suggested_reason")->as_string());
  // The prefix is what the tag v1.4.0 has in front of its number, and the same tag is why this is
  // not a first release.
  EXPECT_EQ(*answer->find("tag_prefix"), json::Value("v"));
  EXPECT_EQ(*answer->find("first_release"), json::Value(false));
  // In JSON the suggestion is part of the answer, so nothing is repeated on standard error.
  EXPECT_TRUE(r.err.empty()) << r.err;

  // Without a version the product has nothing to count up from: the notes still print, and no
  // suggestion follows.
  save(std::nullopt, {});
  r = portlark({"changelog", "demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

}  // namespace
