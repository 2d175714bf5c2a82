#pragma once
// Answers without AI: store copy from the product and its README, a failed
// build's explanation from its diagnostics, and the checks and cuts every
// store-copy answer goes through. Pure text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/ai/settings.hpp"
#include "pl/json/record.hpp"
#include "pl/model/host.hpp"
#include "pl/model/product.hpp"

namespace pl::ai {

// Store-listing copy for one product and one store.
struct StoreCopy {
  std::string name;         // at most 30 characters
  std::string subtitle;     // at most 30
  std::string short_;       // at most 80; "short" in JSON
  std::string description;  // plain paragraphs, one empty line apart; at most 4000
  std::string keywords;     // comma-separated, no spaces after commas; at most 100 in all
  ProviderKind provider = ProviderKind::off;
  bool fallback = false;
  std::optional<std::string> note;

  bool operator==(const StoreCopy&) const = default;
};

}  // namespace pl::ai

namespace pl::ai::fallback {

// The store limits, in characters.
inline constexpr size_t kNameMax = 30;
inline constexpr size_t kSubtitleMax = 30;
inline constexpr size_t kShortMax = 80;
inline constexpr size_t kDescriptionMax = 4000;
inline constexpr size_t kKeywordsMax = 100;

// Word stems of README headings whose sections store copy leaves out.
inline constexpr std::array<std::string_view, 8> SKIP_HEADINGS = {
    "install", "build", "develop", "contribut", "licen", "setup", "test", "requirement"};
// Words never offered as keywords.
inline constexpr std::array<std::string_view, 17> STOP_WORDS = {
    "that", "this", "with", "from", "your", "into", "made", "make", "very",
    "just", "more", "than", "when", "what", "will", "have", "which"};

// One build diagnostic as the explanation reads it.
struct Diag {
  std::string title;  // never empty
  std::string message;
  std::string tool;
  std::optional<std::string> file;
  std::optional<uint64_t> line;
  std::optional<std::string> hint;
  bool warning = false;

  // One element of the diagnostics list; none when it has neither title nor message.
  static std::optional<Diag> from_value(const json::Value& v);
  bool operator==(const Diag&) const = default;
};

// One Markdown line as plain text: links become their labels; "**", "`" and
// "__" go; single asterisks and underscores stay.
std::string plain(std::string_view line);
// The README's prose as paragraphs: code, badges, images, HTML, tables and the
// sections under install, build, licence and such headings left out; each
// list item a paragraph of its own with a bullet.
std::vector<std::string> readme_paragraphs(std::string_view readme);
// Copy from the product record and its README; `provider` off, `fallback` yes,
// limits not applied.
StoreCopy store_copy(const model::Product& product, std::optional<std::string_view> readme);
// Lower-cased words of at least four characters, stop words left out, in order.
std::vector<std::string> keywords_from(std::string_view text);
// The comma-separated keywords without repeats (in any letter case), runs of
// white space made single, as many as fit in `max` characters in all.
std::string clip_keywords(std::string_view text, size_t max);
// At most `max` characters, cut at a word boundary when that keeps more than
// half, without trailing white space or ",;:-(".
std::string clip_text(std::string_view text, size_t max);
// The words joined by single spaces, then clip_text.
std::string clip_line(std::string_view text, size_t max);
// The copy cut to the store limits.
StoreCopy enforce_limits(StoreCopy copy);
// The copy in a model's answer (the object between the first "{" and the last
// "}"); none when there is no such object or both short and description are empty.
std::optional<StoreCopy> parse_store_json(std::string_view answer);
// What an explanation calls the work that failed and where it sends the
// person for more, as the front end asking says it.
struct FailureWords {
  std::string what = "build";  // "The {what} failed ..."
  std::string more = model::said_on("Run the build command in Terminal to see more.");
};
// Markdown explaining a failed build (or the work `words` names) from its
// diagnostics (JSON text) or, when there are none, from the log's last lines.
// Never fails.
std::string explain(std::string_view diagnostics, std::string_view log_tail, const FailureWords& words = {});

}  // namespace pl::ai::fallback

template <>
struct pl::json::Record<pl::ai::StoreCopy> {
  using T = pl::ai::StoreCopy;
  static constexpr std::string_view name = "StoreCopy";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Required}, Field<&T::subtitle>{"subtitle", Need::Required},
      Field<&T::short_>{"short", Need::Required}, Field<&T::description>{"description", Need::Required},
      Field<&T::keywords>{"keywords", Need::Required}, Field<&T::provider>{"provider", Need::Required},
      Field<&T::fallback>{"fallback", Need::Required},
      Field<&T::note>{"note", Need::Optional, Emit::NullIfAbsent});
};
