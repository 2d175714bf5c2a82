#pragma once
// A setting's value as it is written into a line-based file or an address:
// one that would start a line of its own or name another path is refused.

#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::model {
struct DestinationConfig;
}

namespace pl::publish::common {

// Whether a value holds a line break or another control character (C0, DEL,
// C1, LS, PS, the bidirectional controls: text::is_control_text): written
// into a line-based file it would end its line and start another.
bool breaks_line(std::string_view value);
// The first such character of the value, or none; with `lines`, line feeds,
// carriage returns and tabs pass (a value that is a list of lines).
std::optional<char32_t> first_control(std::string_view value, bool lines = false);
// The refusal of such a value before `file` is written; ok otherwise.
Status one_line(std::string_view label, std::string_view what, std::string_view value, std::string_view file);
// A setting's value as one path segment of a service's address; refused,
// naming the setting, when it is empty, "." or "..".
Result<std::string> segment(std::string_view label, std::string_view key, std::string_view value);
// A kind's own check of one setting's value: the refusal, or none.
using ValueCheck = std::optional<std::string> (*)(std::string_view key, std::string_view value);
// `check` over every setting of `config`, the first refusal after the
// destination's label.
Status check_each_setting(const model::DestinationConfig& config, ValueCheck check);

}  // namespace pl::publish::common
