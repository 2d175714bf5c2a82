#pragma once
// Detection results as short texts, for the table tests of the recognisers.

#include <string>
#include <vector>

#include "pl/model/platform.hpp"

namespace texts {

using Strings = std::vector<std::string>;

// The stack's word, or its own text for another stack.
inline std::string label(const pl::model::Stack& s) {
  return s.is_other() ? s.text() : std::string(pl::model::name(s.kind()));
}

inline Strings labels(const std::vector<pl::model::Stack>& stacks) {
  Strings all;
  for (const auto& s : stacks) all.push_back(label(s));
  return all;
}

// One text per item, made by `shape`.
template <class Items, class Shape>
Strings each(const Items& items, Shape shape) {
  Strings all;
  for (const auto& item : items) all.push_back(shape(item));
  return all;
}

}  // namespace texts
