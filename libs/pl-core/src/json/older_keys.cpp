// Reading records stored under older spellings of their keys.
#include "pl/json/older_keys.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>

#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"

namespace pl::json {

Result<Value> with_older_keys(const Document& doc, uint32_t node, std::span<const OlderKey> older,
                              const RecordOps& ops) {
  const Document::Node& n = doc.node(node);
  if (n.kind != Kind::Object) return value_in_file_order(doc, node);
  const auto fields = std::span(ops.fields, ops.count);
  Object out;
  for (uint32_t k = node + 1; k < n.next;) {
    const uint32_t v = k + 1;
    std::string_view key = doc.str(doc.node(k));
    auto renamed = std::ranges::find(older, key, &OlderKey::older);
    if (renamed != older.end()) key = renamed->key;
    const bool field = std::ranges::any_of(fields, [&](const FieldOps& f) { return f.key == key; });
    if (field && out.contains(key)) {
      const Pos at = doc.pos(doc.node(k).end);
      return std::unexpected(json_error(fmt::format("duplicate field `{}`", key), error::JsonPos{at.line, at.column}));
    }
    set_in_place(out, std::string(key), value_in_file_order(doc, v));
    k = doc.node(v).next;
  }
  return Value(std::move(out));
}

}  // namespace pl::json
