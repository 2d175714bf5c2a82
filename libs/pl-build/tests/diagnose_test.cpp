/*
 * Checks how a log becomes a sorted, bounded list of diagnostics, and the pattern helpers beneath
 * that. The table tests feed short logs through diagnose_with and a small fake line check, then
 * compare a one-line summary, so rules on duplicates, order and whole-log causes are tested apart
 * from the real tool checks. Tests of hints and messages call diagnose instead, which brings its
 * own checks. The remaining tests call the lookup, hint and matching functions directly.
 */
#include <gtest/gtest.h>

#include "pl/build/build.hpp"
#include "pl/build/diagnose.hpp"
#include "pl/build/pattern.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

namespace b = pl::build;
using pl::runner::LogLine;
using pl::runner::Stream;

namespace {

// Stand-in line checks: "E title", "EF file title" (with a file), "W title",
// "SKIP1 title" (consumes the next line), "QUIET" (fires with nothing).
bool test_check(b::LineCtx& ctx, std::optional<b::Diagnostic>& out) {
  // A true result claims the line even when out stays empty, as with QUIET; false leaves it
  // unrecognised. For "EF a.ts broken" the text after the prefix splits at its first space, giving
  // file a.ts and title broken.
  std::string_view l = ctx.line();
  auto rest = [&](size_t n) { return l.substr(n); };
  if (l.starts_with("EF ")) {
    auto sp = rest(3).find(' ');
    out = b::at(b::error("t", rest(3).substr(sp + 1), std::string(l)), rest(3).substr(0, sp), "1");
  } else if (l.starts_with("E ")) {
    out = b::error("t", rest(2), std::string(l));
  } else if (l.starts_with("W ")) {
    out = b::sev(b::error("t", rest(2), std::string(l)), "warning");
  } else if (l.starts_with("SKIP1 ")) {
    out = b::error("t", rest(6), std::string(l));
    // Asks the scanner to pass over one following line, as a check does when its message spans two
    // lines.
    ctx.skip = 1;
  } else if (l != "QUIET") {
    return false;
  }
  return true;
}

const std::vector<b::LineCheck> kChecks{test_check};

// Builds a log in which a leading "info:" selects the info stream and is cut off; other lines go
// to stderr. The text after the prefix can therefore look exactly like an error, which lets a case
// prove that the stream alone hides it.
std::vector<LogLine> log_of(std::initializer_list<std::string_view> lines) {
  std::vector<LogLine> log;
  for (auto l : lines) {
    if (l.starts_with("info:"))
      log.push_back({Stream::info, std::string(l.substr(5))});
    else
      log.push_back({Stream::err, std::string(l)});
  }
  return log;
}

// "severity tool title [file]" per diagnostic, joined with " | ".
std::string summary(const std::vector<b::Diagnostic>& list) {
  // Leaves out message, line and hint, so the tables stay indifferent to them. Every severity
  // other than error prints as W.
  std::string s;
  for (const auto& d : list) {
    if (!s.empty()) s += " | ";
    s += (d.severity == b::Severity::error ? "E " : "W ") + d.tool + " " + d.title;
    if (d.file) s += " @" + *d.file;
  }
  return s;
}

struct LogCase {
  std::string_view name;
  std::vector<LogLine> log;
  std::string want;
};

// The case name is added to a failure, since all cases share this one expectation.
void check(std::span<const LogCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(summary(b::diagnose_with(c.log, kChecks)), c.want) << c.name;
}

}  // namespace

TEST(Diagnose, ScanRulesTable) {
  // Duplicates are judged by title together with file and severity: a.ts, b.ts, a.ts with one
  // title leaves two entries, and trailing spaces make no difference. Within one severity the
  // log's order is kept. The Tauri case moves ahead of an earlier error although its tool is the
  // same "t", so that order cannot come from the tool name.
  const LogCase cases[] = {
      {"empty", {}, ""},
      {"info only", log_of({"info:E hidden", "info:npm ERR! code ECONNRESET"}), ""},
      {"unrecognised and blank", log_of({"hello", "   ", "QUIET"}), ""},
      {"same problem twice", log_of({"E broken", "E broken  "}), "E t broken"},
      {"same title other file", log_of({"EF a.ts broken", "EF b.ts broken", "EF a.ts broken"}),
       "E t broken @a.ts | E t broken @b.ts"},
      {"same title other severity", log_of({"E x", "W x"}), "E t x | W t x"},
      {"consumed line is not scanned", log_of({"SKIP1 first", "E eaten", "E kept"}), "E t first | E t kept"},
      {"skip at the end", log_of({"SKIP1 last"}), "E t last"},
      {"errors before warnings, stable", log_of({"W w1", "E e1", "W w2", "E e2"}), "E t e1 | E t e2 | W t w1 | W t w2"},
      {"tauri web files before other errors",
       log_of({"E other", "E The Tauri app has no built web files", "W w"}),
       "E t The Tauri app has no built web files | E t other | W t w"},
  };
  check(cases);
}

TEST(Diagnose, WholeLogRulesTable) {
  // The fake check recognises none of the network, Gradle or dyld lines, so those results come
  // from rules over the whole log. A network cause removes errors without a file, such as "setup
  // failed", but keeps the a.ts error and the warning, and two matching npm lines give one entry.
  // A dyld failure displaces the network entry too. Its title takes the program from the
  // "Referenced from" path, or says "A program" when there is none.
  const LogCase cases[] = {
      {"network replaces file-less errors",
       log_of({"E setup failed", "EF a.ts typed", "W slow", "npm ERR! code ECONNRESET",
               "npm ERR! network request to registry failed"}),
       "E network The network was not reachable | E t typed @a.ts | W t slow"},
      {"local services are not the network",
       log_of({"Error: connect ECONNREFUSED 127.0.0.1:5432", "ECONNREFUSED localhost", "docker: ETIMEDOUT",
               "ECONNRESET [::1]:80", "ENOTFOUND at ::1"}),
       ""},
      {"refused access is not the network",
       log_of({"fatal: unable to access 'x': The requested URL returned error: 403",
               "fatal: unable to access 'x': Authentication failed"}),
       ""},
      {"unable to access counts", log_of({"fatal: unable to access 'x': Could not resolve host"}),
       "E network The network was not reachable"},
      {"gradle needs the cause after it",
       log_of({"Could not resolve all files for configuration ':app'.", "> Could not find com.x:y:1.0.",
               "> Searched in the following locations"}),
       ""},
      {"gradle with a cause",
       log_of({"Could not resolve all dependencies", "x", "> could not get 'https://repo.maven.org/x'"}),
       "E network The network was not reachable"},
      {"dyld with homebrew formula",
       log_of({"E gone", "dyld[123]: Library not loaded: /opt/homebrew/opt/icu4c/lib/libicuuc.73.dylib",
               "  Referenced from: <1A2B> /opt/homebrew/Cellar/node/21.1.0/bin/node"}),
       "E dyld node is installed but broken: a library it needs is missing (libicuuc.73.dylib)"},
      {"dyld beats network",
       log_of({"npm ERR! code ECONNRESET", "dyld: Library not loaded: @rpath/libfoo.dylib"}),
       "E dyld A program is installed but broken: a library it needs is missing (libfoo.dylib)"},
  };
  check(cases);
}

// Offline, a Python build that fetches its build requirements into an
// isolated environment is told its own switch for building with the ones
// installed here; any other network failure keeps the plain hint.
TEST(Diagnose, AnOfflineIsolatedPythonBuildIsToldItsSwitch) {
  const std::string plain = "Check the internet connection or proxy, then build again.";
  const std::string retry =
      "WARNING: Retrying after connection broken by 'NewConnectionError(<HTTPSConnection>: Failed to establish a new "
      "connection: [Errno -3] Temporary failure in name resolution)': /simple/setuptools/";
  // The retry line is what shows the network failure; the lines around it decide the switch.
  // "Creating isolated environment" leads to --no-isolation, "Installing build dependencies" to
  // --no-build-isolation, and a log with neither keeps the plain hint.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"* Creating isolated environment: venv+pip...", "* Installing packages in isolated environment:",
        "  - setuptools >= 40.8.0", retry,
        "ERROR: Could not find a version that satisfies the requirement setuptools>=40.8.0 (from versions: none)"},
       plain + " python -m build fetches its build requirements into an isolated environment; to build with those "
               "installed here, add --no-isolation to its command."},
      {{"  Installing build dependencies: started", retry},
       plain + " The build fetches its build requirements into an isolated environment; to build with those "
               "installed here, add --no-build-isolation to its command."},
      {{"npm ERR! code ECONNRESET"}, plain},
  };
  for (const auto& [lines, want] : cases) {
    std::vector<LogLine> log;
    for (const auto& l : lines) log.push_back({Stream::err, l});
    const auto list = b::diagnose(log);
    // Must stop the test here, because front() on an empty list is undefined.
    ASSERT_FALSE(list.empty()) << lines.front();
    EXPECT_EQ(list.front().tool, "network");
    EXPECT_EQ(list.front().hint, want) << lines.front();
  }
}

TEST(Diagnose, DyldMessageAndHints) {
  auto with_from = b::diagnose(log_of({"dyld[123]: Library not loaded: /opt/homebrew/opt/icu4c/lib/libicuuc.73.dylib",
                                       "  Referenced from: <1A2B> /opt/homebrew/Cellar/node/21.1.0/bin/node"}));
  ASSERT_EQ(with_from.size(), 1u);
  EXPECT_EQ(with_from[0].message,
            "dyld[123]: Library not loaded: /opt/homebrew/opt/icu4c/lib/libicuuc.73.dylib\n"
            "  Referenced from: <1A2B> /opt/homebrew/Cellar/node/21.1.0/bin/node");
  // The Cellar path names the formula, node, so the advice is a brew upgrade rather than a
  // reinstall.
  EXPECT_EQ(with_from[0].hint, "Homebrew updated a library node uses. Run brew upgrade node in " +
                                   std::string(pl::model::terminal_app()) + ", then build again.");
  // The reference stands three lines below the dyld line and still names the tool, yet the message
  // holds just the dyld line and the one after it.
  auto outside_brew = b::diagnose(log_of({"dyld: Library not loaded: /x/libz.dylib", "a", "b",
                                          "Referenced from: /usr/local/bin/tool", "c"}));
  ASSERT_EQ(outside_brew.size(), 1u);
  EXPECT_EQ(outside_brew[0].hint, "Reinstall tool, then build again.");
  EXPECT_EQ(outside_brew[0].message, "dyld: Library not loaded: /x/libz.dylib\na");
  // Four lines on is past the window.
  auto too_far = b::diagnose(log_of({"dyld: Library not loaded: /x/libz.dylib", "a", "b", "c",
                                     "Referenced from: /usr/local/bin/tool"}));
  EXPECT_EQ(too_far[0].hint, "Reinstall A program, then build again.");
}

TEST(Diagnose, KeepsTheFirstFiftyAfterSorting) {
  std::vector<LogLine> log;
  for (int i = 0; i < 30; ++i) log.push_back({Stream::out, "W warn " + std::to_string(i)});
  // Numbered titles keep the 110 entries from merging as duplicates. Cutting to fifty before
  // sorting would leave 30 warnings and 20 errors; sorting first leaves err 0 to err 49.
  for (int i = 0; i < 80; ++i) log.push_back({Stream::out, "E err " + std::to_string(i)});
  auto list = b::diagnose_with(log, kChecks);
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().title, "err 0");
  EXPECT_EQ(list.back().title, "err 49");
}

TEST(Diagnose, NextNonemptyStaysInsideItsWindow) {
  std::vector<std::string> lines{"a", " ", "\t", "d"};
  // Arguments are a start index and how many lines to look at, and the result carries the index in
  // the whole list. From 1, three lines reach "d" at 3, while two lines see only blanks.
  auto hit = b::next_nonempty(lines, 1, 3);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, 3u);
  EXPECT_EQ(hit->second, "d");
  EXPECT_FALSE(b::next_nonempty(lines, 1, 2));
  EXPECT_FALSE(b::next_nonempty(lines, 4, 3));
  // Start plus count would wrap round to 1 here, so the end has to be limited to the list's size
  // without overflow.
  EXPECT_EQ(b::next_nonempty(lines, 2, SIZE_MAX)->first, 3u);
}

TEST(Diagnose, NotFoundHint) {
  EXPECT_EQ(b::not_found_hint("vite"),
            "Install the project's packages first (for example `npm install`), or add vite to devDependencies.");
  EXPECT_EQ(b::not_found_hint("pnpm"), "Install it: npm i -g pnpm");
  // The crate to install, tauri-cli, has another name than the command, so the hint cannot be
  // built from the command alone.
  EXPECT_EQ(b::not_found_hint("cargo-tauri"), "Install it: cargo install tauri-cli --locked");
  EXPECT_EQ(b::not_found_hint("foo"), "Install foo and make sure it is on your PATH.");
}

TEST(Pattern, GroupsLimitsAndBadPatterns) {
  static const b::Pattern loc(R"((\S+\.\w+):(\d+)(?::(\d+))?)");
  auto groups = b::cap(loc, "at src/ä.rs:12 here");
  ASSERT_TRUE(groups);
  EXPECT_EQ(b::g(*groups, 1), "src/ä.rs");
  EXPECT_EQ(b::opt(*groups, 2), "12");
  // The optional column took no part in the match. opt keeps that apart from an empty group,
  // whereas g returns "" for it and also for group 9, which the pattern does not have.
  EXPECT_EQ(b::opt(*groups, 3), std::nullopt);
  EXPECT_EQ(b::g(*groups, 3), "");
  EXPECT_EQ(b::g(*groups, 9), "");
  // Unicode-aware classes; "$" only at the very end.
  static const b::Pattern word(R"(^\w+$)");
  EXPECT_TRUE(b::is_match(word, "größe"));
  // By default PCRE-style engines let "$" match before a final newline, which would accept this
  // text.
  EXPECT_FALSE(b::is_match(word, "abc\n"));
  static const b::Pattern empty(R"(^$)");
  // A default string_view has a null data pointer, and it must still count as an empty subject.
  EXPECT_TRUE(b::is_match(empty, std::string_view()));
  static const b::Pattern broken("(unclosed");
  // A pattern that fails to compile matches nothing, not even its own text taken literally.
  EXPECT_FALSE(b::cap(broken, "(unclosed"));
  // Catastrophic backtracking hits the match limit and counts as no match.
  static const b::Pattern slow(R"(^(a+)+$)");
  // Forty letters can be divided among the repeated groups in 2^39 ways before the final b rules
  // them all out.
  EXPECT_FALSE(b::is_match(slow, std::string(40, 'a') + "b"));
}
