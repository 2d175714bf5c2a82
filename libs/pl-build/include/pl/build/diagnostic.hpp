#pragma once
// One recognised build problem: which tool reported it, a one-line title, the
// log text it came from, where in the project it points, and what to do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pl/json/record.hpp"

namespace pl::build {

enum class Severity { error, warning };  // errors order first

struct Diagnostic {
  Severity severity = Severity::error;
  std::string tool;
  std::string title;    // at most 200 characters
  std::string message;  // the log line, or several joined with line feeds
  std::optional<std::string> file;
  std::optional<uint32_t> line;
  std::optional<std::string> hint;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The longest title, in Unicode scalar values.
inline constexpr size_t kTitleMax = 200;

// An error with the title shortened; file, line and hint absent.
Diagnostic error(std::string tool, std::string_view title, std::string message);
// The diagnostic with that hint, replacing any earlier one.
Diagnostic hint(Diagnostic d, std::string text);
// The file (trimmed, every leading "file://" removed; kept as it was when
// that leaves nothing) and the line (an unsigned 32-bit decimal, "+" allowed;
// absent when not given or not a number).
Diagnostic at(Diagnostic d, std::string_view file, std::optional<std::string_view> line);
// A word starting with "w" in any case makes a warning; others change nothing.
Diagnostic sev(Diagnostic d, std::string_view word);
// The text trimmed; past 200 characters its first 199 and "…".
std::string short_(std::string_view text);

}  // namespace pl::build

template <>
struct pl::json::Enum<pl::build::Severity> {
  static constexpr std::string_view names[] = {"error", "warning"};
};

// Every key always written, in this order; absent values as null.
template <>
struct pl::json::Record<pl::build::Diagnostic> {
  using T = pl::build::Diagnostic;
  static constexpr std::string_view name = "Diagnostic";
  static constexpr auto fields = std::make_tuple(
      Field<&T::severity>{"severity", Need::Required}, Field<&T::tool>{"tool", Need::Required},
      Field<&T::title>{"title", Need::Required}, Field<&T::message>{"message", Need::Required},
      Field<&T::file>{"file", Need::Optional, Emit::NullIfAbsent},
      Field<&T::line>{"line", Need::Optional, Emit::NullIfAbsent},
      Field<&T::hint>{"hint", Need::Optional, Emit::NullIfAbsent});
};
