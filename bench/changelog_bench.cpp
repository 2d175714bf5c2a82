// Reads the change log of a generated repository of 10,000 commits with
// `changelog_for` (every git command of it through the runner, the log split
// into entries) and compares with the bare log command piped into `wc -c`.
// Goal: at most 1.3 times the bare command's wall time. Also shown: the log
// command alone through the runner with the split, and one of the three short
// git commands (describe, rev-parse) that precede it.
//
//   changelog_bench [--commits N] [--runs R]   (default 10,000 commits, 7 runs; best and median shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pl/model/command.hpp"
#include "pl/release/changelog.hpp"
#include "pl/runner/run.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

namespace {

// A fast-import stream: conventional and plain subjects, about one commit in
// three with a body of a few lines, one file changed per commit.
void write_stream(const fs::path& path, int commits) {
  const char* kinds[] = {"feat", "fix", "chore", "docs", "refactor(core)", "fix(ui)!", "perf", "update"};
  std::ofstream f(path, std::ios::binary);
  for (int i = 1; i <= commits; ++i) {
    std::string msg = std::string(kinds[i % 8]) + (i % 8 == 7 ? " the thing " : ": change number ") +
                      std::to_string(i) + " of the generated history";
    if (i % 3 == 0)
      msg += "\n\nA body line that explains the change in some detail.\nAnother line.\n"
             "Refs: #" + std::to_string(i);
    msg += "\n";
    std::string content = "line " + std::to_string(i) + "\n";
    f << "commit refs/heads/main\nmark :" << i << "\n"
      << "author Dev Person <dev@example.com> " << 1'700'000'000 + i * 60 << " +0000\n"
      << "committer Dev Person <dev@example.com> " << 1'700'000'000 + i * 60 << " +0000\n"
      << "data " << msg.size() << "\n" << msg;
    if (i > 1) f << "from :" << i - 1 << "\n";
    f << "M 644 inline file" << i % 50 << ".txt\ndata " << content.size() << "\n" << content << "\n";
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int commits = static_cast<int>(bench::option_size(argc, argv, "--commits", 10'000));
  const int runs = std::max(1, static_cast<int>(bench::option_size(argc, argv, "--runs", 7)));
  const bench::Scratch scratch(argc, argv, "changelog-bench");
  if (scratch.path().empty()) return 1;
  const fs::path repo = scratch.path() / "repo", stream = scratch.path() / "stream";
  write_stream(stream, commits);
  std::string q = "'" + repo.string() + "'";
  if (std::system(("git init -q -b main " + q + " && git -C " + q + " fast-import --quiet < '" + stream.string() +
                   "' && git -C " + q + " checkout -q main")
                      .c_str()) != 0)
    return 1;

  const std::string bare = "cd " + q +
                           " && git log --no-merges --no-color --format='%H%x1f%an%x1f%s%x1f%b%x1e' | wc -c "
                           ">/dev/null";
  std::vector<double> git_s, ours_s, start_s, log_s;
  size_t entries = 0;
  // Warm the page cache and the runner's one-time set-up first.
  std::system(bare.c_str());
  (void)pl::release::changelog::changelog_for(repo, std::nullopt, "v");
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    std::system(bare.c_str());
    git_s.push_back(seconds_since(t0));
    auto t1 = Clock::now();
    auto log = pl::release::changelog::changelog_for(repo, std::nullopt, "v");
    ours_s.push_back(seconds_since(t1));
    if (!log) {
      std::fprintf(stderr, "changelog_for failed: %s\n", log.error().display().c_str());
      return 1;
    }
    entries = log->entries.size();
    // The log command alone through the runner, split into entries.
    auto t3 = Clock::now();
    auto out = pl::runner::capture(
        pl::model::CommandSpec::git({"-c", "log.showSignature=false", "log", "--no-merges", "--no-color",
                                     "--format=%H%x1f%an%x1f%s%x1f%b%x1e", "HEAD", "--"}),
        repo, std::chrono::seconds(30));
    if (out) (void)pl::release::changelog::parse_log(*out);
    log_s.push_back(seconds_since(t3));
    // The fixed cost of one of the three short git commands besides the log.
    auto t2 = Clock::now();
    (void)pl::runner::capture(pl::model::CommandSpec::git({"rev-parse", "--short", "HEAD"}), repo,
                              std::chrono::seconds(30));
    start_s.push_back(seconds_since(t2));
  }
  double g = *std::min_element(git_s.begin(), git_s.end()), o = *std::min_element(ours_s.begin(), ours_s.end());
  std::printf("%d commits, %zu entries, %d runs\n", commits, entries, runs);
  std::printf("git log | wc -c   best %.3f s  median %.3f s\n", g, median(git_s));
  std::printf("changelog_for     best %.3f s  median %.3f s\n", o, median(ours_s));
  std::printf("log capture + split best %.3f s  median %.3f s\n", *std::min_element(log_s.begin(), log_s.end()),
              median(log_s));
  std::printf("one short git command through the runner  best %.3f s  median %.3f s\n",
              *std::min_element(start_s.begin(), start_s.end()), median(start_s));
  std::printf("ratio             best %.2f  median %.2f  (goal <= 1.30)\n", o / g, median(ours_s) / median(git_s));
  return 0;
}
