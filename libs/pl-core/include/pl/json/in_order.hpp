#pragma once
// JSON files shared with other programs keep their members where those
// programs put them, whatever this program's object order: read in file
// order, new members at the end, a removed member's place taken by the last.

#include <cstdint>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

class Document;

// The tree of a parsed node with every object in file order (a repeated key
// keeps its last value at its first place).
Value value_in_file_order(const Document& doc, uint32_t node);
// Parses one JSON text into a tree in file order.
Result<Value> parse_in_order(std::string_view text);
// An existing key keeps its place and takes the value; a new key goes last.
void set_in_place(Object& object, std::string key, Value value);
// Removes the key; the last member moves into its place. False when absent.
bool erase_moving_last(Object& object, std::string_view key);

// A record's object with its fields in declaration order.
template <class T>
Value to_value_in_order(const T& record) {
  return parse_in_order(to_compact(record)).value_or(Value());
}

}  // namespace pl::json
