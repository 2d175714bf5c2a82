// Job steps with real sh, printf, sleep and kill.
#include "pl/package/exec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ranges>
#include <thread>

#include "pl/runner/pgroup.hpp"
#include "testkit/job.hpp"

namespace {

namespace exec = pl::package::exec;
namespace fs = std::filesystem;
using pl::runner::LogLine;
using pl::runner::Stream;

// The whole script is one argument after -c, so redirections and $$ in the tests are worked out by
// the shell, not by exec.
pl::model::CommandSpec sh(std::string script) { return exec::cmd("sh", {"-c", script}); }

TEST(ExecCmd, TakesAnyRangeOfTexts) {
  const std::array<std::string_view, 2> fixed = {"-c", "-k"};
  const std::vector<std::string> more = {"--keepParent", "Notes.app"};
  const char* plain[] = {"x"};
  EXPECT_EQ(exec::cmd("ditto", {"-c", "-k"}).args, (std::vector<std::string>{"-c", "-k"}));
  EXPECT_EQ(exec::cmd("ditto", fixed, more).args,
            (std::vector<std::string>{"-c", "-k", "--keepParent", "Notes.app"}));
  EXPECT_EQ(exec::cmd("ditto", plain).args, std::vector<std::string>{"x"});
  // A joined view has no size() of its own, so it must be walked to be counted; two arrays of two
  // texts give four arguments.
  EXPECT_EQ(exec::cmd("ditto", std::array{fixed, fixed} | std::views::join).args.size(), 4u);
  auto c = exec::cmd("hdiutil", more);
  EXPECT_EQ(c.program, "hdiutil");
  EXPECT_TRUE(c.cwd.empty());
  EXPECT_TRUE(c.env.empty());
}

TEST(ExecArg, ReplacesBytesThatAreNotUtf8) {
  // 0xFF cannot occur in UTF-8, so that one byte becomes the three bytes of U+FFFD. The valid
  // two-byte ë below passes through unchanged.
  EXPECT_EQ(exec::arg("/a/Notes \xff.app"), "/a/Notes \xEF\xBF\xBD.app");
  EXPECT_EQ(exec::arg("/a/Zoë.app"), "/a/Zoë.app");
}

TEST(ExecRunDir, IsTheFilesFolderWhenItExistsElseTheTemporaryFolder) {
  testkit::TempDir tmp;
  EXPECT_EQ(exec::run_dir(tmp / "Notes.dmg"), tmp.path());
  // Nothing creates "later", so the temporary folder stands in. The bare name below has an empty
  // parent path and ends up there too.
  EXPECT_EQ(exec::run_dir(tmp / "later" / "Notes.dmg"), fs::temp_directory_path());
  EXPECT_EQ(exec::run_dir("Notes.dmg"), fs::temp_directory_path());
}

TEST(ExecProbe, TextPutsStandardOutputFirst) {
  struct Case {
    std::string out, err, text;
  };
  // Each stream loses its trailing white space before one newline joins them: "a \n\n" and "e\n
  // \n" give "a\ne". A stream of white space alone adds no text and no newline.
  for (const auto& c : std::vector<Case>{{"a\nb\n", "", "a\nb"},
                                         {"", "warning\n", "warning"},
                                         {"a \n\n", "e\n \n", "a\ne"},
                                         {"a\n", " \n\t\n", "a"},
                                         {"", "", ""}}) {
    exec::Probe p{c.out, c.err, 0};
    EXPECT_EQ(p.text(), c.text) << c.out << "|" << c.err;
  }
}

TEST(ExecTail, KeepsTheLastLines) {
  struct Case {
    std::string text;
    size_t n;
    std::string tail;
  };
  // A CRLF counts as one line end, and the newline after the last line does not start a further,
  // empty line.
  for (const auto& c : std::vector<Case>{{"a\nb\nc", 15, "a\nb\nc"},
                                         {"a\r\nb\r\nc\r\n", 15, "a\nb\nc"},
                                         {"1\n2\n3\n4", 2, "3\n4"},
                                         {"", 15, ""}}) {
    EXPECT_EQ(exec::tail(c.text, c.n), c.tail) << c.text;
  }
}

TEST(ExecKeptLines, DropsTheOldestWholeLinesPastTheLimit) {
  exec::KeptLines kept(10);
  for (std::string_view line : {"aaa", "bbb", "ccc"}) kept.push(line);
  // The newlines count towards the limit: three lines take 12 bytes, so "aaa" goes and 8 bytes
  // stay.
  EXPECT_EQ(kept.view(), "bbb\nccc\n");
  // The newest line is kept whole even when it alone takes 23 bytes, so one long line can exceed
  // the limit until the next push drops it.
  kept.push("a line longer than ten");
  EXPECT_EQ(kept.view(), "a line longer than ten\n");
  kept.push("d");
  EXPECT_EQ(std::move(kept).take(), "d\n");

  // Many more bytes than the limit: always the newest lines, never more.
  exec::KeptLines many(100);
  for (int i = 0; i < 10'000; ++i) {
    many.push(std::to_string(i));
    ASSERT_LE(many.view().size(), 100u);
  }
  EXPECT_TRUE(many.view().ends_with("\n9998\n9999\n"));
  // The late lines take five bytes each with their newline, so at most 20 fit in 100 and the view
  // reaches back no further than 9980.
  EXPECT_TRUE(many.view().starts_with("99"));
}

TEST(ExecProbe, KeepsTheStreamsApartAndLogsEveryLine) {
  testkit::TestJob job;
  std::vector<LogLine> seen;
  // The doubled backslashes leave \n for printf to turn into newlines. "two" has no newline of its
  // own, yet the kept output ends with one. Exit code 3 is a result for probe, not an error.
  auto p = exec::probe(sh("printf 'one\\ntwo'; printf 'oops\\n' >&2; exit 3"), job.dir().path(), job.ctx(),
                       [&](const LogLine& l) { seen.push_back(l); });
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->stdout, "one\ntwo\n");
  EXPECT_EQ(p->stderr, "oops\n");
  EXPECT_EQ(p->code, 3);
  EXPECT_EQ(p->text(), "one\ntwo\noops");
  auto lines = job.lines();
  ASSERT_EQ(lines.size(), 4u);
  // A single quote inside the script is logged as '\'' so that the line is still a valid shell
  // command.
  EXPECT_EQ(lines[0], (LogLine{Stream::info, "$ sh -c 'printf '\\''one\\ntwo'\\''; printf '\\''oops\\n'\\'' >&2; exit 3'"}));
  EXPECT_EQ(seen.size(), 3u);  // output lines only
  EXPECT_EQ(std::ranges::count(seen, Stream::err, &LogLine::stream), 1);
}

TEST(ExecProbe, RunsInTheCommandsSubFolder) {
  testkit::TestJob job;
  fs::create_directories(job.dir() / "android");
  auto p = exec::probe(sh("pwd").in_dir("android"), job.dir().path(), job.ctx());
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->stdout, (fs::canonical(job.dir() / "android")).string() + "\n");
}

TEST(ExecStep, RefusesBeforeAnythingRuns) {
  testkit::TestJob job;
  auto missing = exec::step(exec::cmd("pl-no-such-program", {"x"}), job.dir().path(), job.ctx());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "pl-no-such-program is not installed (or not on PATH)");
  auto folder = exec::step(sh("touch ran").in_dir("android"), job.dir().path(), job.ctx());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(), "folder not found: " + (job.dir() / "android").string());
  // The empty log shows that the check comes even before the "$ ..." line is written.
  EXPECT_TRUE(job.lines().empty());
  EXPECT_FALSE(fs::exists(job.dir() / "ran"));
}

TEST(ExecStep, FailsWithTheLastFifteenLines) {
  struct Case {
    std::string script, error;
  };
  std::string tail;
  for (int i = 27; i <= 40; ++i) tail += "\n" + std::to_string(i);
  // The error ends with the last fifteen lines of standard output followed by standard error: 30
  // and 3 lines make 33, so the second case starts at 19. Without output the message has no colon,
  // and a signal takes the place of the exit code.
  for (const auto& c : std::vector<Case>{
           {"seq 40; exit 1", "`sh -c 'seq 40; exit 1'` failed (exit 1): 26" + tail},
           {"seq 30; seq 31 33 >&2; exit 2", "`sh -c 'seq 30; seq 31 33 >&2; exit 2'` failed (exit 2): 19\n20\n"
                                             "21\n22\n23\n24\n25\n26\n27\n28\n29\n30\n31\n32\n33"},
           {"exit 1", "`sh -c 'exit 1'` failed (exit 1)"},
           {"echo bye; kill -TERM $$", "`sh -c 'echo bye; kill -TERM $$'` failed (killed by signal 15): bye"},
       }) {
    testkit::TestJob job;
    auto r = exec::step(sh(c.script), job.dir().path(), job.ctx());
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_TRUE(r.error().is<pl::error::CommandFailed>());
  }
}

TEST(ExecStep, LogsEveryLineBeforeItFails) {
  testkit::TestJob job;
  auto r = exec::step(sh("seq 40; exit 1"), job.dir().path(), job.ctx());
  ASSERT_FALSE(r);
  auto out = testkit::lines(job.printed());
  ASSERT_EQ(out.size(), 41u);
  EXPECT_EQ(out[0], "info $ sh -c 'seq 40; exit 1'");
  for (size_t i = 1; i <= 40; ++i) EXPECT_EQ(out[i], "stdout " + std::to_string(i));
}

TEST(ExecStep, AStopOfTheJobEndsTheStepAndItsGroup) {
  testkit::TestJob job;
  const fs::path pid = job.dir() / "pid";
  // The thread cancels once the pid file is there, so the stop reaches a step that is already
  // running.
  std::thread stop([&] {
    EXPECT_TRUE(testkit::wait_until([&] { return fs::exists(pid); }));
    job.ctx().token().cancel();
  });
  // The rename makes the pid file appear with its content complete. exec keeps the shell's process
  // id, so $$ also names the sleep, and the test uses it as the group id.
  auto r = exec::step(sh("echo started; echo $$ > pid.new && mv pid.new pid; exec sleep 60"), job.dir().path(),
                      job.ctx());
  // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
  // still joinable ends the program.
  stop.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "stopped");
  EXPECT_NE(job.printed().find("\nstdout started\n"), std::string::npos);
  const int group = std::stoi(testkit::read_file(pid));
  ASSERT_GT(group, 1);
  EXPECT_TRUE(testkit::wait_until([&] { return !pl::runner::group_running(group); }));
}

TEST(ExecStep, GivesTheProbeOfAZeroExit) {
  testkit::TestJob job;
  auto r = exec::step(sh("echo only-errors >&2"), job.dir().path(), job.ctx());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->text(), "only-errors");
}

TEST(ExecProbe, ASignalLeavesNoCode) {
  testkit::TestJob job;
  auto r = exec::probe(sh("kill -KILL $$"), job.dir().path(), job.ctx());
  ASSERT_TRUE(r) << r.error().display();
  // Death by a signal is still a successful probe, just without an exit code; step reports the
  // same end as a failure.
  EXPECT_EQ(r->code, std::nullopt);
}

TEST(ExecProbe, AStopOfTheJobEndsTheProcessGroup) {
  testkit::TestJob job;
  pl::runner::GroupId group = 0;
  // The background sleep belongs to the shell's group, so ending the shell alone would leave it
  // running. Cancelling from the line callback makes the stop arrive while both are alive.
  auto r = exec::probe(sh("sleep 60 & echo $$; wait"), job.dir().path(), job.ctx(), [&](const LogLine& l) {
    group = std::stoi(l.text);
    job.ctx().token().cancel();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "stopped");
  ASSERT_GT(group, 1);
  EXPECT_TRUE(testkit::wait_until([&] { return !pl::runner::group_running(group); }));

  // A stopped job starts nothing more.
  auto again = exec::probe(sh("touch ran"), job.dir().path(), job.ctx());
  // The cancelled token stays cancelled, so the same job refuses the next command before its
  // script can create the file.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "stopped");
  EXPECT_FALSE(fs::exists(job.dir() / "ran"));
}

}  // namespace
