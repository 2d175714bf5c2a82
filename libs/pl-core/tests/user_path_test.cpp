/*
 * Checks how the search path for tools is put together and kept. A login shell is asked for its
 * PATH between two markers, the answer is merged with fixed and system folders, and two layers
 * save on asking: PathCache within a process, and a record on disk between processes. Fake shells
 * count their own starts in a file, so the tests can tell a kept answer from a fresh one. Fake
 * clocks replace waiting for minutes or a day, and the last tests run a separate probe program to
 * see the effect of its environment.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "pl/base/clock.hpp"
#include "pl/tools/shell_record.hpp"
#include "pl/tools/user_path.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using namespace pl::tools;
namespace fs = std::filesystem;

// The expected folders in their expected order, written out apart from the code under test. A home
// of "/" becomes empty text first, giving "/.cargo/bin" rather than "//.cargo/bin".
std::string fixed_folders(const std::string& home) {
  std::string h = home == "/" ? "" : home;
  return "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:" + h + "/.cargo/bin:" + h + "/.local/bin:" + h +
         "/.bun/bin:" + h + "/.deno/bin:" + h + "/go/bin:" + h + "/.pub-cache/bin:" + h + "/flutter/bin:" + h +
         "/Library/Android/sdk/platform-tools:" + h + "/.volta/bin:" + h + "/.fastlane/bin";
}

TEST(MergePath, OrderAndFilter) {
  testkit::TempDir t;
  std::string h = t.str();
  std::string sys = "/usr/bin:/bin:/usr/sbin:/sbin";
  // With neither list given, the system folders are still added at the end.
  EXPECT_EQ(merge_path(std::nullopt, std::nullopt, h), fixed_folders(h) + ":" + sys);
  // The first list leads, then come the fixed folders, the system ones, and last what only the
  // second list has. Empty and relative entries are dropped and a repeat keeps its first place:
  // /usr/bin comes early from the first list, so the system part starts at /bin.
  EXPECT_EQ(merge_path("/x/bin::.:rel/bin:/x/bin:/usr/bin", "/usr/bin:/opt/p:/opt/p:", h),
            "/x/bin:/usr/bin:" + fixed_folders(h) + ":/bin:/usr/sbin:/sbin:/opt/p");
  EXPECT_EQ(merge_path("", std::nullopt, h), fixed_folders(h) + ":" + sys);  // found, but empty
  EXPECT_EQ(merge_path(std::nullopt, std::nullopt, "/"), fixed_folders("/") + ":" + sys);
  // A relative home would give relative folders, so those are all left out and just the three
  // absolute ones remain.
  EXPECT_EQ(merge_path(std::nullopt, std::nullopt, "relative"), "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:" + sys);

  // Version manager folders join the path once they exist, between the fixed and the system ones.
  // The fixed folders are listed whether they exist or not.
  fs::create_directories(t / ".asdf/shims");
  fs::create_directories(t / ".local/share/mise/shims");
  fs::create_directories(t / ".nvm/versions/node/v20.11.1/bin");
  EXPECT_EQ(merge_path(std::nullopt, std::nullopt, h),
            fixed_folders(h) + ":" + h + "/.nvm/versions/node/v20.11.1/bin:" + h + "/.asdf/shims:" + h +
                "/.local/share/mise/shims:" + sys);
}

TEST(MergePath, NewestNvmVersion) {
  testkit::TempDir t;
  EXPECT_FALSE(newest_nvm_bin(t.str()).has_value());
  auto node = t / ".nvm/versions/node";
  // Versions compare as numbers, so 20.11 is above 20.2, which plain text order would reverse.
  // "v20.12" has two parts and "v21.0.0-rc.1" a suffix, so neither is a candidate although both
  // look newer.
  for (const char* v : {"v18.19.0", "v20.11.1", "v20.2.0", "system", "v21.0.0-rc.1", "default", "v20.12"})
    fs::create_directories(node / v / "bin");
  fs::create_directories(node / "v22.0.0");  // no bin folder
  fs::create_directories(node / "+99999999999999999999.0.0/bin");  // too large
  EXPECT_EQ(newest_nvm_bin(t.str()), (node / "v20.11.1/bin").string());
  // It counts as 20.11.2 and so beats v20.11.1 on the third part.
  fs::create_directories(node / "+20.11.2.7/bin");  // "+" and a fourth part are fine
  EXPECT_EQ(newest_nvm_bin(t.str()), (node / "+20.11.2.7/bin").string());
}

// Writes each body to a new script, sh1, sh2 and so on, so two fake shells never share a file. The
// scripts live in the object's own folder, so it must outlive any probe that runs them.
struct FakeShell {
  testkit::TempDir dir;
  std::string path(std::string_view body) {
    auto p = dir / ("sh" + std::to_string(++n));
    testkit::write_exec_script(p, body);
    return p.string();
  }
  int n = 0;
};

TEST(LoginShell, OutcomesOfFakeShells) {
  FakeShell s;
  struct Case {
    std::string body;
    ShellOutcome::Kind kind;
    std::string text;
  };
  // What stands between two markers is the answer, and greetings before or after it are ignored.
  // Two markers with nothing between them are a found but empty PATH; one marker alone is a
  // failure, since the text may be cut short. The script's second argument is the command to run,
  // which is why eval "$2" acts like a real shell.
  const Case cases[] = {
      {R"(echo "hello $1"; printf '__PLPATH__/a/bin:/b__PLPATH__'; echo; echo bye)", ShellOutcome::Kind::Found,
       "/a/bin:/b"},
      {R"(eval "$2")", ShellOutcome::Kind::Found, "/x:/y"},  // the real command, with PATH=/x:/y below
      {"printf '__PLPATH____PLPATH__'", ShellOutcome::Kind::Found, ""},
      {"printf '__PLPATH__/a:/b'", ShellOutcome::Kind::Failed, ""},
      {"exit 0", ShellOutcome::Kind::Failed, ""},
      {"echo junk; echo __PLPATH_ broken", ShellOutcome::Kind::Failed, ""},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    // PATH is set inside the script, as a start-up file would do, so the real command reports a
    // value the test knows.
    if (body.starts_with("eval")) body = "PATH=/x:/y; " + body;
    auto o = login_shell_probe_with(s.path(body));
    EXPECT_EQ(o.kind, c.kind) << c.body;
    EXPECT_EQ(o.text, c.text) << c.body;
  }
  // A shell that cannot be started is an ordinary failure, not an exception.
  EXPECT_EQ(login_shell_probe_with((s.dir / "missing").string()).kind, ShellOutcome::Kind::Failed);
  EXPECT_EQ(login_shell_probe_with("").kind, ShellOutcome::Kind::Failed);
}

TEST(LoginShell, HangingShellIsKilledAtTheLimit) {
  FakeShell s;
  {
    // On a test clock the ten seconds pass at once.
    pl::clock::FakeClock fake;
    pl::clock::ScopedClock scope(fake);
    // Elapsed time is taken from the real clock, because the probe's limit runs on the fake one.
    auto t0 = std::chrono::steady_clock::now();
    auto o = login_shell_probe_with(s.path("sleep 1000"));
    EXPECT_EQ(o.kind, ShellOutcome::Kind::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  }
  // With a short limit: the shell and what it started are gone afterwards.
  auto pids = s.dir / "pids";
  // The script notes its own process and a background child, prints the opening marker only, and
  // waits. At 500 ms the probe therefore holds half an answer and has two processes to end.
  auto o = login_shell_probe_with(s.path("echo $$ > " + pids.string() + "; sleep 1000 & echo $! >> " +
                                         pids.string() + "; printf '__PLPATH__'; wait"),
                                  ShellProbeLimits{.total = 500ms});
  EXPECT_EQ(o.kind, ShellOutcome::Kind::Failed);
  std::istringstream in(testkit::read_file(pids));
  int pid, count = 0;
  while (in >> pid) {
    ++count;
    // Signal 0 sends nothing and only asks whether the process exists. A killed process can linger
    // for a moment until it is reaped, hence the wait.
    EXPECT_TRUE(testkit::wait_until([&] { return ::kill(pid, 0) != 0; }, 3s)) << pid;
  }
  // Without this an empty file would pass, as the loop would have checked nothing.
  EXPECT_EQ(count, 2);
}

ShellOutcome found(std::string text) { return {ShellOutcome::Kind::Found, std::move(text)}; }
ShellOutcome failed() { return {ShellOutcome::Kind::Failed, {}}; }

TEST(PathCache, FoundIsKeptForTheProcess) {
  PathCache cache;
  int probes = 0;
  // The comma counts the call and then returns the outcome, so probes tells how often the cache
  // really asked.
  auto probe = [&] { return ++probes, found("/from/shell"); };
  std::string first = cache.get(probe);
  EXPECT_TRUE(first.starts_with("/from/shell:/opt/homebrew/bin:")) << first;
  EXPECT_EQ(cache.get(probe), first);
  EXPECT_EQ(cache.cached(), first);
  EXPECT_EQ(probes, 1);
  // Once stored, a later record never replaces it.
  cache.record(pl::clock::steady_now(), found("/other"));
  EXPECT_EQ(cache.cached(), first);
}

TEST(PathCache, SwitchedOffStoresTheFallback) {
  PathCache cache;
  // Off is a decision, not a failure: the fallback is stored for good, whereas a failed probe
  // leaves the cache empty for a later retry.
  EXPECT_EQ(cache.get([] { return ShellOutcome{ShellOutcome::Kind::Off, {}}; }), fallback_path());
  EXPECT_EQ(cache.cached(), fallback_path());
}

TEST(PathCache, FailureWaitsAMinuteThenRetriesInTheBackground) {
  pl::clock::FakeClock fake;
  pl::clock::ScopedClock scope(fake);
  PathCache cache;
  // Atomic because the retry runs its probe on another thread.
  std::atomic<int> probes{0};
  // The first call waits for its probe. The failure gives the caller the fallback but stores
  // nothing.
  EXPECT_EQ(cache.get([&] { return ++probes, failed(); }), fallback_path());
  EXPECT_FALSE(cache.cached());
  fake.advance(59s);
  // This probe would succeed, yet at 59 seconds it is not called.
  EXPECT_EQ(cache.get([&] { return ++probes, found("/late"); }), fallback_path());
  EXPECT_EQ(probes, 1);  // no shell within the minute
  fake.advance(2s);
  // At 61 seconds a retry is due, but the caller still gets the fallback and the new value shows
  // up in the cache later.
  EXPECT_EQ(cache.get([&] { return ++probes, found("/late"); }), fallback_path());  // at once
  ASSERT_TRUE(testkit::wait_until([&] { return cache.cached().has_value(); }, 5s));
  EXPECT_TRUE(cache.cached()->starts_with("/late:"));
  EXPECT_EQ(probes, 2);
}

TEST(PathCache, OtherCallersNeverWaitForAProbe) {
  PathCache cache;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Tells the test that the first caller is inside its probe; calling earlier could make the
  // second caller the one that probes.
  std::atomic<bool> started{false};
  auto first = std::async(std::launch::async, [&] {
    return cache.get([&] {
      started = true;
      gate.wait();
      return found("/slow");
    });
  });
  while (!started) std::this_thread::yield();
  // The gate opens only after this call returns, so a second caller that waited for the first
  // would hang the test.
  EXPECT_EQ(cache.get([] { return found("/never"); }), fallback_path());
  release.set_value();
  EXPECT_TRUE(first.get().starts_with("/slow:"));
}

TEST(KeptPath, ReadOnceADayAndAfreshInTheBackground) {
  FakeShell s;
  // Each start of a fake shell appends one "x", so the size of this file is the number of starts.
  const auto starts = s.dir / "starts";
  const auto file = s.dir / "store/tmp" / kShellRecordFile;
  auto count = [&] { return fs::exists(starts) ? testkit::read_file(starts).size() : 0; };
  auto soon = [](const std::function<bool()>& done) { return testkit::wait_until(done, 10s); };
  // An unreadable record turns into an empty one, so the polling below can compare fields while
  // the file is missing or being replaced.
  auto kept = [&] { return read_shell_record(file).value_or(ShellRecord{}); };
  // Each call makes a script with a new path, which the record treats as another shell.
  auto shell_printing = [&](std::string value) {
    return s.path("printf x >> " + starts.string() + "; printf '__PLPATH__" + value + "__PLPATH__'");
  };
  const std::string shell = shell_printing("/one");

  // There is no record yet, so this call runs the shell, waits for it and writes the record. The
  // folders store/tmp do not exist beforehand and are created on the way.
  auto o = kept_login_probe_with(file, shell);
  EXPECT_EQ(o.kind, ShellOutcome::Kind::Found);
  EXPECT_EQ(o.text, "/one");
  EXPECT_EQ(count(), 1u);
  const ShellRecord first = kept();
  EXPECT_EQ(first.shell, shell);
  EXPECT_EQ(first.path, "/one");
  EXPECT_LE(first.read_at, pl::clock::unix_seconds());
  EXPECT_GT(first.read_at, pl::clock::unix_seconds() - 60);

  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(count(), 1u);  // no shell
  {
    // Ages on the clock: under a day nothing starts.
    pl::clock::FakeClock fake(pl::clock::SystemTime{} + std::chrono::seconds(first.read_at) +
                              std::chrono::hours(24) - 1s);
    pl::clock::ScopedClock scope(fake);
    EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
    EXPECT_EQ(count(), 1u);
  }

  // A changed shell file: the kept value answers at once, the shell runs in the background.
  testkit::write_exec_script(shell, "printf x >> " + starts.string() + "; printf '__PLPATH__/two__PLPATH__'");
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  ASSERT_TRUE(soon([&] { return kept().path == "/two"; }));
  EXPECT_EQ(count(), 2u);
  // The background run has replaced the record, and its new state matches the changed script, so
  // no third start follows.
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/two");
  EXPECT_EQ(count(), 2u);

  // A day old: the same.
  ShellRecord old = kept();
  old.read_at -= 24 * 3600;
  // A value no shell prints, so getting it back proves that the answer came from the record.
  old.path = "/old";
  write_shell_record(file, old);
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/old");
  // Both conditions are needed: the shell adds its mark before it prints, so the count rises
  // before the record is written.
  ASSERT_TRUE(soon([&] { return count() == 3u && kept().path == "/two"; }));
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/two");
  EXPECT_EQ(count(), 3u);

  // Another shell, or a record that does not read: the shell runs now.
  const std::string other = shell_printing("/four");
  // A record of one shell says nothing about another, so there is no kept value to serve and the
  // caller waits for the run.
  EXPECT_EQ(kept_login_probe_with(file, other).text, "/four");
  EXPECT_EQ(count(), 4u);
  testkit::write_file(file, "{not json");
  EXPECT_EQ(kept_login_probe_with(file, other).text, "/four");
  EXPECT_EQ(count(), 5u);
  // A record from the future is no record of today.
  auto future = kept();
  // One hour ahead, as when the clock was set back since. The value still serves, but the record
  // counts as stale and is refreshed behind the caller.
  future.read_at += 3600;
  future.path = "/future";
  write_shell_record(file, future);
  EXPECT_EQ(kept_login_probe_with(file, other).text, "/future");
  ASSERT_TRUE(soon([&] { return count() == 6u && kept().path == "/four"; }));
}

// A tool's folder added to PATH in a start-up file counts at the next look,
// not a day later: the kept record knows the files it was read with.
TEST(KeptPath, AChangedStartUpFileIsReadAgainAtOnce) {
  FakeShell s;
  const fs::path home = s.dir / "home";
  fs::create_directories(home);
  // HOME points into the temporary folder so that the real user's start-up files play no part. A
  // minus before a name unsets that variable.
  testkit::ScopedEnv env({{"HOME", home.string()}, {"-ZDOTDIR", ""}});
  const auto starts = s.dir / "starts";
  const auto file = s.dir / "store/tmp" / kShellRecordFile;
  auto count = [&] { return fs::exists(starts) ? testkit::read_file(starts).size() : 0; };
  // The shell sets up what its start-up file says.
  const std::string shell = s.path("printf x >> " + starts.string() +
                                   "; printf '__PLPATH__%s__PLPATH__' \"$(cat \"$HOME/.profile\")\"");
  testkit::write_file(home / ".profile", "/one");
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(count(), 1u);
  // The same size and a later time, as an editor leaves it.
  testkit::write_file(home / ".profile", "/two");
  // "/one" and "/two" have equal length, so the time alone gives the change away. Two seconds are
  // enough even where file times are coarse.
  fs::last_write_time(home / ".profile", fs::last_write_time(home / ".profile") + std::chrono::seconds(2));
  // Unlike a changed shell file or an old record, a changed start-up file makes the caller wait:
  // the new value comes from this very call.
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/two");
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/two");
  EXPECT_EQ(count(), 2u);
  // A start-up file that appears counts too, as one that goes.
  testkit::write_file(home / ".kshrc", "");
  EXPECT_EQ(startup_state(shell, home.string()), startup_state(shell, home.string()));
  // The file is empty, so the difference below comes from its being there at all, not from its
  // content.
  const std::string before = startup_state("/bin/ksh", home.string());
  fs::remove(home / ".kshrc");
  EXPECT_NE(startup_state("/bin/ksh", home.string()), before);
  // A record of an earlier version, without the start-up state, is read again once.
  ShellRecord old = read_shell_record(file).value_or(ShellRecord{});
  // An empty state matches no real one, so "/old" is never served and the shell runs in this call.
  old.startup.clear();
  old.path = "/old";
  write_shell_record(file, old);
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/two");
  EXPECT_EQ(count(), 3u);
}

// A start-up file whose shell no longer answers costs one wait, not one on
// every command: the kept PATH serves and the change counts as seen.
TEST(KeptPath, AChangeTheShellCannotAnswerIsAskedOnce) {
  FakeShell s;
  const fs::path home = s.dir / "home";
  fs::create_directories(home);
  testkit::ScopedEnv env({{"HOME", home.string()}, {"-ZDOTDIR", ""}});
  const auto starts = s.dir / "starts";
  const auto file = s.dir / "store/tmp" / kShellRecordFile;
  auto count = [&] { return fs::exists(starts) ? testkit::read_file(starts).size() : 0; };
  // The shell answers while .profile names a folder, and fails when it says "broken".
  const std::string shell = s.path("printf x >> " + starts.string() +
                                   "; p=\"$(cat \"$HOME/.profile\")\"; [ \"$p\" = broken ] && exit 1; "
                                   "printf '__PLPATH__%s__PLPATH__' \"$p\"");
  testkit::write_file(home / ".profile", "/one");
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  testkit::write_file(home / ".profile", "broken");
  fs::last_write_time(home / ".profile", fs::last_write_time(home / ".profile") + std::chrono::seconds(2));
  // The shell exits with 1, so the old value serves. The record also takes over the new state of
  // the file, which is why the calls below start no shell although .profile still says "broken".
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/one");
  EXPECT_EQ(count(), 2u);
  // Mended, it is read again at once.
  testkit::write_file(home / ".profile", "/three");
  // "broken" and "/three" are both six bytes long, so again only the time differs. Four seconds
  // put it past the two added before, even if both writes fell at the same moment.
  fs::last_write_time(home / ".profile", fs::last_write_time(home / ".profile") + std::chrono::seconds(4));
  EXPECT_EQ(kept_login_probe_with(file, shell).text, "/three");
  EXPECT_EQ(count(), 3u);
}

TEST(KeptPath, EachShellHasItsOwnStartUpFiles) {
  const std::string home = "/h";
  testkit::ScopedEnv env({{"-ZDOTDIR", ""}, {"-XDG_CONFIG_HOME", ""}});
  auto has = [&](const std::string& shell, const std::string& path) {
    // Only membership is checked, not order. The files need not exist, as /h is a made-up home; a
    // missing file has to be watched so that its appearance is noticed.
    const auto files = startup_files(shell, home);
    return std::find(files.begin(), files.end(), fs::path(path)) != files.end();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"/bin/bash", "/h/.bash_profile"}, {"/bin/bash", "/h/.profile"},  {"/bin/bash", "/h/.bashrc"},
      {"/usr/bin/zsh", "/h/.zshrc"},     {"/usr/bin/zsh", "/h/.zprofile"}, {"/usr/bin/zsh", "/etc/zsh/zshenv"},
      {"/usr/bin/fish", "/h/.config/fish/config.fish"}, {"/usr/bin/fish", "/h/.config/fish/fish_variables"},
      {"/bin/sh", "/h/.profile"},        {"/bin/dash", "/etc/profile"},
  };
  for (const auto& [shell, path] : cases) EXPECT_TRUE(has(shell, path)) << shell << " " << path;
  EXPECT_FALSE(has("/bin/bash", "/h/.zshrc"));
  // ZDOTDIR replaces the home folder for zsh rather than adding to it. The lambda asks for the
  // list anew on each call, so it sees this change.
  testkit::ScopedEnv zdot(testkit::Env{{"ZDOTDIR", "/z"}});
  EXPECT_TRUE(has("/usr/bin/zsh", "/z/.zshrc"));
  EXPECT_FALSE(has("/usr/bin/zsh", "/h/.zshrc"));
}

TEST(UserPathProbe, AcceptanceAndEnvironment) {
  testkit::TempDir t;
  std::string h = (t / "h").string();
  // The base environment has the shell switched off; entries in extra override it by name.
  auto plain = [&](testkit::Env extra) {
    testkit::Env env{{"HOME", h}, {"PATH", "/usr/bin:/bin"}, {"PORTLARK_NO_SHELL_PATH", "1"}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  };
  auto r = testkit::run_probe({"path", "user"}, plain({}));
  EXPECT_EQ(r.out, fixed_folders(h) + ":/usr/bin:/bin:/usr/sbin:/sbin\n");

  // Switched off even when empty: the shell is never started.
  auto marker = t / "started";
  FakeShell s;
  std::string shell = s.path("touch " + marker.string() + "; printf '__PLPATH__/s__PLPATH__'");
  // The switch works by being set, whatever its value. The marker file would betray a shell that
  // was started and then ignored.
  r = testkit::run_probe({"path", "user"}, plain({{"PORTLARK_NO_SHELL_PATH", ""}, {"SHELL", shell}}));
  EXPECT_EQ(r.out, fixed_folders(h) + ":/usr/bin:/bin:/usr/sbin:/sbin\n");
  EXPECT_FALSE(fs::exists(marker));

  testkit::Env with_shell = plain({{"SHELL", shell}});
  with_shell.erase("PORTLARK_NO_SHELL_PATH");
  // Dropping the entry only stops the test from setting it; the minus form also unsets a value
  // from the surrounding environment.
  with_shell["-PORTLARK_NO_SHELL_PATH"] = "";
  r = testkit::run_probe({"path", "user"}, with_shell);
  EXPECT_EQ(r.out, "/s:" + fixed_folders(h) + ":/usr/bin:/bin:/usr/sbin:/sbin\n");
  EXPECT_TRUE(fs::exists(marker));

  testkit::Env no_home = plain({});
  no_home.erase("HOME");
  no_home["-HOME"] = "";
  // A missing HOME is treated as "/", so the home folders start at the root instead of vanishing.
  r = testkit::run_probe({"path", "fallback"}, no_home);
  EXPECT_EQ(r.out, fixed_folders("/") + ":/usr/bin:/bin:/usr/sbin:/sbin\n");
}

TEST(UserPathProbe, DefaultShellIsZsh) {
  if (!fs::exists("/bin/zsh")) GTEST_SKIP() << "/bin/zsh is not installed (scripts/install-deps adds it)";
  testkit::TempDir t;
  testkit::Env env{{"HOME", t.str()}, {"PATH", "/usr/bin:/bin"}, {"-SHELL", ""}, {"-PORTLARK_NO_SHELL_PATH", ""}};
  auto r = testkit::run_probe({"path", "probe"}, env);
  // Only the outcome and a /bin entry are checked, because the machine's own zsh files in /etc can
  // add folders.
  EXPECT_TRUE(r.out.starts_with("found: ")) << r.out << r.err;
  EXPECT_NE(r.out.find("/bin"), std::string::npos) << r.out;
}

}  // namespace
