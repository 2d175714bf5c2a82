#pragma once
// One line of a report that says whether something is in order. Compliance,
// verification and store-image reports are ordered lists of checks; they are
// written as JSON, never read back.

#include <optional>
#include <string>
#include <tuple>

#include "pl/json/record.hpp"

namespace pl::package {

enum class Level { pass, warn, fail };  // JSON "pass", "warn", "fail"

struct Check {
  std::string id;  // dotted lower-case words, the first naming the area: "plist.bundle-id"
  Level level = Level::pass;
  std::string title;
  std::string detail;              // often empty
  std::optional<std::string> fix;  // one sentence on what to do

  Check() = default;
  Check(std::string id, Level level, std::string title, std::string detail)
      : id(std::move(id)), level(level), title(std::move(title)), detail(std::move(detail)) {}

  // The same check with this fix (an earlier one replaced).
  [[nodiscard]] Check with_fix(std::string text) const& {
    Check c = *this;
    c.fix = std::move(text);
    return c;
  }
  [[nodiscard]] Check with_fix(std::string text) && {
    fix = std::move(text);
    return std::move(*this);
  }

  friend bool operator==(const Check&, const Check&) = default;
};

}  // namespace pl::package

template <>
struct pl::json::Enum<pl::package::Level> {
  static constexpr std::string_view names[] = {"pass", "warn", "fail"};
};

// Every key written in this order; `fix` as null when absent.
template <>
struct pl::json::Record<pl::package::Check> {
  using T = pl::package::Check;
  static constexpr std::string_view name = "Check";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::level>{"level", Need::Required},
      Field<&T::title>{"title", Need::Required}, Field<&T::detail>{"detail", Need::Required},
      Field<&T::fix>{"fix", Need::Optional, Emit::NullIfAbsent});
};
