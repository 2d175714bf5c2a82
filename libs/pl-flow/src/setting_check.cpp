/*
 * Checks destination settings before they are kept and words each refusal so that a person can act
 * on it. A name is tested first, then its value against the general text rules, and last against
 * the check the destination kind may bring itself. Names are compared with the keys the kind
 * reads, the ones its requirements ask for and the ones only tests set; an unknown name gets the
 * nearest known key as a hint. Each refusal about a setting is an error that carries the setting's
 * key as data, which lets a caller tell it from other failures.
 */
#include "pl/flow/setting_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "pl/base/edit_distance.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"

namespace pl::flow {

// Returns the sentence that refuses the value, or nothing when it passes. The limit counts bytes,
// not characters, and a value of exactly max_bytes passes. The control character test comes after
// the UTF-8 test, so it only ever sees valid text.
std::optional<std::string> text_refusal(std::string_view field, std::string_view value, const TextRule& rule) {
  if (value.size() > rule.max_bytes)
    return fmt::format("{} is {} bytes; {} holds at most {} KiB.", field, value.size(), rule.noun, rule.max_bytes / 1024);
  if (!text::is_utf8(value)) return fmt::format("{} is not UTF-8 text.", field);
  if (const auto c = publish::common::first_control(value, rule.lines))
    return rule.lines ? fmt::format("{} holds {}; its lines cannot hold control characters.", field, text::control_name(*c))
                      : fmt::format("{} holds {}; {} is one line without control characters.", field,
                                    text::control_name(*c), rule.noun);
  return std::nullopt;
}

}  // namespace pl::flow

namespace pl::flow::destinations {

namespace {

namespace settings = publish::settings;

// The member name that refused_setting writes and is_refused_setting looks for; both must use the
// same one.
constexpr std::string_view kRefusedKey = "refused_setting";
// A name longer than this is cut where a refusal repeats it.
constexpr size_t kShownNameChars = 60;

// Counts characters, not bytes: a name of 60 characters is shown whole, one of 61 as its first 60
// and an ellipsis.
std::string shown_name(std::string_view key) {
  if (text::char_count(key) <= kShownNameChars) return std::string(key);
  return std::string(text::first_chars(key, kShownNameChars)) + "…";
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

// Whether the kind has the key: one it reads (the per-program paths
// included), one of the settings this configuration asks for, or a setting
// that only tests set (refused to agents and files on their own road).
bool known(const publish::Destination& kind, const model::DestinationConfig& config, std::string_view key) {
  if (settings::reads_setting(config.kind, key) || settings::is_test_only(key)) return true;
  // Requirements can depend on the configuration, so they are asked for with this one instead of
  // being read from a fixed list.
  const auto asked = kind.requirements(config);
  return std::ranges::any_of(asked, [&](const publish::Requirement& r) {
    return r.kind == publish::RequirementKind::setting && r.key == key;
  });
}

size_t common_start(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// The kind's key two edits away at most: the closest, then the one that
// begins most like the typed one ("typ" is type, not tap), then the first.
std::optional<std::string> nearest(std::string_view kind, std::string_view key) {
  const std::string lower = text::to_ascii_lower(key);
  std::optional<std::string> best;
  size_t distance = 0, start = 0;
  for (const std::string& k : settings::setting_keys(kind)) {
    // A key ending in * is a pattern and not something to type, and test keys are not offered to
    // users.
    if (k.ends_with('*') || settings::is_test_only(k)) continue;
    const size_t d = text::edit_distance(lower, k);
    // The second test keeps short names from matching everything: two edits can replace both
    // letters of a two-letter name, so such a match says nothing.
    if (d > 2 || d >= lower.size()) continue;
    const size_t same = common_start(lower, k);
    // For "typ", both type and tap are one edit away, but type shares three leading letters and
    // tap one, so type wins. On a full tie the earlier key stays, because both comparisons are
    // strict.
    if (!best || d < distance || (d == distance && same > start)) {
      distance = d;
      start = same;
      best = k;
    }
  }
  return best;
}

}  // namespace

std::string known_settings_text(std::string_view kind) {
  std::string out;
  for (const std::string& k : settings::setting_keys(kind)) {
    if (settings::is_test_only(k)) continue;
    if (!out.empty()) out += ", ";
    // A pattern such as "path.*" is shown as "path.<tool>".
    out += k.ends_with(".*") ? k.substr(0, k.size() - 2) + ".<tool>" : k;
  }
  return out;
}

Status check_setting(const model::DestinationConfig& config, std::string_view key, std::string_view value) {
  const auto kind = publish::registry::destination(config.kind);
  if (!kind) return std::unexpected(msg(fmt::format("Portlark does not know the destination {}.", config.kind)));
  const publish::DestinationInfo info = kind->info();

  // The name is tested for UTF-8 and control characters before any message below quotes it.
  if (!text::is_utf8(key)) return std::unexpected(refused_setting(key, "A setting's name is not UTF-8 text."));
  if (const auto c = publish::common::first_control(key))
    return std::unexpected(refused_setting(key, fmt::format("A setting's name holds {}; a name is one word, such as port.",
                                                    text::control_name(*c))));
  if (!known(*kind, config, key)) {
    const auto like = nearest(config.kind, key);
    return std::unexpected(refused_setting(
        key, fmt::format("{} is not a setting of {}.{} Its settings are {}.", shown_name(key), info.name,
                         like ? fmt::format(" Did you mean {}?", *like) : std::string(),
                         known_settings_text(config.kind))));
  }

  // Keys in info.lines may hold several lines and have their own byte limit; the rest must be one
  // line.
  const bool lines = contains(info.lines, key);
  if (auto why = text_refusal(fmt::format("The value of {}", key), value,
                              TextRule{lines ? kMaxLinesBytes : kMaxSettingBytes, lines, "a setting"}))
    return std::unexpected(refused_setting(key, std::move(*why)));
  // The kind's own check runs last, so it can rely on a value that is UTF-8, within its limit and
  // free of refused control characters.
  if (info.check_setting)
    if (auto why = info.check_setting(key, value)) return std::unexpected(refused_setting(key, std::move(*why)));
  return ok();
}

// Stops at the first refusal. A value equal to the one in before is skipped, so a setting saved
// earlier does not block an edit of another one. When the kind differs nothing is skipped, since
// the same key can mean something else there.
Status check_settings(const model::DestinationConfig& config, const model::DestinationConfig* before) {
  for (const auto& [key, value] : config.settings) {
    if (before != nullptr && before->kind == config.kind)
      if (auto it = before->settings.find(key); it != before->settings.end() && it->second == value) continue;
    PL_TRY(check_setting(config, key, value));
  }
  return ok();
}

Error refused_setting(std::string_view key, std::string sentence) {
  return with_data(std::move(sentence), json::Value::object({{std::string(kRefusedKey), std::string(key)}}));
}

bool is_refused_setting(const Error& error) {
  const auto* data = error.get_if<error::WithData>();
  return data != nullptr && data->data != nullptr && data->data->find(kRefusedKey) != nullptr;
}

}  // namespace pl::flow::destinations
