// The one writer of what a person reads: a job's line keeps its colours and
// nothing else; every other text shows every control character escaped; and
// no other code of the command line writes to standard output or standard
// error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>

#include "pl/cli/sink.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace sink = pl::cli::sink;

// What `write` sends to the descriptor `fd` (1 or 2) while it runs.
std::string written_to(int fd, const std::function<void()>& write) {
  std::fflush(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const int saved = ::dup(fd);
  ::dup2(pipe_fds[1], fd);
  ::close(pipe_fds[1]);
  write();
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  return got;
}

TEST(Sink, ColoursStayOnlyInAJobsLines) {
  struct Case {
    std::string label, text, job_line, elsewhere;
  };
  const Case cases[] = {
      {"plain text", "built in 2 s", "built in 2 s", "built in 2 s"},
      {"a colour and its end", "\x1b[1;31merror\x1b[0m: x", "\x1b[1;31merror\x1b[0m: x\x1b[0m",
       "\\e[1;31merror\\e[0m: x"},
      {"a colour left on is ended", "\x1b[38:5:196mred", "\x1b[38:5:196mred\x1b[0m", "\\e[38:5:196mred"},
      {"the clipboard (OSC 52)", "> evil\x1b]52;c;cHduZWQ=\x07@1.0.0 build", "> evil\\e]52;c;cHduZWQ=\\a@1.0.0 build",
       "> evil\\e]52;c;cHduZWQ=\\a@1.0.0 build"},
      {"a screen clear and a cursor move", "\x1b[2J\x1b[1Ax", "\\e[2J\\e[1Ax", "\\e[2J\\e[1Ax"},
      {"a colour beside a cursor move", "\x1b[32mok\x1b[1A", "\x1b[32mok\\e[1A\x1b[0m", "\\e[32mok\\e[1A"},
      {"CSI as a C1 control", "\xc2\x9b" "31m", "\\u009B31m", "\\u009B31m"},
      {"a bidirectional override", "\u202egnp.exe", "\\u202Egnp.exe", "\\u202Egnp.exe"},
      {"a carriage return and a bell", "50%\r100%\x07", "50%\\r100%\\a", "50%\\r100%\\a"},
      {"a tab stays", "a\tb", "a\tb", "a\tb"},
      {"an ESC at the end", "x\x1b", "x\\e", "x\\e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(sink::colours_kept(c.text), c.job_line);
    EXPECT_EQ(written_to(1, [&] { sink::job_line("  ", c.text); }), "  " + c.job_line + "\n");
    EXPECT_EQ(written_to(1, [&] { sink::out(c.text + "\n"); }), c.elsewhere + "\n");
    EXPECT_EQ(written_to(2, [&] { sink::err(c.text + "\n"); }), c.elsewhere + "\n");
    EXPECT_EQ(written_to(1, [&] { (void)sink::try_out(c.text); }), c.elsewhere);
  }
  // A text of several lines keeps them; one shown inside a row does not.
  EXPECT_EQ(written_to(1, [] { sink::out("a\nb\n"); }), "a\nb\n");
  EXPECT_EQ(sink::one_line("a\nb\tc\x1b[2J"), "a\\nb\\tc\\e[2J");
}

// The raw writes live in the sink alone: a handler that printed with
// fmt::print, fwrite or std::cout, or escaped by its own call, would bring
// back the print that forgets it.
TEST(Sink, NoOtherCodeOfTheCommandLineWritesToTheTerminal) {
  const fs::path src = fs::path(testkit::programs::source_dir) / "libs/pl-cli/src";
  // Standard input and output as descriptors are still named where nothing
  // is written to them: the terminal test, the MCP server's protocol stream.
  const std::regex raw(
      R"(\b(fmt::print|fwrite|fputs|puts|printf|fprintf|putchar|std::cout|std::cerr|stdout|stderr|STDERR_FILENO|)"
      R"(terminal_safe)\b|\bwrite\((1|2|STDOUT_FILENO)\b)");
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
    ++files;
    if (path.filename() == "sink.cpp") continue;
    const std::string text = testkit::read_file(path);
    if (!std::regex_search(text, raw)) continue;
    size_t number = 0;
    for (size_t at = 0; at < text.size(); ++number) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      EXPECT_FALSE(std::regex_search(line, raw))
          << path.lexically_relative(src).string() << ":" << number + 1 << ": " << line;
    }
  }
  EXPECT_GT(files, 40u);
}

}  // namespace
