/*
 * Checks how pl::secrets names, stores and guards keys. The name tests come first, then the
 * stand-alone backends, then the SecretStore fixture, which puts a Secrets over a scripted backend
 * and a fake clock. There a value goes to the backend while names, dates and refusal marks go to
 * JSON files in the store folder, and the tests compare both sides after each step. The last tests
 * pick the memory and file backends through the environment and use further processes, file modes,
 * owners and links to show what the file backend accepts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"
#include "testkit/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;

namespace sec = pl::secrets;

// The one sentence for a malformed name, whatever is wrong with it; trouble with the account part
// after "#" gets not_profile's text instead.
const std::string kUseName = "Use a name like github:token (letters, digits, dots and dashes, parts split by a colon).";

std::string not_profile(const std::string& p) {
  // Has no full stop at the end: parse_profile gives the text as it is, while check_account adds
  // the stop, which its cases append themselves.
  return "\"" + p + "\" is not an account name: use letters, digits, - and _ (up to 32)";
}

TEST(SecretNames, Profiles) {
  EXPECT_EQ(sec::with_profile("github:token", "work"), "github:token#work");
  EXPECT_EQ(sec::with_profile("github:token", std::nullopt), "github:token");
  // An empty account name counts as none, so no bare "#" is left at the end of the name.
  EXPECT_EQ(sec::with_profile("github:token", ""), "github:token");

  auto [base, profile] = sec::split_profile("github:token#");
  EXPECT_EQ(base, "github:token");
  // A "#" with nothing behind it gives an empty account and not a missing one. check_account
  // relies on that difference to refuse "github:token#" and accept "github:token".
  EXPECT_EQ(profile, std::optional<std::string_view>(""));
  EXPECT_EQ(sec::split_profile("github:token").second, std::nullopt);
  // The split is at the first "#", and later ones stay in the account part, where they are refused
  // as bad characters.
  EXPECT_EQ(sec::split_profile("a#b#c").second, std::optional<std::string_view>("b#c"));

  struct Case {
    std::string text;
    std::optional<std::string> profile;  // none: the default account
    std::string error;
  };
  // White space around the text is trimmed first, then empty and "default" in any case mean the
  // default account. 32 characters pass and 33 do not, letters outside ASCII are refused, and the
  // error quotes the trimmed text: " a b " is reported as "a b".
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
    // An empty error marks a row that must succeed; its profile may still be none.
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
  // A stored name is judged as it stands, without the trimming and case folding of parse_profile,
  // so "# work" and "#Default" are errors. The word "default" is refused as well, since the
  // default account is written without a "#".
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
  // The limit is 200 bytes: "a:" and 198 letters just fit, and the row above with 199 is one too
  // long.
  EXPECT_TRUE(sec::check_account("a:" + std::string(198, 'b')));
}

TEST(SecretBackends, MemoryKeepsValuesPerAccount) {
  sec::MemoryBackend m;
  // Not having a value is a success that holds nothing, so the outer result is dereferenced and
  // the inner optional compared. Deleting what is not there succeeds too.
  EXPECT_EQ(*m.get("a:b"), std::nullopt);
  EXPECT_TRUE(m.delete_("a:b"));
  ASSERT_TRUE(m.set("a:b", "one"));
  ASSERT_TRUE(m.set("a:b", "two"));
  ASSERT_TRUE(m.set("a:b#work", "w"));
  EXPECT_EQ(*m.get("a:b"), "two");
  EXPECT_EQ(*m.get_quiet("a:b#work"), "w");
  ASSERT_TRUE(m.delete_("a:b"));
  EXPECT_EQ(*m.get("a:b"), std::nullopt);
  // The account suffix is part of the key, so removing "a:b" leaves "a:b#work" alone.
  EXPECT_EQ(*m.get("a:b#work"), "w");
}

TEST(SecretBackends, ScriptedFailsOnCueAndRecordsCalls) {
  using Op = sec::ScriptedBackend::Op;
  sec::ScriptedBackend s;
  // The cue holds for one call: the first set fails with this message and the next one, with the
  // same arguments, goes through.
  s.fail_next(Op::set, pl::msg("Keychain: nope"));
  s.needs_consent("a:locked");
  s.preset("a:locked", "v");
  EXPECT_EQ(s.set("a:b", "x").error().display(), "Keychain: nope");
  EXPECT_TRUE(s.set("a:b", "x"));
  EXPECT_EQ(*s.get("a:locked"), "v");
  // An item that needs consent fails on the quiet read, which may not ask the person, while the
  // plain get returns it.
  EXPECT_TRUE(s.get_quiet("a:locked").error().display().starts_with("Keyring: "));
  // The failed set is recorded like the one that worked. Preparing the backend with preset,
  // fail_next and needs_consent leaves no trace in the list.
  EXPECT_EQ(s.calls(), (std::vector<sec::ScriptedBackend::Call>{
                           {Op::set, "a:b"}, {Op::set, "a:b"}, {Op::get, "a:locked"}, {Op::get_quiet, "a:locked"}}));
}

// A secret store over the scripted backend in a temporary store root.
class SecretStore : public ::testing::Test {
 protected:
  SecretStore() {
    auto b = std::make_unique<sec::ScriptedBackend>();
    // The plain pointer is taken before the move gives the backend to secrets. It owns nothing and
    // is good for as long as secrets lives.
    backend = b.get();
    secrets = std::make_unique<sec::Secrets>(dir / "secret-index.json", std::move(b));
  }
  std::string index() { return testkit::read_file(dir / "secret-index.json"); }
  std::string dates() { return testkit::read_file(dir / "secret-dates.json"); }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
    // A directory is listed in no promised order, so the names are sorted to compare with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed from the last to the first, so the store goes before the folder it
  // writes in, and scope goes before the clock it refers to.
  testkit::TempDir dir;
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scope{clock};
  sec::ScriptedBackend* backend = nullptr;
  std::unique_ptr<sec::Secrets> secrets;
};

TEST_F(SecretStore, SetKeepsTheValueInTheBackendAndOnlyTheNameOnDisk) {
  ASSERT_TRUE(secrets->set("github:token", "s3cr3t-value"));
  ASSERT_TRUE(secrets->set("ai:openai", " padded "));
  // " padded " comes back with its spaces: a value is stored as given, although one made of
  // nothing but white space is refused.
  EXPECT_EQ(backend->items(), (std::map<std::string, std::string>{{"ai:openai", " padded "}, {"github:token", "s3cr3t-value"}}));
  // The names are sorted and not in the order they were set.
  EXPECT_EQ(index(), "[\n  \"ai:openai\",\n  \"github:token\"\n]");
  EXPECT_EQ(dates(), "{\n  \"ai:openai\": 1700000000,\n  \"github:token\": 1700000000\n}");
  // A first write already leaves a .bak beside each of the two JSON files, and one lock file for
  // the store.
  EXPECT_EQ(files(), (std::vector<std::string>{"secret-dates.json", "secret-dates.json.bak", "secret-index.json",
                                               "secret-index.json.bak", "secret-index.lock"}));
  // Goes through the backups and the lock file as well, since a copy of the value in one of them
  // would be just as readable.
  for (const auto& f : files()) EXPECT_EQ(testkit::read_file(dir / f).find("s3cr3t"), std::string::npos) << f;

  EXPECT_TRUE(secrets->has("github:token"));
  EXPECT_FALSE(secrets->has("github:token#work"));
  EXPECT_EQ(secrets->accounts(), (std::vector<std::string>{"ai:openai", "github:token"}));
  EXPECT_EQ(secrets->saved_at("ai:openai"), 1700000000);
  EXPECT_EQ(secrets->saved_at("nope:x"), std::nullopt);
  EXPECT_EQ(*secrets->get("github:token"), "s3cr3t-value");
}

// The names of the key that seals the person's yeses belong to the sealing
// code alone: the store refuses them on every road and never lists them.
TEST_F(SecretStore, TheSealKeysNamesAreRefusedAndNeverListed) {
  const std::string sentence =
      "Names beginning with approvals-key: are kept for the key that seals your yeses: Portlark makes it itself, and "
      "nothing else may set, read or remove it.";
  // Covers the plain form, upper case, a further part after the key and an account suffix, so a
  // check that compares exact names would let some of them through.
  for (std::string name : {"approvals-key:0123456789abcdef0123456789abcdef", "APPROVALS-KEY:x",
                           "approvals-key:0123456789abcdef0123456789abcdef:open", "approvals-key:x#work"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sec::check_account(name).error().display(), sentence);
    EXPECT_EQ(secrets->set(name, "made-up-key").error().display(), sentence);
    EXPECT_EQ(secrets->delete_(name).error().display(), sentence);
    EXPECT_EQ(secrets->get(name).error().display(), sentence);
    EXPECT_EQ(secrets->get_quiet(name).error().display(), sentence);
    EXPECT_EQ(secrets->get_or_create(name, [] { return pl::Result<std::string>("v"); }).error().display(), sentence);
  }
  // The refusal comes before the backend is asked and before the lock file is made, and reading is
  // refused like writing.
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_TRUE(files().empty());
  // An index an older version let such a name into lists it no more.
  testkit::write_file(dir / "secret-index.json", R"(["approvals-key:ab", "github:token"])");
  // Filtered while reading, so the name is hidden even though it stands in the file.
  EXPECT_EQ(secrets->accounts(), (std::vector<std::string>{"github:token"}));
  EXPECT_FALSE(secrets->has("approvals-key:ab"));
}

TEST_F(SecretStore, BlankValueTouchesNothing) {
  // The last one is U+3000, the ideographic space in UTF-8: blank is meant in the Unicode sense,
  // beyond the ASCII characters.
  for (std::string blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) EXPECT_EQ(secrets->set("a:b", blank).error().display(), "empty secret");
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(SecretStore, SettingAgainReplacesAndMovesTheDate) {
  ASSERT_TRUE(secrets->set("a:b", "one"));
  clock.advance(std::chrono::seconds(90));
  ASSERT_TRUE(secrets->set("a:b", "two"));
  EXPECT_EQ(*secrets->get("a:b"), "two");
  EXPECT_EQ(secrets->accounts(), std::vector<std::string>{"a:b"});
  // The fake clock starts at 1700000000 and was moved on by 90 seconds. The second date replaces
  // the first, leaving a single entry.
  EXPECT_EQ(secrets->saved_dates(), (std::vector<std::pair<std::string, int64_t>>{{"a:b", 1700000090}}));
}

TEST_F(SecretStore, DeletingRemovesNameAndDate) {
  ASSERT_TRUE(secrets->set("a:b", "one"));
  ASSERT_TRUE(secrets->set("c:d", "two"));
  ASSERT_TRUE(secrets->delete_("a:b"));
  EXPECT_EQ(index(), "[\n  \"c:d\"\n]");
  EXPECT_EQ(dates(), "{\n  \"c:d\": 1700000000\n}");
  EXPECT_EQ(*secrets->get("a:b"), std::nullopt);

  // Never set: succeeds, rewrites the index unchanged, leaves the dates file alone.
  auto dates_before = std::filesystem::last_write_time(dir / "secret-dates.json");
  // Sets the file's time 100 seconds back, so that a rewrite would show even where file times are
  // coarse.
  testkit::touch_ago(dir / "secret-dates.json", 100);
  auto aged = std::filesystem::last_write_time(dir / "secret-dates.json");
  // Makes sure the ageing took effect; without it the comparison at the end could pass for the
  // wrong reason.
  ASSERT_NE(dates_before, aged);
  ASSERT_TRUE(secrets->delete_("never:set"));
  EXPECT_EQ(index(), "[\n  \"c:d\"\n]");
  EXPECT_EQ(std::filesystem::last_write_time(dir / "secret-dates.json"), aged);
}

// A refused key is marked until it changes: a new value, a passing check
// (the mark taken away) or its removal; only stored keys are listed.
TEST_F(SecretStore, ARefusedKeyIsMarkedUntilItChanges) {
  ASSERT_TRUE(secrets->set("npm:token#work", "wrong"));
  ASSERT_TRUE(secrets->set("github:token", "x"));
  EXPECT_EQ(secrets->refused("npm:token#work"), std::nullopt);
  ASSERT_TRUE(secrets->mark_refused("npm:token#work", "Token refused by npm."));
  // Marking a name that was never saved is not an error, but the mark does not show in
  // refused_keys.
  ASSERT_TRUE(secrets->mark_refused("nope:never-saved", "Refused."));
  EXPECT_EQ(secrets->refused("npm:token#work"), "Token refused by npm.");
  EXPECT_EQ(secrets->refused_keys(), (std::vector<std::pair<std::string, std::string>>{{"npm:token#work", "Token refused by npm."}}));
  // The mark is written to disk, so the file is searched for the key it speaks of.
  EXPECT_EQ(testkit::read_file(dir / "secret-refused.json").find("wrong"), std::string::npos);

  ASSERT_TRUE(secrets->set("npm:token#work", "right"));
  EXPECT_EQ(secrets->refused("npm:token#work"), std::nullopt);
  ASSERT_TRUE(secrets->mark_refused("npm:token#work", "Token refused by npm."));
  // No text in place of a sentence takes the mark away and leaves the value as it is.
  ASSERT_TRUE(secrets->mark_refused("npm:token#work", std::nullopt));
  EXPECT_EQ(secrets->refused("npm:token#work"), std::nullopt);
  ASSERT_TRUE(secrets->mark_refused("github:token", "Bad credentials."));
  ASSERT_TRUE(secrets->delete_("github:token"));
  // Saving the name again after its removal must not bring the old sentence back.
  ASSERT_TRUE(secrets->set("github:token", "again"));
  EXPECT_TRUE(secrets->refused_keys().empty());
}

TEST_F(SecretStore, IndexReadsFallBackOnlyWhenTheIndexIsUnreadable) {
  ASSERT_TRUE(secrets->set("a:b", "one"));
  ASSERT_TRUE(secrets->set("c:d", "two"));
  std::filesystem::remove(dir / "secret-index.json");
  // With the backup gone too, the next reads can find the names neither in the index nor in its
  // copy.
  std::filesystem::remove(dir / "secret-index.json.bak");
  EXPECT_TRUE(secrets->accounts().empty());  // a missing index is the empty set

  testkit::write_file(dir / "secret-index.json", "[");
  // A file that cannot be parsed is treated differently from a missing one: the names are
  // recovered from what else the store keeps, where a missing index gave none.
  EXPECT_EQ(secrets->accounts(), (std::vector<std::string>{"a:b", "c:d"}));
  EXPECT_EQ(index(), "[");  // a read never rebuilds

  ASSERT_TRUE(secrets->set("e:f", "three"));
  // The write starts from the recovered names and adds its own. Starting from an empty set would
  // have lost "a:b" and "c:d" for good.
  EXPECT_EQ(index(), "[\n  \"a:b\",\n  \"c:d\",\n  \"e:f\"\n]");
  auto names = files();
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& f) {
              return f.starts_with("secret-index.json.corrupt-");
            }),
            1);
  // The broken file was moved aside with its contents unchanged, so what was in it can still be
  // looked at.
  EXPECT_EQ(testkit::read_file(dir / *std::find_if(names.begin(), names.end(), [](const std::string& f) {
              return f.starts_with("secret-index.json.corrupt-");
            })),
            "[");
}

TEST_F(SecretStore, IndexOfTheWrongShapeStopsWritesBeforeTheBackend) {
  // This parses as JSON but is a map and not a list. Unlike the half-written "[", it leads to an
  // error and not to recovery.
  testkit::write_file(dir / "secret-index.json", "{\"a:b\": 1}");
  auto r = secrets->set("a:b", "one");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("secret-index.json: invalid type: map, expected a sequence"))
      << r.error().display();
  EXPECT_FALSE(secrets->delete_("a:b"));
  // The index is read before the backend is touched. In the other order a value could be saved
  // under a name that no list holds.
  EXPECT_TRUE(backend->calls().empty());
  EXPECT_EQ(index(), "{\"a:b\": 1}");
}

TEST_F(SecretStore, BackendFailureLeavesTheIndexAlone) {
  using Op = sec::ScriptedBackend::Op;
  ASSERT_TRUE(secrets->set("a:b", "one"));
  backend->fail_next(Op::set, pl::msg("Keychain: refused"));
  EXPECT_EQ(secrets->set("c:d", "two").error().display(), "Keychain: refused");
  backend->fail_next(Op::delete_, pl::msg("Keychain: refused"));
  EXPECT_EQ(secrets->delete_("a:b").error().display(), "Keychain: refused");
  // The index follows the backend: a failed set adds no name, and a failed delete keeps the name
  // of a value that is still there.
  EXPECT_EQ(secrets->accounts(), std::vector<std::string>{"a:b"});
}

TEST_F(SecretStore, GetOrCreate) {
  int made = 0;
  auto make = [&]() -> pl::Result<std::string> {
    ++made;
    return std::string("generated");
  };
  backend->preset("sparkle:key", "kept");
  // The second member tells whether the value was made now. A value already in the backend is
  // returned and make is not called.
  EXPECT_EQ(*secrets->get_or_create("sparkle:key", make), (std::pair<std::string, bool>("kept", false)));
  EXPECT_EQ(made, 0);
  EXPECT_EQ(*secrets->get_or_create("tauri:key", make), (std::pair<std::string, bool>("generated", true)));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(secrets->has("tauri:key"));
  // What make returns passes the same check as a value given to set, so a blank one is refused and
  // the name not recorded.
  EXPECT_EQ(secrets->get_or_create("x:y", [] { return pl::Result<std::string>(" "); }).error().display(), "empty secret");
  EXPECT_EQ(secrets->get_or_create("x:y", [] { return pl::Result<std::string>(std::unexpected(pl::msg("no random"))); })
                .error()
                .display(),
            "no random");
  EXPECT_FALSE(secrets->has("x:y"));
}

TEST_F(SecretStore, AFaultWhileWritingBreaksTheLockForLaterWrites) {
  // The function that makes the value runs while the store's lock is held. Its exception reaches
  // the caller, and the lock stays marked as broken.
  EXPECT_THROW((void)secrets->get_or_create("a:b", []() -> pl::Result<std::string> { throw std::runtime_error("bug"); }),
               std::runtime_error);
  // The value and the name are fine; "lock" is the answer to any write after the fault.
  EXPECT_EQ(secrets->set("a:b", "v").error().display(), "lock");
  EXPECT_EQ(secrets->delete_("a:b").error().display(), "lock");
}

TEST_F(SecretStore, WritersOnManyThreadsLoseNoName) {
  std::vector<std::thread> threads;
  // Four threads set five names each. Every set rewrites the whole index, so two that read the
  // same list would each drop the other's name, and fewer than 20 would be left. t is copied into
  // the thread because the loop goes on changing it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(secrets->set(fmt::format("t{}:k{}", t, i), "v"));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(secrets->accounts().size(), 20u);
  EXPECT_EQ(secrets->saved_dates().size(), 20u);
}

TEST(SecretMemory, ChosenOnlyByTheExactWord) {
  testkit::TempDir root;
  auto index_path = [&](const std::string& word) {
    // The word is set while from_env reads it and put back when the lambda returns. Only the path
    // is asked for, so no key is read or written.
    testkit::ScopedEnv scoped(testkit::Env{{"PORTLARK_SECRETS", word}});
    return sec::Secrets::from_env(root.path()).index_path().string();
  };
  const std::string memory = index_path("memory");
  EXPECT_TRUE(memory.find("/pl-secrets-") != std::string::npos && memory.ends_with("/index.json")) << memory;
  // Another case, a leading space or an empty value leads to the ordinary index in the store
  // folder and not to the memory store.
  for (std::string other : {"Memory", " memory", ""}) EXPECT_EQ(index_path(other), root.str() + "/secret-index.json") << other;
}

TEST(SecretMemory, ValuesLiveForTheProcessAndTheIndexBesideThem) {
  auto secrets = sec::Secrets::memory();
  const auto folder = secrets.index_path().parent_path();
  EXPECT_TRUE(folder.filename().string().starts_with("pl-secrets-"));
  // "pl-secrets-" has 11 characters, and the part that tells one store's folder from another's has
  // 32.
  EXPECT_EQ(folder.filename().string().size(), 11u + 32u);
  EXPECT_FALSE(std::filesystem::exists(folder));  // created by the first write
  ASSERT_TRUE(secrets.set("github:token", "tok123"));
  EXPECT_EQ(*secrets.get("github:token"), "tok123");
  EXPECT_TRUE(secrets.has("github:token"));
  for (auto name : {"index.json", "secret-dates.json", "secret-index.lock"})
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_EQ(testkit::read_file(folder / "index.json").find("tok123"), std::string::npos);
  // The folder lies outside the test's own temporary folders, so the test has to remove it itself.
  std::filesystem::remove_all(folder);

  // Each process has its own: a value set in one run is gone in the next.
  testkit::TempDir root;
  testkit::Env env{{"PORTLARK_HOME", root.str()}, {"PORTLARK_SECRETS", "memory"}};
  EXPECT_EQ(testkit::run_probe({"secrets", "set", "github:token", "tok123"}, env).status, 0);
  auto r = testkit::run_probe({"secrets", "get", "github:token"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "not found: secret github:token\n");
  // The probe was given this folder as its home, yet the memory store put its index elsewhere and
  // left nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

// PORTLARK_SECRETS=file: a file of Portlark's own outside the library, the
// person's alone, written whole; values last from one process to the next.
TEST(SecretFile, KeptInTheConfigFolderPrivateAndWholeAcrossProcesses) {
  testkit::TempDir t;
  {
    testkit::ScopedEnv scoped(testkit::Env{{"XDG_CONFIG_HOME", (t / "xdg").string()}, {"HOME", (t / "home").string()}});
    EXPECT_EQ(sec::FileBackend::default_path(), t / "xdg/portlark/secrets.json");
  }
  // An empty or relative XDG_CONFIG_HOME counts as not set, and the path falls back to .config
  // under HOME. Otherwise the place of the keys would depend on the folder the program was started
  // from.
  for (std::string relative : {"", "rel/xdg"}) {
    testkit::ScopedEnv scoped(testkit::Env{{"XDG_CONFIG_HOME", relative}, {"HOME", (t / "home").string()}});
    EXPECT_EQ(sec::FileBackend::default_path(), t / "home/.config/portlark/secrets.json") << relative;
  }
  // Stays in force to the end of the test, unlike the two scoped blocks above, because the writes
  // below need the same folder.
  testkit::ScopedEnv scoped(testkit::Env{{"XDG_CONFIG_HOME", (t / "xdg").string()}, {"PORTLARK_SECRETS", "file"}});
  const fs::path file = t / "xdg/portlark/secrets.json";
  // A folder left open by someone else is closed by the first write.
  fs::create_directories(file.parent_path());
  fs::permissions(file.parent_path(), fs::perms(0755), fs::perm_options::replace);
  auto secrets = sec::Secrets::from_env(t / "store");
  EXPECT_EQ(secrets.index_path(), t / "store/secret-index.json");
  EXPECT_TRUE(secrets.lasting());
  EXPECT_TRUE(secrets.reachable());
  ASSERT_TRUE(secrets.set("github:token", "tok-1234"));
  ASSERT_TRUE(secrets.set("npm:token", "npm-5678"));
  ASSERT_TRUE(secrets.delete_("npm:token"));
  EXPECT_EQ(testkit::read_file(file), "{\n  \"github:token\": \"tok-1234\"\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // There is no .bak as there is for the index: a backup would be a second file with keys in it,
  // and could still hold the deleted one.
  EXPECT_EQ(names, (std::vector<std::string>{"secrets.json", "secrets.lock"})) << "no temporary file is left";
  EXPECT_EQ(testkit::read_file(t / "store/secret-index.json").find("tok-1234"), std::string::npos);

  // Another process reads what this one stored.
  testkit::Env env{{"PORTLARK_HOME", (t / "store").string()}, {"PORTLARK_SECRETS", "file"},
                   {"XDG_CONFIG_HOME", (t / "xdg").string()}};
  // The probe has no memory in common with this process, so the value can have come only from the
  // file.
  auto r = testkit::run_probe({"secrets", "get", "github:token"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tok-1234\n");
}

// The file store at every open, reading as much as writing, as ssh treats
// ~/.ssh: a folder or file of this account that lets others in is closed
// first; one of another account is refused with what to run, and nothing is
// read or written there.
TEST(SecretFile, EveryOpenChecksTheOwnerAndClosesWhatIsOpen) {
  testkit::TempDir t;
  const fs::path dir = t / "portlark", file = dir / "secrets.json";
  sec::FileBackend store(file);
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all); };
  struct Case {
    unsigned folder, kept;  // the modes made; 0: no file
    std::optional<std::string> got;
  };
  // Each row opens the folder or the file in a different way, to the group, to others or to both;
  // the fourth is already private and must stay as it is. The last has no file, so the folder
  // alone is closed and the read finds nothing.
  const Case cases[] = {{0755, 0644, "tok-1"}, {0750, 0640, "tok-1"}, {0701, 0604, "tok-1"}, {0700, 0600, "tok-1"},
                        {0775, 0, std::nullopt}};
  (void)pl::store::take_recovery_notes();
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.kept) testkit::write_file(file, R"({"a:b": "tok-1"})");
    if (c.kept) fs::permissions(file, fs::perms(c.kept), fs::perm_options::replace);
    // The modes are set outright after creation, because the umask would otherwise take bits away
    // from what was asked for.
    fs::permissions(dir, fs::perms(c.folder), fs::perm_options::replace);
    auto got = store.get("a:b");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.got) << std::oct << c.folder;
    EXPECT_EQ(mode(dir), 0700u) << std::oct << c.folder;
    if (c.kept) EXPECT_EQ(mode(file), 0600u) << std::oct << c.kept;
    // A file others could read is closed with word that its keys may have been read; once.
    std::vector<std::string> told;
    // 044 are the read bits of group and others. 0640 and 0604 each have one of them and call for
    // the note, 0600 has none. An open folder alone brings no note.
    if (c.kept & 044)
      told.push_back(fmt::format("{} was open to other accounts of this computer (mode {:o}); Portlark closed it "
                                 "(600). The keys in it may have been read: make new ones where they were made, save "
                                 "them again and revoke the old ones.",
                                 file.string(), c.kept));
    EXPECT_EQ(pl::store::take_recovery_notes(), told) << std::oct << c.kept;
    // Taking the notes empties the list, and the file is 0600 by now, so a second read has nothing
    // to tell.
    ASSERT_TRUE(store.get("a:b"));
    EXPECT_TRUE(pl::store::take_recovery_notes().empty());
  }
  // Nothing there: a read makes nothing, a write makes both private.
  fs::remove_all(dir);
  EXPECT_EQ(store.get("a:b").value(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir));

  // Another account's folder or file (root's, reached through a link) is
  // refused, whoever runs the case but root.
  PL_AS_UNPRIVILEGED({t.path()}, [&] {
    ASSERT_NE(::geteuid(), 0u) << "the case would change root's files";
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_TRUE(me);
    const std::string name = me->pw_name;
    const fs::path theirs = t / "a/portlark";
    fs::create_directories(theirs.parent_path());
    // A link in the folder's place is followed, so the owner that counts is root, who owns
    // /usr/share.
    fs::create_directory_symlink("/usr/share", theirs);
    const fs::path kept = t / "b/portlark/secrets.json";
    fs::create_directories(kept.parent_path());
    fs::permissions(kept.parent_path(), fs::perms(0700), fs::perm_options::replace);
    fs::create_symlink("/etc/passwd", kept);
    const std::pair<fs::path, std::string> refused[] = {
        {theirs / "secrets.json", theirs.string() + " belongs to root, not to " + name +
                                      ", so Portlark neither reads nor keeps keys in it. Run sudo chown " + name + " " +
                                      theirs.string() + " && chmod 700 " + theirs.string() +
                                      " to make it yours alone, then try again."},
        // The file itself as a link is refused before anything is asked of
        // what it leads to: a chown or chmod would change that instead.
        {kept, kept.string() + " is a symbolic link (to /etc/passwd), so Portlark neither reads nor keeps keys in "
                               "it. Put the file it leads to in its place, then try again."},
    };
    for (const auto& [path, want] : refused) {
      sec::FileBackend other(path);
      auto read = other.get("a:b");
      // Read and write must fail with the same sentence, so neither has a way round the check.
      ASSERT_FALSE(read) << path;
      EXPECT_EQ(read.error().display(), want);
      auto wrote = other.set("a:b", "tok-2");
      ASSERT_FALSE(wrote) << path;
      EXPECT_EQ(wrote.error().display(), want);
    }
    // The refused set did not even get as far as making its lock file.
    EXPECT_FALSE(fs::exists(t / "b/portlark/secrets.lock"));
  });
}

// Runs body as root: as it is when the tests run as root (CI), else in a
// child that is root of a user namespace of its own, where a file of any
// other account shows as the overflow account. Failures print as the test's.
void as_root(const std::function<void()>& body) {
  // Already root, so the body runs in this process and its failures are recorded directly.
  if (::geteuid() == 0) return body();
  // Read before unshare: inside a new user namespace with no mapping yet, the process sees the
  // overflow ids in place of its own.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Empties the buffers before the fork; text still waiting in them would be copied and printed by
  // both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    auto map = [](const char* file, const std::string& text) {
      std::FILE* f = std::fopen(file, "w");
      const bool written = f != nullptr && std::fputs(text.c_str(), f) >= 0;
      // Closes the file even when the write failed, and counts a failing close as a failure, since
      // buffered text may reach the kernel only then.
      return (f == nullptr || std::fclose(f) == 0) && written;
    };
    // The child's exit status: 0 for passed, 1 for a failed check and 3 when the namespace could
    // not be set up.
    int status = 3;
    // The order matters: Linux lets an ordinary process write its gid_map only after setgroups is
    // set to "deny". A map line of "0 1000 1" makes account 1000 appear as root and leaves the
    // rest unmapped. Unsharing also needs a process with a single thread, which a freshly forked
    // child is.
    if (::unshare(CLONE_NEWUSER) != 0 || !map("/proc/self/setgroups", "deny") ||
        !map("/proc/self/uid_map", fmt::format("0 {} 1", uid)) || !map("/proc/self/gid_map", fmt::format("0 {} 1", gid)) ||
        ::geteuid() != 0) {
      std::fprintf(stderr, "could not become root of a user namespace: %s\n", std::strerror(errno));
    } else {
      body();
      status = ::testing::Test::HasFailure() ? 1 : 0;
    }
    // _exit does not flush, so the messages would be lost without this. It also skips exit
    // handlers and static destructors, which are left to the parent.
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so that one error is tried
  // again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Failures noted in the child stay in its memory, and the exit status is what carries the result
  // back to this test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case as root failed (status " << status << ")";
}

// The reverse: root among another person's files (sudo with their HOME) is
// told to run as that person, never to take the file from them.
TEST(SecretFile, RootAmongAnothersFilesIsSentToThem) {
  testkit::TempDir t;
  fs::path file = t / "portlark/secrets.json";
  // The entry that is another account's, and the mode the sentence asks for.
  fs::path theirs = file;
  // A plain decimal number that is only printed, so 600 reads as the mode in the sentence; it is
  // not used to set permissions.
  unsigned want = 600;
  fs::create_directories(file.parent_path());
  fs::permissions(file.parent_path(), fs::perms(0700), fs::perm_options::replace);
  if (::geteuid() == 0) {
    const passwd* other = ::getpwnam(testkit::kUnprivilegedAccount);
    ASSERT_TRUE(other) << "run scripts/install-deps test as root";
    testkit::write_file(file, R"({"a:b": "tok-1"})");
    // Giving a file away needs root, which is why the other branch has to find an entry that
    // belongs to another account already.
    ASSERT_EQ(::chown(file.c_str(), other->pw_uid, other->pw_gid), 0);
    fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
  } else {
    // root's own folder, reached through a link the folder check follows,
    // which the namespace shows as another account's.
    theirs = t / "linked";
    fs::create_directory_symlink("/usr/share", theirs);
    file = theirs / "secrets.json";
    want = 700;
  }
  // Kept to compare after the run: a refused entry must not have its mode changed, even when it is
  // open to others.
  const auto before = fs::status(theirs).permissions() & fs::perms::all;
  as_root([&] {
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    // Guards the set-up: if the entry showed as root's own, the refusal tested below would not be
    // due.
    ASSERT_NE(st.st_uid, 0u) << "the entry must be another account's";
    // An owner without an account entry gives a null pointer, and the message then names the
    // number instead.
    const passwd* owner = ::getpwuid(st.st_uid);
    const std::string name = owner ? owner->pw_name : fmt::format("the account {}", st.st_uid);
    auto got = sec::FileBackend(file).get("a:b");
    ASSERT_FALSE(got);
    // The advice is the reverse of that for an ordinary account: run as the owner first, and
    // change the owner only if the keys are meant to be root's.
    EXPECT_EQ(got.error().display(),
              theirs.string() + " belongs to " + name +
                  ", not to root, so Portlark neither reads nor keeps keys in it. Run Portlark as " + name +
                  ", or set XDG_CONFIG_HOME to a folder of root's own; only if these keys are meant to be root's, run "
                  "chown root " + theirs.string() + " && chmod " + std::to_string(want) + " " + theirs.string() +
                  ", which takes them from " + name + ".");
  });
  EXPECT_EQ(fs::status(theirs).permissions() & fs::perms::all, before) << "left as it was";
}

// secrets.json as a link is refused as a folder in its place is: nothing is
// read or written through it, nor is what it leads to closed or replaced.
TEST(SecretFile, TheFileAsALinkIsRefusedAndLeftAlone) {
  testkit::TempDir t;
  const fs::path dir = t / "portlark", file = dir / "secrets.json", target = t / "elsewhere/keys.json";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0700), fs::perm_options::replace);
  testkit::write_file(target, R"({"a:b": "tok-old"})");
  // Left open on purpose: had the backend followed the link, it would have closed this file to
  // 0600, and the check of the mode below would fail.
  fs::permissions(target, fs::perms(0644), fs::perm_options::replace);
  fs::create_symlink(target, file);
  sec::FileBackend store(file);
  const std::string said = file.string() + " is a symbolic link (to " + target.string() +
                           "), so Portlark neither reads nor keeps keys in it. Put the file it leads to in its place, "
                           "then try again.";
  auto read = store.get("a:b");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), said);
  auto wrote = store.set("a:b", "tok-new");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().display(), said);
  // A write that puts a new file in place by renaming would have replaced the link and left the
  // target alone, so the link itself is checked as well as the target.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testkit::read_file(target), R"({"a:b": "tok-old"})");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  // A folder in its place is refused the same way, as it always was.
  fs::remove(file);
  fs::create_directories(file);
  // A folder has nothing to put in its place, so the sentence is a different one and gives no
  // advice.
  EXPECT_EQ(store.get("a:b").error().display(), file.string() + " is not a plain file, so Portlark does not keep keys in it.");
}

}  // namespace
