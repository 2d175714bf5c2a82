#pragma once
// Records whose fields may also be stored under an older spelling of their
// key (`bundleId` for `bundle_id`), as files shared with older programs hold.

#include <cstdint>
#include <span>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

class Document;

// A field's older spelling, read as `key`.
struct OlderKey {
  std::string_view key;
  std::string_view older;
};

// The node's tree in file order with each older spelling renamed to its
// field's key. A field of the record given twice, under either spelling, fails
// with "duplicate field `{key}`"; a node that is no object comes back as it is,
// for the record reader to name.
Result<Value> with_older_keys(const Document& doc, uint32_t node, std::span<const OlderKey> older,
                              const RecordOps& ops);

// The record read from the node, older spellings included.
template <class T>
Result<T> read_with_older_keys(const Document& doc, uint32_t node, std::span<const OlderKey> older) {
  Value tree = PL_TRY(with_older_keys(doc, node, older, record_ops<T>()));
  return from_value<T>(tree);
}

}  // namespace pl::json
