#pragma once
// The readiness report: before a release, one line per concern of a product
// (its folder, last build, tools, version, changes, tags, git state, project
// setup, ...) saying what is ready, what needs a look and what blocks. The
// command line, the MCP server and the desktop all show this one list. It
// only reads, except that it first refreshes the product's version from its
// project files.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/flow/suggestion.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::readiness {

namespace fs = std::filesystem;

enum class ReadyState : uint8_t {
  ready,      // nothing to do
  attention,  // worth a look; does not stop a release by itself
  blocked,    // must be fixed before a release
  skipped,    // does not apply, or cannot be judged yet
};

struct ReadinessItem {
  std::string id;     // the concern's fixed word
  std::string title;  // its display name
  ReadyState state = ReadyState::skipped;
  std::string detail;
  std::optional<std::string> action;  // the next step
  std::optional<destinations::Suggestion> suggested;  // only on the destinations line
};

// The one way lines are made; `suggested` stays empty.
ReadinessItem item(std::string_view id, std::string_view title, ReadyState state, std::string detail,
                   std::optional<std::string_view> action = std::nullopt);

// The report of one product of the library, in report order. Fails only with
// the version refresh's error (an unknown product among them); everything
// else that fails is folded into the lines.
Result<std::vector<ReadinessItem>> readiness(Context& ctx, std::string_view product_id);

// ---- The git line's pieces

inline constexpr std::chrono::seconds kGitLimit{20};
// The standard output of one git command run in the folder (with the safe
// options the runner adds for git), or none when it cannot start, takes
// longer than 20 seconds or fails.
std::optional<std::string> git_state(const fs::path& folder, std::vector<std::string> args);
// The changes in `git status --porcelain` output that count as changes of
// code: every non-blank line but untracked build outputs.
uint64_t changes_of_code(std::string_view status_text, std::span<const std::string> patterns);
// "dist/portlark", ".portlark", then every target's outputs made relative to
// the product's folder (those leading out of it dropped).
std::vector<std::string> build_output_patterns(const model::Product& product);
// Whether an untracked path (relative, "/" between parts) belongs to one of
// the glob patterns, matched without regard to case on each leading run of
// its parts, and as a whole against each proper leading run of a pattern's
// parts (so "dist" belongs to "dist/portlark").
bool is_build_output(std::string_view path, std::span<const std::string> patterns);

// The project setup line: only when the project's setup file exists and has
// a problem or differs from the library.
std::optional<ReadinessItem> setup_item(Context& ctx, const model::Product& product);

}  // namespace pl::flow::readiness

template <>
struct pl::json::Enum<pl::flow::readiness::ReadyState> {
  static constexpr std::string_view names[] = {"ready", "attention", "blocked", "skipped"};
};

// `action` is always written (null when absent); `suggested` only when present.
template <>
struct pl::json::Record<pl::flow::readiness::ReadinessItem> {
  using T = pl::flow::readiness::ReadinessItem;
  static constexpr std::string_view name = "ReadinessItem";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::title>{"title", Need::Required},
      Field<&T::state>{"state", Need::Required}, Field<&T::detail>{"detail", Need::Required},
      Field<&T::action>{"action", Need::Optional, Emit::NullIfAbsent},
      Field<&T::suggested>{"suggested", Need::Optional, Emit::OmitIfAbsent});
};
