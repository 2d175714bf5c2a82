// Trees of shared JSON files kept in their own member order.
#include "pl/json/in_order.hpp"

#include <algorithm>

#include "pl/json/document.hpp"

namespace pl::json {

Result<Value> parse_in_order(std::string_view text) {
  Document d = PL_TRY(parse(text));
  return value_in_file_order(d, d.root());
}

void set_in_place(Object& object, std::string key, Value value) {
  if (Value* old = object.find(key)) {
    *old = std::move(value);
    return;
  }
  object.push_back_unchecked(std::move(key), std::move(value));
}

bool erase_moving_last(Object& object, std::string_view key) {
  auto at = std::find_if(object.begin(), object.end(), [&](const Member& m) { return m.first == key; });
  if (at == object.end()) return false;
  const auto last = object.end() - 1;
  if (at != last) *at = std::move(*last);
  // Object has no pop_back: the members before the last make a new object.
  Object kept;
  kept.reserve(object.size() - 1);
  for (auto it = object.begin(); it != last; ++it) kept.push_back_unchecked(std::move(it->first), std::move(it->second));
  object = std::move(kept);
  return true;
}

}  // namespace pl::json
