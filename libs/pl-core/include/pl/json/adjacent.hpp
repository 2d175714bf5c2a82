#pragma once
// Adjacently tagged enums written by a Codec: "kind" names the variant and
// "value" holds its content, in either order, other keys ignored.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "pl/json/codec.hpp"

namespace pl::json {

struct AdjacentTag {
  size_t index;               // of the word under "kind"
  std::optional<In> value;    // the caller reads it, and says when a variant needs one
};
// A repeated or missing "kind", a repeated "value" and an unknown word fail
// with the reader's usual messages.
Result<AdjacentTag> read_adjacent_tag(In in, std::span<const std::string_view> kinds, std::string_view enum_name);

}  // namespace pl::json
