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
#include "pl/model/artifact.hpp"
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

// The channel a destination publishes the product's version on, by the
// channel rule, and the rule's note when that is not the destination's own.
struct GoesOut {
  std::string destination;  // its label
  model::Channel channel = model::Channel::stable;
  std::optional<std::string> note;
  friend bool operator==(const GoesOut&, const GoesOut&) = default;
};

struct ReadinessItem {
  std::string id;     // the concern's fixed word
  std::string title;  // its display name
  ReadyState state = ReadyState::skipped;
  std::string detail;
  std::optional<std::string> action;  // the next step
  std::optional<destinations::Suggestion> suggested;  // only on the destinations line
  std::vector<GoesOut> goes_out;  // only on the destinations line, with a version: per destination in order
};

// What Ramplark is, said once wherever a text for the person or an agent
// names its audit.
inline constexpr std::string_view kRamplarkIs = "Ramplark is Tovik Labs' app that audits web sites";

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

// ---- Store checks, signing, notarization and publishing

// Some switched-on target is for macOS, iOS or iPadOS.
bool apple(const model::Product& product);
// Some switched-on target is for macOS.
bool mac(const model::Product& product);
// The files in a folder and all its sub-folders, following links to folders.
// Each folder is entered once (by device and inode), so a link back up adds
// nothing; unreadable entries are skipped, an unreadable folder counts 0.
uint64_t count_files(const fs::path& folder);
// The licence line's sentence about n crates that were not checked: empty
// for 0, else beginning with a space.
std::string not_checked_note(uint64_t n);

// How long `security` may take to find a notarytool profile.
inline constexpr std::chrono::seconds kProfileLimit{10};
// The notarization line; `profile_limit` bounds the Keychain lookup.
ReadinessItem notarization_item(Context& ctx, const model::Product& product,
                                std::chrono::milliseconds profile_limit = kProfileLimit);

// ---- The updater key and the update feed

// The updater-key line before the project setup file is asked.
ReadinessItem updater_key(Context& ctx, const model::Product& product, std::span<const model::Artifact> files);
// The updater-key line as the report shows it: a line that is not already
// attention or blocked turns to attention when the project's setup file
// names an update key this Mac lacks.
ReadinessItem with_project_key_note(Context& ctx, const model::Product& product, ReadinessItem line);
// The same with the setup file's answer at hand.
ReadinessItem with_key_note(const model::Product& product, ReadinessItem line,
                            const std::optional<std::string>& missing_key);
// The update-feed line; none for a product that cannot have an update feed.
std::optional<ReadinessItem> update_feed(const model::Product& product, std::span<const model::Artifact> files);
// The line comparing the address the app asks for updates with the one the
// feed is published at; `what` names the setting to change in the action.
ReadinessItem compare_feed(std::string_view app_address, const std::optional<std::string>& feed_address,
                           std::string_view what);

}  // namespace pl::flow::readiness

template <>
struct pl::json::Enum<pl::flow::readiness::ReadyState> {
  static constexpr std::string_view names[] = {"ready", "attention", "blocked", "skipped"};
};

// `action` is always written (null when absent); `suggested` only when present.
template <>
struct pl::json::Record<pl::flow::readiness::GoesOut> {
  using T = pl::flow::readiness::GoesOut;
  static constexpr std::string_view name = "GoesOut";
  static constexpr auto fields = std::make_tuple(Field<&T::destination>{"destination", Need::Required},
                                                 Field<&T::channel>{"channel", Need::Required},
                                                 Field<&T::note>{"note", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::readiness::ReadinessItem> {
  using T = pl::flow::readiness::ReadinessItem;
  static constexpr std::string_view name = "ReadinessItem";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::title>{"title", Need::Required},
      Field<&T::state>{"state", Need::Required}, Field<&T::detail>{"detail", Need::Required},
      Field<&T::action>{"action", Need::Optional, Emit::NullIfAbsent},
      Field<&T::suggested>{"suggested", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::goes_out>{"goes_out", Need::Default, Emit::OmitIfEmpty});
};
