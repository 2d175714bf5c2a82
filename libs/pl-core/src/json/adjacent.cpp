#include "pl/json/adjacent.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/json/document.hpp"

namespace pl::json {

Result<AdjacentTag> read_adjacent_tag(In in, std::span<const std::string_view> kinds, std::string_view enum_name) {
  if (in.kind() != Kind::Object)
    return std::unexpected(in.type_error(fmt::format("adjacently tagged enum {}", enum_name)));
  std::optional<size_t> kind;
  std::optional<In> value;
  auto c = in.cursor();
  std::string_view key;
  In member = in;
  uint32_t key_end = 0;
  while (c.next_member(key, member, key_end)) {
    if (key == "kind") {
      if (kind) return std::unexpected(in.error_at("duplicate field `kind`", key_end));
      if (member.kind() != Kind::String) return std::unexpected(member.type_error("variant identifier"));
      auto it = std::ranges::find(kinds, member.str());
      if (it == kinds.end()) return std::unexpected(member.error(unknown_variant(member.str(), kinds)));
      kind = static_cast<size_t>(it - kinds.begin());
    } else if (key == "value") {
      if (value) return std::unexpected(in.error_at("duplicate field `value`", key_end));
      value = member;
    }
  }
  if (!kind) return std::unexpected(in.error_after("missing field `kind`"));
  return AdjacentTag{*kind, value};
}

}  // namespace pl::json
