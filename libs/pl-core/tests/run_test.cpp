/*
 * Exercises pl::runner from its text helpers up to real child processes. The helper tests compare
 * plain input with wanted output, while the RunnerRun tests go through run_with, which turns a
 * RunArgs into a CommandSpec and RunOptions, runs the command and returns its lines with either an
 * outcome or an error. A run that starts reports its own "info $ command" line first, so child
 * output is checked from index 1. Nothing fixes the order between stdout and stderr, and a test
 * that uses both sorts the lines or accepts either order. Limits and cancellation use real sleeps,
 * so timing is part of those tests.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "pl/runner/run_without.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace {

using pl::runner::describe_duration;
using pl::runner::strip_ansi;
using pl::runner::tail;

// Four bullets, whatever the length of the secret they replace, so the mask does not tell how long
// the value was.
const std::string kMask = "\u2022\u2022\u2022\u2022";

TEST(Runner, StripAnsi) {
  struct Case {
    std::string in, want;
  };
  // A sequence ends at its own terminator: a letter for colours, BEL or ESC with a backslash for
  // titles and links. Link text between two such sequences is ordinary text and stays. A sequence
  // that is cut off swallows the rest of the line, so "x\x1b[12" gives "x", and a carriage return
  // goes wherever it stands.
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m\r", "red"},
      {"a\rb", "ab"},
      {"\x1b[1;32;40mgo\x1b[K!", "go!"},
      {"x\x1b]0;title\x07y", "xy"},
      {"x\x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\y", "xlinky"},
      {"x\x1b]unterminated", "x"},
      {"x\x1b[12", "x"},
      {"x\x1b(By", "xBy"},  // ESC and one character, nothing more
      {"x\x1b\u00e9y", "xy"},  // ESC and the whole character after it
      {"end\x1b", "end"},
      {"\u00fcber \x1b[2m\u00e9t\u00e9\x1b[0m", "\u00fcber \u00e9t\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.want) << c.in;
}

TEST(Runner, DescribeDuration) {
  struct Case {
    uint64_t secs;
    std::string want;
  };
  // Only whole minutes are told in minutes: 60 gives "1 minute" but 61 stays "61 seconds". There
  // is no step up to hours, so 7200 is "120 minutes", and 0 is raised to "1 second".
  const Case cases[] = {{0, "1 second"},     {1, "1 second"},      {2, "2 seconds"},
                        {60, "1 minute"},    {61, "61 seconds"},   {90, "90 seconds"},
                        {900, "15 minutes"}, {3600, "60 minutes"}, {7200, "120 minutes"}};
  for (const auto& c : cases) EXPECT_EQ(describe_duration(c.secs), c.want) << c.secs;
}

TEST(Runner, Tail) {
  // The closing line feed ends "c" and does not start a fourth, empty line; if it did, the last
  // two lines would be "c" and an empty one.
  EXPECT_EQ(tail("a\nb\nc\n", 2), "b\nc");
  EXPECT_EQ(tail("a\nb\nc\n", 10), "a\nb\nc");
  EXPECT_EQ(tail("a\r\nb\r\n", 1), "b");
  // An empty line between two others does count as a line, so the last two are the empty one and
  // "b".
  EXPECT_EQ(tail("a\n\nb", 2), "\nb");
  EXPECT_EQ(tail("", 3), "");
}

TEST(Runner, LogLineJson) {
  pl::runner::LogLine line{pl::runner::Stream::err, "boom"};
  EXPECT_EQ(pl::json::to_compact(line), R"({"stream":"stderr","text":"boom"})");
  // The keys come in the other order than to_compact writes them, so reading must go by name and
  // not by position.
  auto back = pl::json::from_text<pl::runner::LogLine>(R"({"text":"x","stream":"info"})");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, (pl::runner::LogLine{pl::runner::Stream::info, "x"}));
}

TEST(Runner, BadVariablesRefusedBeforeAnythingIsWritten) {
  testkit::TempDir t;
  int lines = 0;
  auto sink = [&](const pl::runner::LogLine&) { ++lines; };
  pl::model::CommandSpec cmd("/bin/true", {});
  // The environment is handed over as NAME=value strings. This pair would become "A=B=c", which a
  // child reads as A holding "B=c".
  cmd.env["A=B"] = "c";
  auto r = pl::runner::run(cmd, t.path(), {}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid environment variable name: A=B");
  pl::runner::RunOptions opts;
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a", and the case would test nothing.
  opts.env = {{"TOKEN", std::string("a\0b", 3)}};
  r = pl::runner::run(pl::model::CommandSpec("/bin/true", {}), t.path(), std::move(opts), sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "the value of the environment variable TOKEN holds a NUL byte");
  // Not even the "$ command" line reached the sink, in either of the two runs.
  EXPECT_EQ(lines, 0);
}

TEST(Runner, SecretAcrossTheLineCutKeepsNoHead) {
  // Printed after filler that puts the cut at every place inside it, on both
  // streams and on a last line without a line feed.
  const std::string secret = "Zq7-Xw9_Kp2.Lm5-Rt8_Vy3";
  testkit::TempDir t;
  // The secret has 23 bytes, so kept runs from 1 to 22. With kept = 5 the filler is five bytes
  // short of kMaxLine, and the limit falls after "Zq7-X".
  for (size_t kept = 1; kept < secret.size(); ++kept) {
    // The shell makes the filler by padding an empty string to the wanted width and turning the
    // spaces into "b". The script names $TOKEN and does not hold its value. No "b" occurs in the
    // secret, so filler cannot be taken for a piece of it.
    const std::string script = fmt::format(
        "f=$(printf '%{0}s' '' | tr ' ' b); printf '%s%s\\n' \"$f\" \"$TOKEN\"; "
        "printf '%s%s\\n' \"$f\" \"$TOKEN\" >&2; printf '%s%s' \"$f\" \"$TOKEN\"",
        pl::runner::kMaxLine - kept);
    pl::runner::RunOptions opts;
    opts.env = {{"TOKEN", secret}};
    std::vector<std::string> lines;
    auto r = pl::runner::run(pl::model::CommandSpec("/bin/sh", {"-c", script}), t.path(), std::move(opts),
                             [&](const pl::runner::LogLine& l) { lines.push_back(l.text); });
    ASSERT_TRUE(r && r->ok()) << kept;
    // The command line, one line on stdout, one on stderr, and the last one on stdout that has no
    // line feed.
    ASSERT_EQ(lines.size(), 4u) << kept;
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].ends_with(kMask + " ... [line cut at 64 KB]")) << kept;
      // Looks for the 20 windows of four bytes in the secret, from offset 0 to 19, so a surviving
      // head of four bytes or more is found wherever in the line it stands.
      for (size_t at = 0; at + 4 <= secret.size(); ++at)
        EXPECT_EQ(lines[i].find(secret.substr(at, 4)), std::string::npos) << kept << " " << secret.substr(at, 4);
    }
  }
}

// The masking as the rules put it, one value after another, longest first:
// the oracle of the runner's one-pass search.
std::string mask_plainly(std::string line, std::vector<std::string> values) {
  // Longest first matters when one value is the head of another. With "ghp_abcd" masked before
  // "ghp_abcdefgh", the second would no longer be found and its "efgh" would stay readable. Both
  // parameters are copies, so the caller's list keeps its order.
  std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& v : values) {
    std::string out;
    size_t from = 0;
    // Copies the text between matches and puts the mask in place of each match, going on behind
    // it. A value must not be empty, since from would then stop moving and the loop would not end;
    // the shortest one used by the test has 8 bytes.
    for (size_t p = line.find(v); p != std::string::npos; p = line.find(v, from)) {
      out.append(line, from, p - from);
      out += kMask;
      from = p + v.size();
    }
    line = out + line.substr(from);
  }
  return line;
}

TEST(Runner, ManySecretsOverManyReads) {
  // A hundred and fifty values sharing their first bytes, some the heads of others,
  // at line starts and ends, inside colours and across the end of every read
  // of a long output, against masking each line on its own.
  std::vector<std::string> values;
  for (int i = 0; i < 150; ++i) {
    std::string tail;
    // Builds 8 to 30 characters by stepping 13 places through an alphabet of 36, starting at i *
    // 7. For i = 0 that gives "an0dq3gt". Values 36 apart share prefix and start, so number 0,
    // with 8 characters, is the head of number 36, with 21.
    for (int k = 0; k < 8 + i % 23; ++k) tail += "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7 + k * 13) % 36];
    values.push_back(std::string(i % 3 == 0 ? "ghp_" : i % 3 == 1 ? "AKIA" : "") + tail);
  }
  values.push_back("ghp_abcd");
  values.push_back("ghp_abcdefgh");
  std::string log;
  std::vector<std::string> expected;
  // The log is computed from n alone, so a failure repeats exactly. 300,000 bytes are far more
  // than one pipe read brings, which puts read boundaries inside lines and values.
  for (int n = 0; log.size() < 300'000; ++n) {
    std::string line = fmt::format("[{:3}%] Building object src/m_{:05}/file_{}.o", n % 100, n % 4096, n);
    // Cuts the line or pads it with dots to between 20 and 199 bytes, so that line ends fall at
    // shifting places in the reads.
    line.resize(static_cast<size_t>(20 + n * 37 % 180), '.');
    // There are 152 values and 31 shares no factor with that, so 152 lines in a row pick each
    // value once.
    const std::string& v = values[static_cast<size_t>(n * 31) % values.size()];
    if (n % 5 == 0) line = v + line;
    if (n % 7 == 0) line += v;
    // Splits the value with colour codes after its third byte. It is whole again only when the
    // codes are gone, so the runner has to strip before it masks.
    if (n % 11 == 0) line.insert(line.size() / 2, "\x1b[1m" + v.substr(0, 3) + "\x1b[0m" + v.substr(3));
    if (n % 13 == 0) line = "\x1b[32m" + line + "\x1b[0m";
    // The same order, strip and then mask, done line by line with no knowledge of reads. The line
    // end is left out because the runner's lines carry none.
    expected.push_back("stdout " + mask_plainly(strip_ansi(line), values));
    log += line + (n % 3 == 0 ? "\r\n" : "\n");
  }
  testkit::TempDir t;
  testkit::write_file(t / "log", log);
  pl::runner::RunOptions opts;
  // The values go in through the redactor itself; in the other tests the runner gathers secrets
  // from variables and input.
  opts.redactor = pl::runner::Redactor(values);
  std::vector<std::string> lines;
  auto r = pl::runner::run(pl::model::CommandSpec("/bin/cat", {(t / "log").string()}), t.path(), std::move(opts),
                           [&](const pl::runner::LogLine& l) {
                             // Leaves out the runner's own command line, for which expected has no
                             // entry.
                             if (l.stream != pl::runner::Stream::info)
                               lines.push_back(std::string(pl::runner::stream_name(l.stream)) + " " + l.text);
                           });
  ASSERT_TRUE(r && r->ok());
  ASSERT_EQ(lines.size(), expected.size());
  // ASSERT stops at the first difference, where EXPECT could print thousands of them after a
  // single slip.
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
}

TEST(Redactor, SecretHeadAtEnd) {
  // The two secrets have no common beginning, so a wanted length points to one of them.
  const pl::runner::Redactor r({"abcabd", "xyz1"});
  struct Case {
    std::string text;
    size_t head;
  };
  // The answer is the length of the longest ending of the text that some secret begins with.
  // "abcabcab" ends in "abcab", the first five bytes of "abcabd", although an earlier "abcabc" had
  // already gone wrong at its sixth. A whole secret counts too, and "abd" gives 0 because no
  // secret starts with "abd", "bd" or "d".
  const Case cases[] = {{"", 0},          {"...a", 1},       {"...abcab", 5}, {"abcabcab", 5},
                        {"...abcabd", 6}, {"...abd", 0},     {"..xyz", 3},    {"x", 1},
                        {"abca", 4},      {"nothing here", 0}};
  for (const auto& c : cases) EXPECT_EQ(r.secret_head_at_end(c.text), c.head) << c.text;
}

// What one run through the runner wrote: each line as "<stream> <text>", the
// outcome as JSON, or the error's display text when it did not start.
struct Run {
  std::vector<std::string> lines;
  std::string outcome;
  // Empty when the run started; outcome is then filled, and on a failed start it is the other way
  // round.
  std::string error;
};

// An aggregate, so that a test names just the fields it needs. Designated initializers must follow
// the order of declaration, so moving a field can break the callers.
struct RunArgs {
  std::vector<std::string> command{};                      // program and arguments
  std::vector<std::pair<std::string, std::string>> env{};  // options' variables
  std::map<std::string, std::string> cmd_env{};            // the command's own
  std::string cwd{};
  std::optional<std::string> input{};
  // Left unset, idle and timeout keep the defaults of RunOptions, and no cancelling thread is
  // started.
  std::optional<std::chrono::milliseconds> idle{}, timeout{}, cancel_after{};
  std::filesystem::path base = std::filesystem::current_path();
};

// Runs the command with the fake home's environment (and `extra`) set in
// this process for the call, as a front end's process would have it.
Run run_with(const RunArgs& a, const testkit::FakeBin& bin, testkit::Env extra = {}) {
  testkit::Env env = bin.env();
  env.merge(extra);
  // Changes the environment of the whole process, so it has to be in place before the run and last
  // until it is over.
  testkit::ScopedEnv scoped(env);
  // The command needs at least the program name: at(0) throws on an empty list before the
  // iterators behind it are formed.
  pl::model::CommandSpec cmd(a.command.at(0), {a.command.begin() + 1, a.command.end()});
  cmd.cwd = a.cwd;
  for (const auto& [k, v] : a.cmd_env) cmd.env[k] = v;
  pl::runner::RunOptions opts;
  opts.env = a.env;
  opts.input = a.input;
  if (a.idle) opts.idle = *a.idle;
  if (a.timeout) opts.timeout = *a.timeout;
  // Declared outside the if so that it lives to the end of the function, where its destructor
  // joins. A run that ends early therefore still waits out the full cancel_after. The token is
  // copied into the thread because opts is moved into the run.
  std::jthread canceller;
  if (a.cancel_after)
    canceller = std::jthread([token = opts.cancel, after = *a.cancel_after] {
      std::this_thread::sleep_for(after);
      token.cancel();
    });
  Run run;
  auto outcome = pl::runner::run(cmd, a.base, std::move(opts), [&](const pl::runner::LogLine& l) {
    run.lines.push_back(std::string(pl::runner::stream_name(l.stream)) + " " + l.text);
  });
  if (!outcome) {
    run.error = outcome.error().display();
    return run;
  }
  const auto& o = *outcome;
  // Doubled braces are fmt's way to write one. A child without an exit code, such as one killed by
  // a signal, gives null. elapsed_ms stands last because it differs from run to run, so tests can
  // compare the front with starts_with.
  run.outcome = fmt::format(R"({{"code":{},"cancelled":{},"timed_out":{},"went_idle":{},"elapsed_ms":{}}})",
                            o.code ? std::to_string(*o.code) : "null", o.cancelled, o.timed_out, o.went_idle,
                            o.elapsed_ms);
  return run;
}

class RunnerRun : public ::testing::Test {
 protected:
  // Has to stay above bin, which is built from its path: members are initialised in the order they
  // are declared.
  testkit::TempDir home;
  testkit::FakeBin bin{home.path()};
};

TEST_F(RunnerRun, NotStartedWritesNothing) {
  auto r = run_with({.command = {"nosuchprog"}}, bin);
  EXPECT_EQ(r.lines, std::vector<std::string>{});
  EXPECT_EQ(r.error, "nosuchprog is not installed (or not on PATH)");
#if defined(__linux__)
  // Installing something cannot bring a program only macOS has.
  r = run_with({.command = {"xcrun", "notarytool"}}, bin);
  EXPECT_EQ(r.error, "xcrun comes only with macOS. Needs macOS or a macOS CI runner.");
#endif
  // "true" can be found, so the error comes from the working folder alone.
  r = run_with({.command = {"true"}, .cwd = (home / "gone").string()}, bin);
  EXPECT_EQ(r.lines, std::vector<std::string>{});
  EXPECT_EQ(r.error, "folder not found: " + (home / "gone").string());
}

TEST_F(RunnerRun, ColoursStrippedAndSecretsMasked) {
  // The raw string leaves the backslashes to the shell's printf, which makes the colour codes and
  // the carriage return. The command line holds "$TOKEN" and not the value.
  auto run = run_with({.command = {"sh", "-c", R"(printf "\033[31mtoken=%s\033[0m\r\n" "$TOKEN")"},
                        .env = {{"TOKEN", "s3cr3tvalue"}}},
                       bin);
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(run.lines[0].starts_with("info $ ")) << run.lines[0];
  EXPECT_EQ(run.lines[1], "stdout token=" + kMask);
  // The wanted text borrows the measured time from the outcome itself. 13 is the length of
  // "elapsed_ms": with its quotes and colon, so everything before the number is compared exactly.
  EXPECT_EQ(run.outcome, R"({"code":0,"cancelled":false,"timed_out":false,"went_idle":false,"elapsed_ms":)" +
                             run.outcome.substr(run.outcome.find("\"elapsed_ms\":") + 13));
}

TEST_F(RunnerRun, CommandLineMaskedShortValuesKept) {
  auto run = run_with({.command = {"echo", "s3cr3tvalue", "abc"}, .env = {{"A", "s3cr3tvalue"}, {"B", "abc"}}}, bin);
  // The command line is masked like the output. "abc" is a variable's value as well, but with
  // three bytes it is too short to be masked.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"info $ echo " + kMask + " abc", "stdout " + kMask + " abc"}));
}

TEST_F(RunnerRun, InputIsWrittenAndMasked) {
  // The whole input and each line of 8 bytes or more are secrets.
  auto run = run_with({.command = {"cat"}, .input = "short\nsecond line here\nlast"}, bin);
  // "second line here" has 16 bytes and is masked; "short" with 5 and "last" with 4 are below the
  // limit and stay.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"info $ cat", "stdout short", "stdout " + kMask, "stdout last"}));
}

TEST_F(RunnerRun, ChildClosingInputEarlyIsNoError) {
  std::string big(120'000, 'y');  // more than a pipe holds
  // The helper closes its standard input while the runner still has bytes to write. The broken
  // pipe must count as the child's choice, and the exit code 0 still be reported.
  auto run = run_with({.command = {PL_CHILD_HELPER, "close-stdin"}, .input = big}, bin);
  EXPECT_EQ(run.error, "");
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":0,)")) << run.outcome;
}

TEST_F(RunnerRun, Environment) {
  // ${GIT_CONFIG_COUNT-none} prints "none" when the variable is unset but nothing when it is set
  // and empty, which keeps the two apart.
  const std::string show = R"(echo "$CI|$TERM|$NO_COLOR|$EXTRA|${GIT_CONFIG_COUNT-none}")";
  testkit::Env outer{{"CI", "outer"}, {"TERM", "xterm"}, {"NO_COLOR", "0"}};
  auto run = run_with({.command = {"sh", "-c", show}, .env = {{"TERM", "vt100"}, {"EXTRA", "e1"}}}, bin, outer);
  ASSERT_EQ(run.lines.size(), 2u) << run.error;
  // CI, TERM and NO_COLOR are set by the runner over both the outer environment and the options:
  // TERM is xterm outside and vt100 in the options, yet arrives as dumb. EXTRA has no such rule
  // and passes through.
  EXPECT_EQ(run.lines[1], "stdout true|dumb|1|e1|none");
  // The command's own CI wins; an options' CI does not.
  run = run_with({.command = {"sh", "-c", show}, .env = {{"CI", "5"}}, .cmd_env = {{"CI", "0"}}}, bin, outer);
  EXPECT_EQ(run.lines.at(1), "stdout 0|dumb|1||none");
  // The merged PATH: the fake home's programs are found.
  bin.add("pl-fake", "echo fake ran");
  run = run_with({.command = {"sh", "-c", "pl-fake"}}, bin);
  EXPECT_EQ(run.lines.at(1), "stdout fake ran");
}

TEST_F(RunnerRun, GitCommandsGetOverrides) {
  bin.add("pl-git", R"(echo "$GIT_CONFIG_COUNT|$GIT_CONFIG_KEY_0|$GIT_CONFIG_VALUE_0")");
  // Both -c settings have to be there for the overrides to come. The program's name does not
  // decide it, as pl-git shows.
  auto run = run_with({.command = {"pl-git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "status"}}, bin);
  EXPECT_EQ(run.lines.at(1), "stdout 1|protocol.ext.allow|never");
  // The configuration query went to the same program first.
  auto calls = bin.calls("pl-git");
  // One call asks for the configuration and the second is the command itself.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"config", "--list", "--show-scope", "--name-only", "-z"}));
  run = run_with({.command = {"pl-git", "-c", "core.fsmonitor=false", "status"}}, bin);
  // With the hooksPath setting left out, the three variables are unset and just the separators
  // remain.
  EXPECT_EQ(run.lines.at(1), "stdout ||");
}

TEST_F(RunnerRun, RealGitInARepository) {
  testkit::GitRepo repo(home / "repo");
  repo.git({"config", "credential.helper", "store"});
  // Git reads configuration from the environment after the repository's own files, so --get-all
  // prints the override last. An empty credential.helper clears the helpers named before it.
  auto run = run_with({.command = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "config",
                                    "--get-all", "credential.helper"},
                        .cwd = repo.dir().string()},
                       bin);
  // The repository's helper, then the empty override that switches it off.
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "info $ git -c core.fsmonitor=false -c core.hooksPath=/dev/null config --get-all "
                           "credential.helper",
                           "stdout store", "stdout "}));
}

TEST_F(RunnerRun, LinesCutAndLastLineWithoutFeed) {
  auto run = run_with({.command = {PL_CHILD_HELPER, "long-line", "70000"}}, bin);
  ASSERT_EQ(run.lines.size(), 2u);
  // Of 70000 bytes the first 65536 are kept, 4464 are dropped and the note is put behind them.
  EXPECT_EQ(run.lines[1], "stdout " + std::string(65536, 'x') + " ... [line cut at 64 KB]");
  run = run_with({.command = {"sh", "-c", R"(printf 'a\377b\nlast'; printf 'err\n' >&2)"}}, bin);
  ASSERT_EQ(run.lines.size(), 4u);
  // The command is shown quoted for a shell: a single quote inside a quoted word closes it, adds
  // an escaped quote and opens it again. The escapes stay as typed because the shell has not yet
  // read them.
  EXPECT_EQ(run.lines[0], "info $ sh -c 'printf '\\''a\\377b\\nlast'\\''; printf '\\''err\\n'\\'' >&2'");
  std::vector<std::string> rest(run.lines.begin() + 1, run.lines.end());
  // The two streams are separate pipes and may arrive either way round, so the lines are sorted
  // before comparing. The byte \377 is not valid UTF-8 and comes out as U+FFFD.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"stderr err", "stdout a\uFFFDb", "stdout last"}));
}

TEST_F(RunnerRun, EmptyLinesAreKeptAsTheyCame) {
  // Five line feeds make five lines. The third holds just a carriage return, which is dropped, and
  // the last line feed ends an empty line without opening a sixth.
  auto run = run_with({.command = {"sh", "-c", R"(printf 'a\n\n\r\nb\n\n')"}}, bin);
  EXPECT_EQ(run.error, "");
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end()),
            (std::vector<std::string>{"stdout a", "stdout ", "stdout ", "stdout b", "stdout "}));
  // Nothing but empty lines, and on standard error.
  run = run_with({.command = {"sh", "-c", R"(printf '\n\n' >&2)"}}, bin);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end()),
            (std::vector<std::string>{"stderr ", "stderr "}));
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":0,)")) << run.outcome;
}

// The end of the output is not the end of the run: a child that closes both
// outputs and goes on working is waited for, and its exit code is the outcome.
TEST_F(RunnerRun, AChildThatClosesItsOutputIsWaitedFor) {
  const std::string done = (home / "done").string();
  // The shell closes both outputs, so the runner sees their end about 0.3 seconds before the exit.
  // The file and code 4 come after that, and a runner that stopped at the end of output would miss
  // them.
  auto run = run_with({.command = {"sh", "-c", "echo before; exec >&- 2>&-; sleep 0.3; touch '" + done + "'; exit 4"}},
                      bin);
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1], "stdout before");
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":4,"cancelled":false,"timed_out":false,"went_idle":false,)"))
      << run.outcome;
  EXPECT_TRUE(std::filesystem::exists(done));  // it ran to its end before the run returned
}

TEST_F(RunnerRun, WorkingFolder) {
  testkit::TempDir other;
  auto run = run_with({.command = {"pwd"}, .cwd = other.str()}, bin);
  EXPECT_EQ(run.lines.at(1), "stdout " + other.str());
}

// "./build.sh" with the working folder A runs A's script, whichever folder the
// run is based on.
TEST_F(RunnerRun, RelativeProgramRunsFromTheCommandsFolder) {
  testkit::TempDir t;
  testkit::write_exec_script(t / "A" / "build.sh", "echo from A");
  testkit::write_exec_script(t / "B" / "build.sh", "echo from B");
  std::filesystem::create_directories(t / "C");
  // Base B has a build.sh of its own and C has none; neither may change which script runs.
  for (const char* from : {"B", "C"}) {
    auto r = run_with({.command = {"./build.sh"}, .cwd = (t / "A").string(), .base = t / from}, bin);
    EXPECT_EQ(r.error, "") << from;
    EXPECT_EQ(r.lines.at(1), "stdout from A") << from;
  }
  // Missing in its own folder: not installed, even though B holds one.
  auto r = run_with({.command = {"./build.sh"}, .cwd = (t / "C").string(), .base = t / "B"}, bin);
  EXPECT_EQ(r.error, "./build.sh is not installed (or not on PATH)");
}

TEST_F(RunnerRun, ExitCodesAndSignals) {
  auto run = run_with({.command = {"sh", "-c", "exit 3"}}, bin);
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":3,"cancelled":false,"timed_out":false,"went_idle":false,)"));
  run = run_with({.command = {"sh", "-c", "kill -9 $$"}}, bin);
  // The shell kills itself, so there is no exit code, and the flags stay false because the runner
  // did not stop it.
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":null,"cancelled":false,"timed_out":false,"went_idle":false,)"));
  EXPECT_EQ(run.lines.size(), 1u);
}

TEST_F(RunnerRun, IdleLimit) {
  auto run = run_with({.command = {"sleep", "5"}, .idle = std::chrono::milliseconds(200)}, bin);
  // The limit of 200 ms is told as "1 second", the smallest duration the text knows.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"info $ sleep 5", "info Stopped: no output for 1 second"}));
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":null,"cancelled":false,"timed_out":false,"went_idle":true,)"))
      << run.outcome;
  // Output keeps it alive.
  run = run_with({.command = {"sh", "-c", "for i in 1 2 3 4 5 6; do echo $i; sleep 0.1; done"},
                  .idle = std::chrono::milliseconds(800)},
                 bin);
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":0,)")) << run.outcome;
  // The command line and the six numbers, with no stop line behind them.
  EXPECT_EQ(run.lines.size(), 7u);
}

TEST_F(RunnerRun, TotalLimitAndCancel) {
  auto run = run_with({.command = {"sleep", "5"}, .timeout = std::chrono::milliseconds(200)}, bin);
  // The stop line comes last and has its own words for each cause, as the flags in the outcome do.
  EXPECT_EQ(run.lines.back(), "info Stopped: took longer than 1 second");
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":null,"cancelled":false,"timed_out":true,"went_idle":false,)"));
  run = run_with({.command = {"sleep", "5"}, .cancel_after = std::chrono::milliseconds(200)}, bin);
  EXPECT_EQ(run.lines.back(), "info Stopped.");
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":null,"cancelled":true,"timed_out":false,"went_idle":false,)"));
  // A child that never stops writing is stopped all the same, every line read
  // before the stop shown whole and the stop line last.
  run = run_with({.command = {"yes", "word"}, .cancel_after = std::chrono::milliseconds(200)}, bin);
  ASSERT_GT(run.lines.size(), 3u);
  EXPECT_EQ(run.lines.back(), "info Stopped.");
  // Skips the command line and the stop line. A half-read "wor" shown at the moment of stopping
  // would fail the comparison.
  for (size_t i = 1; i + 1 < run.lines.size(); ++i) ASSERT_EQ(run.lines[i], "stdout word") << i;
  EXPECT_TRUE(run.outcome.starts_with(R"({"code":null,"cancelled":true,"timed_out":false,"went_idle":false,)"));
}

TEST(Capture, OutputTrimmedFailureWithItsTail) {
  testkit::TempDir t;
  testkit::ScopedEnv scoped(testkit::Env{{"PORTLARK_NO_SHELL_PATH", "1"}});  // sh from PATH, no login shell asked
  auto sh = [](std::string script) { return pl::model::CommandSpec("sh", {"-c", std::move(script)}); };
  auto r = pl::runner::capture(sh("echo word; echo; echo"), t.path(), std::chrono::seconds(60));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The line feed and the two empty lines after the word are trimmed.
  EXPECT_EQ(*r, "word");
  r = pl::runner::capture(sh("for i in $(seq 1 30); do echo e$i >&2; done; echo out; exit 1"), t.path(),
                          std::chrono::seconds(60));
  ASSERT_FALSE(r.has_value());
  std::string tail_lines;
  // Builds "e11" to "e30", joined by line feeds with none at the end. Of the 30 lines on stderr
  // the message keeps the last 20, and "out" from stdout is not in it.
  for (int i = 11; i <= 30; ++i) tail_lines += (i > 11 ? "\ne" : "e") + std::to_string(i);
  EXPECT_EQ(r.error().display(),
            "`sh -c 'for i in $(seq 1 30); do echo e$i >&2; done; echo out; exit 1'` failed (exit 1): " + tail_lines);
}

}  // namespace

namespace {

TEST(Runner, RunWithoutLeavesOutInheritedVariables) {
  ::setenv("PL_DROP_ME_A", "a", 1);
  ::setenv("pl_drop_me_b", "b", 1);
  ::setenv("PL_KEEP_ME", "k", 1);
  pl::model::CommandSpec c("sh", {"-c", "echo \"${PL_DROP_ME_A-none} ${pl_drop_me_b-none} ${PL_KEEP_ME-none} $OWN\""});
  c.env["OWN"] = "own";
  std::vector<std::string> out;
  auto sink = [&](const pl::runner::LogLine& l) {
    // Keeps stdout alone, so the runner's command line does not get into the comparison.
    if (l.stream == pl::runner::Stream::out) out.push_back(l.text);
  };
  // True means the variable is left out. Both spellings are tested because names are
  // case-sensitive, and PL_KEEP_ME and the command's own OWN show that the rest still arrives.
  auto r = pl::runner::run_without(c, std::filesystem::current_path(), {}, sink, [](std::string_view name) {
    return name.starts_with("PL_DROP_ME") || name.starts_with("pl_drop_me");
  });
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(out, std::vector<std::string>{"none none k own"});
  ::unsetenv("PL_DROP_ME_A");
  ::unsetenv("pl_drop_me_b");
  ::unsetenv("PL_KEEP_ME");
}

}  // namespace
