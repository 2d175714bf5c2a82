#pragma once
// Build-log diagnosis: the few lines of a failed build that matter, as an
// ordered, de-duplicated list of at most 50 diagnostics.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/build/diagnostic.hpp"
#include "pl/runner/run.hpp"

namespace pl::build {

inline constexpr size_t kMaxDiagnostics = 50;

// What a line check sees of the scan: the lines (info lines left out,
// trailing white space removed), the index, and the scan state.
struct LineCtx {
  std::span<const std::string> lines;
  size_t i = 0;
  std::optional<std::string>& eslint_file;  // the current ESLint file header
  size_t& skip;                             // lines after i consumed by the check
  std::string_view line() const { return lines[i]; }
};
// Returns true when it fires, with the line's diagnostic (or nothing) in out.
using LineCheck = std::function<bool(LineCtx& ctx, std::optional<Diagnostic>& out)>;

// The line checks in the order they are tried.
std::span<const LineCheck> line_checks();

// The diagnostics of a log; never fails, an unrecognised log gives none.
std::vector<Diagnostic> diagnose(std::span<const runner::LogLine> log);
// The same with other line checks (tests).
std::vector<Diagnostic> diagnose_with(std::span<const runner::LogLine> log, std::span<const LineCheck> checks);

// The diagnostic of line i: the first check that fires decides; a blank line gives nothing.
std::optional<Diagnostic> one(std::span<const std::string> lines, size_t i, std::optional<std::string>& eslint_file,
                              size_t& skip, std::span<const LineCheck> checks = line_checks());

// The first line from start to start + n (exclusive, stopping at the end)
// whose trimmed text is not empty: its index and untrimmed text.
std::optional<std::pair<size_t, std::string_view>> next_nonempty(std::span<const std::string> lines, size_t start,
                                                                   size_t n);

// What to do about a program the shell did not find.
std::string not_found_hint(std::string_view program);

}  // namespace pl::build
