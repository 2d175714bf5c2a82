// Kills a writer at random moments and runs writers side by side: the store's
// files always hold a whole record, and no locked change is lost.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "testkit/testkit.hpp"

// POSIX leaves it to the program to declare this; spawn_probe walks it to copy the parent's
// variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using pl::store::Library;

// Starts pl-probe with PORTLARK_HOME set for the child only.
pid_t spawn_probe(const fs::path& home, const std::vector<std::string>& args) {
  // The new value goes in first and an inherited one is skipped below, so the child sees exactly
  // one PORTLARK_HOME and its lookup cannot pick the wrong one.
  std::vector<std::string> env_text{"PORTLARK_HOME=" + home.string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("PORTLARK_HOME=")) env_text.emplace_back(*e);
  // Holds bare pointers into env_text's strings, so env_text must be complete by now: growing it
  // later could move the strings and leave these dangling.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{testkit::programs::probe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
  return pid;
}

// Gives the raw wait status, not the exit code. A plain exit with 0 is also raw 0, which lets
// callers compare with 0; anything else needs the W... macros.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A whole writer record: one product whose summary repeats its name.
void expect_whole(const fs::path& file) {
  auto lib = pl::store::read_json<Library>(file);
  ASSERT_TRUE(lib) << file << ": " << lib.error().display();
  ASSERT_TRUE(lib->has_value()) << file;
  ASSERT_EQ((*lib)->products.size(), 1u);
  const auto& p = (*lib)->products[0];
  std::string expected;
  // 4000 copies make the record long enough for a cut or mixed write to show: a six-letter name
  // gives 4000 * 7 = 28,000 bytes.
  for (int k = 0; k < 4000; ++k) expected += p.name + ' ';
  EXPECT_EQ(p.summary, expected) << file;
}

TEST(StoreReliability, KilledWriterLeavesWholeFiles) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  // This run ends by itself and leaves both files in place, so a writer killed before its first
  // save still leaves something to check.
  ASSERT_EQ(testkit::run_probe({"store", "writer-loop", "1"}, {{"PORTLARK_HOME", home.string()}}).status, 0);
  std::mt19937 rng(12345);
  // Microseconds: the delays average 30 ms, so 200 rounds sleep for about 6 s.
  std::uniform_int_distribution<int> delay_us(0, 60'000);
  for (int round = 0; round < 200; ++round) {
    pid_t pid = spawn_probe(home, {"store", "writer-loop"});
    // Must come before kill: a pid of -1 there would signal every process the user may signal.
    ASSERT_GT(pid, 0);
    usleep(static_cast<useconds_t>(delay_us(rng)));
    kill(pid, SIGKILL);
    // Reaps the child, so the writer is surely gone before its files are read.
    int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
    expect_whole(home / "library.json");
    expect_whole(home / "library.json.bak");
    // A failed ASSERT inside expect_whole leaves that helper alone, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
  // Opening the store removes what the killed writers left: no temporary
  // file that holds bytes stays (an empty one may be a writer's first step).
  ASSERT_TRUE(pl::store::Store::open(home));
  for (const auto& e : fs::directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (pl::store::is_temporary_name(name)) EXPECT_EQ(fs::file_size(e.path()), 0u) << name;
  }
}

TEST(StoreReliability, TwoProcessesAppendingToOneDocumentKeepEveryEntry) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  pid_t a = spawn_probe(home, {"store", "append-doc", "demo", "publish-history", "100", "a"});
  // Started before the first is waited for, so that the two can overlap.
  pid_t b = spawn_probe(home, {"store", "append-doc", "demo", "publish-history", "100", "b"});
  EXPECT_EQ(wait_for(a), 0);
  EXPECT_EQ(wait_for(b), 0);
  auto doc = pl::store::read_json<std::vector<std::string>>(home / "products/demo/publish-history.json");
  ASSERT_TRUE(doc && *doc);
  // 100 + 100: had both read the same list and each added one entry, an entry would be lost and
  // the count would fall short.
  EXPECT_EQ((*doc)->size(), 200u);
}

TEST(StoreReliability, TwoProcessesChangingOneProductKeepEveryChange) {
  testkit::TempDir t;
  const fs::path home = t / "home";
  const testkit::Env env{{"PORTLARK_HOME", home.string()}};
  // Creates the product that both children then change.
  ASSERT_EQ(testkit::run_probe({"store", "writer-loop", "1"}, env).status, 0);
  pid_t a = spawn_probe(home, {"store", "bump-product", "writer", "100"});
  pid_t b = spawn_probe(home, {"store", "bump-product", "writer", "100"});
  EXPECT_EQ(wait_for(a), 0);
  EXPECT_EQ(wait_for(b), 0);
  auto lib = pl::store::read_json<Library>(home / "library.json");
  ASSERT_TRUE(lib && *lib);
  EXPECT_EQ((*lib)->products.at(0).version, "200");
}

}  // namespace
