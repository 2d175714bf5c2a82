// The one writer of what a person reads: a job's line keeps its colours and
// nothing else; every other text shows every control character escaped; and
// no other code of any program or library writes to standard output or
// standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include "pl/base/regex.hpp"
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

// The raw writes live in the one sink (pl-core's sink.cpp) alone: code of
// any program or library that printed with fmt::print, fwrite, fprintf,
// std::cerr or GLib's logging, named a standard stream or opened the
// terminal by its name, would bring back the print that forgets to escape. The command line's own code also never escapes by its
// own call: what it shows goes through its sink's functions.
TEST(Sink, NoProgramOrLibraryWritesToTheTerminalButThroughTheSink) {
  const fs::path root = testkit::programs::source_dir;
  // A standard stream named where nothing is written to it (an isatty check,
  // the MCP server's protocol stream) is a descriptor below, not a FILE.
  const auto raw = pl::regex::Regex::compile(
      R"(\b(fmt::v?print(ln)?|std::print(ln)?|v?printf|puts|putchar|fputs|fputc|putc|v?fprintf|v?dprintf|fwrite|)"
      R"(perror|g_print|g_printerr|g_message|g_warning|g_critical|g_info|g_debug|g_error|g_log|g_logv|)"
      R"(g_log_structured|g_log_structured_array|g_log_structured_standard|g_log_variant|g_log_default_handler|)"
      R"(g_log_writer_default|g_log_writer_standard_streams|g_warning_once|g_debug_once|)"
      R"(g_printf|g_fprintf|g_vprintf|g_vfprintf)(_unlocked)?\s*\()"
      R"(|\bstd::(cout|cerr|clog|wcout|wcerr)\b)"
      R"(|(?<![.>:])(?<!std::string )\b(stdout|stderr|STDERR_FILENO)\b)"
      R"(|\b(write|writev|pwrite|fdopen)(_all)?\s*\(\s*(1|2|STDOUT_FILENO)\s*,)");
  // The terminal or a standard stream opened by its name, which sits in a
  // string the code is read without.
  const auto devices = pl::regex::Regex::compile(R"re("/(dev/(tty|stdout|stderr|fd/[12])|proc/self/fd/[12])")re");
  // After `using std::cerr;` (alone or in a list) or `using namespace std;` a bare cerr writes as std::cerr does.
  const auto using_std =
      pl::regex::Regex::compile(R"(\busing\s+(namespace\s+std\s*;|([\w:]+\s*,\s*)*std::(cout|cerr|clog|wcout|wcerr)\s*[;,]))");
  const auto bare = pl::regex::Regex::compile(R"((?<![.>:\w])(cout|cerr|clog|wcout|wcerr)\b)");
  const auto escapes = pl::regex::Regex::compile(R"(\bterminal_safe\b)");
  ASSERT_TRUE(raw && escapes && devices && using_std && bare);
  // The code the regular expressions read: string literals and line comments taken out.
  const auto strings = pl::regex::Regex::compile(R"("(\\.|[^"\\])*"|'(\\.|[^'\\])')");
  ASSERT_TRUE(strings);
  const auto code_of = [&](std::string_view line) {
    std::string code = strings->replace_all(line, "\"\"");
    if (const size_t comment = code.find("//"); comment != std::string::npos) code.erase(comment);
    return code;
  };
  // What the guard catches and what it leaves: members and words in strings or comments are no writes.
  for (std::string_view line : {"std::fprintf(stderr, \"%s\", x);", "std::cerr << x;", "fmt::print(\"{}\", x);",
                                "(void)::write(2, p, n);", "g_printerr(\"x\");", "std::fwrite(p, 1, n, out);",
                                "FILE* f = stdout;", "fsx::write_all(STDOUT_FILENO, s);", "std::println(\"{}\", x);",
                                "fmt::println(\"{}\", x);", "fputs_unlocked(s, f);", "vdprintf(2, f, ap);",
                                "auto* f = ::fdopen(2, \"w\");", "g_warning(\"%s\", x);", "::writev(1, v, 2);",
                                "g_log(G_LOG_DOMAIN, G_LOG_LEVEL_WARNING, \"%s\", x);", "g_printf(\"%s\", x);",
                                "g_fprintf(stderr, \"%s\", x);", "g_log_structured(\"d\", G_LOG_LEVEL_INFO, \"x\");",
                                "g_warning_once(\"%s\", x);", "g_debug_once(\"%s\", x);", "g_log_variant(\"d\", G_LOG_LEVEL_INFO, v);",
                                "g_log_structured_standard(\"d\", G_LOG_LEVEL_INFO, __FILE__, \"1\", G_STRFUNC, \"%s\", x);",
                                "g_log_writer_default(level, fields, n, nullptr);", "g_log_writer_standard_streams(level, fields, n, nullptr);"})
    EXPECT_TRUE(raw->find(code_of(line))) << line;
  for (std::string_view line : {"using std::cerr;", "using namespace std;", "  using std::cout;", "using std::cout, std::cerr;",
                                "using std::string, std::cerr;"})
    EXPECT_TRUE(using_std->find(code_of(line))) << line;
  for (std::string_view line : {"using namespace std::chrono_literals;", "using std::string;"})
    EXPECT_FALSE(using_std->find(code_of(line))) << line;
  for (std::string_view line : {"cerr << x;", "  cout << \"a\";"}) EXPECT_TRUE(bare->find(code_of(line))) << line;
  for (std::string_view line : {"std::cerr << x;", "o.cout = 1;", "my_cerr << x;"}) EXPECT_FALSE(bare->find(code_of(line))) << line;
  for (std::string_view line : {"std::ofstream tty(\"/dev/tty\");", "open(\"/dev/stderr\", O_WRONLY)",
                                "std::ofstream(\"/proc/self/fd/1\")", "std::ofstream(\"/dev/fd/2\")", "open(\"/dev/fd/1\", O_WRONLY)"})
    EXPECT_TRUE(devices->find(line)) << line;
  for (std::string_view line : {"probe.stdout += x;", "r->stderr.clear();", "Field<&T::stdout>{\"stdout\"}",
                                "std::string stdout;", "x = 1;  // printf here", "run(\"printf '%s' a\");",
                                "isatty(STDOUT_FILENO)"})
    EXPECT_FALSE(raw->find(code_of(line))) << line;
  // Not a person's terminal: the window's test driver answers the journeys
  // on its own channel, and is built only with the tests.
  const std::set<std::string> exempt = {"libs/pl-core/src/base/sink.cpp", "apps/desktop/gtk/src/test_driver.cpp"};
  // pl-fake stands in for outside programs in the tests: what it writes is
  // the outside program's output, hostile bytes included, exactly as that
  // program would write it, so it is the one program that must not escape.
  const std::string fake = "tools/pl-fake/";
  size_t files = 0;
  const auto scan = [&](const fs::path& top) {
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const fs::path& path = entry.path();
      const std::string rel = path.lexically_relative(root).generic_string();
      const std::string ext = path.extension().string();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".c") continue;
      // Tests and the test-only libraries write what their cases need.
      if (rel.find("/tests/") != std::string::npos || rel.find("/testkit/") != std::string::npos ||
          rel.starts_with("libs/testkit/") || rel.find("/node_modules/") != std::string::npos || rel.starts_with(fake))
        continue;
      ++files;
      if (exempt.contains(rel)) continue;
      const bool cli = rel.starts_with("libs/pl-cli/src/") && path.filename() != "sink.cpp";
      const std::string text = testkit::read_file(path);
      size_t number = 0;
      bool std_in_scope = false;
      for (size_t at = 0; at < text.size(); ++number) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        const std::string code = code_of(line);
        at = end + 1;
        EXPECT_FALSE(raw->find(code)) << rel << ":" << number + 1 << ": " << code;
        if (using_std->find(code)) std_in_scope = true;
        if (std_in_scope) {
          EXPECT_FALSE(bare->find(code)) << rel << ":" << number + 1 << ": " << code;
        }
        EXPECT_FALSE(devices->find(line)) << rel << ":" << number + 1 << ": " << line;
        if (cli) {
          EXPECT_FALSE(escapes->find(code)) << rel << ":" << number + 1 << ": " << code;
        }
      }
    }
  };
  for (const char* top : {"libs", "apps", "tools"}) scan(root / top);
  EXPECT_GT(files, 600u);
}

}  // namespace
