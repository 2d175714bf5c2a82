#pragma once
// The one check of a destination's setting values as they are set, whichever
// road they come by: the command line, MCP tools, the window and a project's
// setup file all save through destinations::put_inner, which asks it before
// anything is written. A value passes when its key is one the kind has, it is
// one line without control characters (several lines where the kind takes a
// list), it is within the size limit and the kind itself has nothing against
// it. Each refusal is one sentence naming the setting.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/model/product.hpp"

namespace pl::flow {

// How a text a person reads later is checked where it is set: a setting's
// value, a build target's name, folder, outputs and commands, release notes,
// an agent's name. `noun` says what such a text is in the refusal ("a
// setting", "a name"); with `lines` it may hold several lines (line feeds
// and tabs; a carriage return only where it ends a line's text).
struct TextRule {
  size_t max_bytes = 4096;
  bool lines = false;
  std::string_view noun = "a setting";
};
// The refusal of `value`, one sentence beginning with `field` ("The value of
// port", "The target's name") and naming the limit or the character: too
// large, not UTF-8, or holding control text (text::is_control_text). None
// when it passes.
std::optional<std::string> text_refusal(std::string_view field, std::string_view value, const TextRule& rule);

}  // namespace pl::flow

namespace pl::flow::destinations {

// The most bytes one setting value holds; a list of lines may hold more.
inline constexpr size_t kMaxSettingBytes = 4096;
inline constexpr size_t kMaxLinesBytes = 65536;

// One setting of a destination of `config`'s kind (the configuration gives the
// kind and the settings that depend on the others).
Status check_setting(const model::DestinationConfig& config, std::string_view key, std::string_view value);
// Every setting of `config` that is new or differs from `before`'s; without
// `before`, every setting. A value saved earlier is not asked again.
Status check_settings(const model::DestinationConfig& config, const model::DestinationConfig* before = nullptr);
// Such a refusal of the setting `key`, and whether an error is one (the
// command line exits 2 on it).
Error refused_setting(std::string_view key, std::string sentence);
bool is_refused_setting(const Error& error);
// The kind's setting keys as a refusal lists them ("tool_path.<tool>" for the
// per-program paths), joined by ", ". Keys that only tests set are left out:
// they are never offered to a person.
std::string known_settings_text(std::string_view kind);

}  // namespace pl::flow::destinations
