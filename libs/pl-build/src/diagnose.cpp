/*
 * Turns a build log into a short, ordered list of diagnostics. Each line goes through a list of
 * checks until one claims it; that check may report a problem and may ask for the lines after it
 * to be skipped. Two whole-log rules then look for a network failure and for a missing dynamic
 * library, and a finding of theirs pushes out errors that name no file. Sorting and the cut to the
 * maximum length come last, so they act on the findings of both stages. One ESLint file slot is
 * shared by the checks over the whole scan.
 */
#include "pl/build/diagnose.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pl/build/build.hpp"
#include "pl/build/pattern.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"

namespace pl::build {

namespace {

// How far the network rule looks for the cause after a Gradle resolution failure.
constexpr size_t kGradleWindow = 10;
// How far the dynamic-library rule looks for the program that needs the library.
constexpr size_t kDyldWindow = 3;

constexpr std::string_view kNetworkHint = "Check the internet connection or proxy, then build again.";
constexpr std::string_view kNoWebFiles = "The Tauri app has no built web files";

// Tool, message and hint are not compared, so a repeat that differs only in those is dropped and
// the first one stays.
bool same_problem(const Diagnostic& a, const Diagnostic& b) {
  return a.title == b.title && a.file == b.file && a.line == b.line && a.severity == b.severity;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The last path component: the text after the last "/".
std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_network_failure(std::span<const std::string> lines, size_t i) {
  // The lowered copy serves the plain substring tests. The patterns get the original line, because
  // GRADLE_RESOLVE_ALL is case-sensitive.
  std::string l = text::to_ascii_lower(lines[i]);
  // Local services are never the network.
  for (std::string_view local : {"docker", "127.0.0.1", "localhost", "[::1]", " ::1"})
    if (contains(l, local)) return false;
  // This is Git's wording. When the server answered with an HTTP error or refused the login, the
  // network did work, so the line is settled here and never reaches NETWORK.
  if (contains(l, "unable to access")) return !contains(l, "returned error") && !contains(l, "authentication");
  if (is_match(pat::GRADLE_RESOLVE_ALL, lines[i])) {
    size_t end = std::min(lines.size(), i + 1 + kGradleWindow);
    for (size_t k = i + 1; k < end; ++k)
      if (is_match(pat::NETWORK, lines[k])) return true;
    return false;
  }
  return is_match(pat::NETWORK, lines[i]);
}

// A whole-log rule's diagnostic replaces the file-less errors of the scan.
void put_first(std::vector<Diagnostic>& list, Diagnostic d) {
  // Warnings and errors that point into a file survive. Erasing must come before the insert, or a
  // new error without a file would be removed as well.
  std::erase_if(list, [](const Diagnostic& x) { return x.severity == Severity::error && !x.file; });
  list.insert(list.begin(), std::move(d));
}

// A Python build that fetches its build requirements into an isolated
// environment fails offline although they may be installed here: its switch
// that builds with those is said, by the tool that printed the log.
std::string network_hint(std::span<const std::string> lines) {
  // The first line that names either kind of isolation decides the switch, because the two front
  // ends spell it differently. A log that mentions neither gets the plain hint.
  for (const auto& line : lines) {
    const std::string l = text::to_ascii_lower(line);
    if (contains(l, "isolated environment"))
      return std::string(kNetworkHint) +
             " python -m build fetches its build requirements into an isolated environment; to build with those "
             "installed here, add --no-isolation to its command.";
    if (contains(l, "build-system.requires") || contains(l, "installing build dependencies"))
      return std::string(kNetworkHint) +
             " The build fetches its build requirements into an isolated environment; to build with those installed "
             "here, add --no-build-isolation to its command.";
  }
  return std::string(kNetworkHint);
}

void network_rule(std::span<const std::string> lines, std::vector<Diagnostic>& list) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!is_network_failure(lines, i)) continue;
    // The diagnostic quotes the first failing line, but the hint is chosen from the whole log,
    // since the isolation message may stand far from the failure. Returning here limits the rule
    // to one diagnostic.
    put_first(list, hint(error("network", "The network was not reachable", lines[i]), network_hint(lines)));
    return;
  }
}

void dyld_rule(std::span<const std::string> lines, std::vector<Diagnostic>& list) {
  for (size_t j = 0; j < lines.size(); ++j) {
    auto missing = cap(pat::DYLD_MISSING, lines[j]);
    if (!missing) continue;
    // Group 1 is the path that was not found; only its last part goes into the title, so
    // "@rpath/libfoo.3.dylib" is shown as "libfoo.3.dylib".
    std::string library(last_component(g(*missing, 1)));
    std::string program_path;
    size_t end = std::min(lines.size(), j + 1 + kDyldWindow);
    // When none of the next three lines names the program, program_path stays empty, which leads
    // to "A program" and the reinstall advice below.
    for (size_t k = j + 1; k < end; ++k) {
      if (auto from = cap(pat::DYLD_FROM, lines[k])) {
        program_path = g(*from, 1);
        break;
      }
    }
    std::string program(last_component(program_path));
    if (program.empty()) program = "A program";
    std::string formula;
    constexpr std::string_view cellar = "/Cellar/";
    if (auto c = program_path.find(cellar); c != std::string::npos) {
      // The formula is the folder right below Cellar: "/opt/homebrew/Cellar/node/21.1.0/bin/node"
      // leaves "node/21.1.0/bin/node", which is cut at the slash to "node". The view points into
      // program_path, which must stay unchanged until the copy is made.
      std::string_view rest = std::string_view(program_path).substr(c + cellar.size());
      formula = std::string(rest.substr(0, rest.find('/')));
    }
    std::string fix = formula.empty()
                          ? fmt::format("Reinstall {}, then build again.", program)
                          : fmt::format("Homebrew updated a library {} uses. Run brew upgrade {} in {}, then build again.",
                                        program, formula, model::terminal_app());
    std::string message = lines[j];
    if (j + 1 < lines.size()) message += "\n" + lines[j + 1];
    put_first(list,
              hint(error("dyld", fmt::format("{} is installed but broken: a library it needs is missing ({})", program, library),
                         std::move(message)),
                   std::move(fix)));
    return;
  }
}

// Ranks diagnostics of equal severity: causes that concern the whole build come first, then the
// missing web files, then the rest. The title must equal the constant exactly, or the diagnostic
// falls back to 2.
int second_key(const Diagnostic& d) {
  if (d.tool == "dyld" || d.tool == "network") return 0;
  return d.title == kNoWebFiles ? 1 : 2;
}

}  // namespace

std::optional<Diagnostic> one(std::span<const std::string> lines, size_t i, std::optional<std::string>& eslint_file,
                              size_t& skip, std::span<const LineCheck> checks) {
  // Blank lines and an index past the end never reach a check.
  if (i >= lines.size() || text::trim_unicode(lines[i]).empty()) return std::nullopt;
  LineCtx ctx{lines, i, eslint_file, skip};
  for (const LineCheck& check : checks) {
    std::optional<Diagnostic> out;
    // A check that returns true ends the search even if it left out empty, so it can claim a line
    // without reporting anything.
    if (check(ctx, out)) return out;
  }
  return std::nullopt;
}

std::vector<Diagnostic> diagnose(std::span<const runner::LogLine> log) { return diagnose_with(log, line_checks()); }

std::vector<Diagnostic> diagnose_with(std::span<const runner::LogLine> log, std::span<const LineCheck> checks) {
  std::vector<std::string> lines;
  // Trailing blanks would defeat patterns that end in "$". Leading ones are kept, because patterns
  // such as ESLINT_ROW and PY_FILE need the indentation.
  for (const runner::LogLine& l : log)
    if (l.stream != runner::Stream::info) lines.emplace_back(text::trim_unicode_end(l.text));

  std::vector<Diagnostic> list;
  // Declared outside the loop so that what a check stores here is still there for later lines;
  // skip starts again at zero for each line.
  std::optional<std::string> eslint_file;
  for (size_t i = 0; i < lines.size();) {
    // With 10 lines, i = 8 and a skip of 5, the step below is min(5, 1) + 1 = 2, so the loop ends
    // exactly at 10.
    size_t skip = 0;
    if (auto d = one(lines, i, eslint_file, skip, checks)) {
      bool seen = std::ranges::any_of(list, [&](const Diagnostic& x) { return same_problem(x, *d); });
      if (!seen) list.push_back(std::move(*d));
    }
    // A check cannot consume lines past the end.
    i += std::min(skip, lines.size() - i - 1) + 1;
  }

  // Both rules need the finished scan: run earlier, they could not remove the file-less errors
  // found on later lines.
  network_rule(lines, list);
  dyld_rule(lines, list);
  if (list.size() >= 2) {
    std::ranges::stable_sort(list, [](const Diagnostic& a, const Diagnostic& b) {
      // The lower Severity value comes first. The sort is stable, so diagnostics with equal keys
      // keep their order in the list.
      if (a.severity != b.severity) return a.severity < b.severity;
      return second_key(a) < second_key(b);
    });
  }
  // The cut follows the sort, so it drops the lowest-ranked entries and not simply the latest
  // ones.
  if (list.size() > kMaxDiagnostics) list.resize(kMaxDiagnostics);
  return list;
}

std::optional<std::pair<size_t, std::string_view>> next_nonempty(std::span<const std::string> lines, size_t start,
                                                                   size_t n) {
  if (start >= lines.size()) return std::nullopt;
  size_t end = std::min(lines.size(), start + std::min(n, lines.size()));
  for (size_t k = start; k < end; ++k)
    if (!text::trim_unicode(lines[k]).empty()) return std::pair<size_t, std::string_view>(k, lines[k]);
  return std::nullopt;
}

std::string not_found_hint(std::string_view program) {
  // Tools a project installs with its own packages.
  static constexpr std::array<std::string_view, 19> kProjectTools = {
      "vite",  "next",    "nuxt",    "nuxi",  "astro",  "remix",          "tsc",
      "webpack", "esbuild", "svelte-kit", "rollup", "eslint", "tauri", "wrangler",
      "electron-forge", "electron-builder", "web-ext", "react-scripts", "expo"};
  // The comparison is exact and comes before install_hint, so a listed tool gets the project
  // advice even if an install command is known. The array size must equal the number of names; a
  // larger one would add empty names that match an empty program.
  if (std::ranges::find(kProjectTools, program) != kProjectTools.end())
    return fmt::format("Install the project's packages first (for example `npm install`), or add {} to devDependencies.",
                       program);
  if (auto h = install_hint(program)) return fmt::format("Install it: {}", *h);
  return fmt::format("Install {} and make sure it is on your PATH.", program);
}

}  // namespace pl::build
