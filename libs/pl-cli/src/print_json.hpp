#pragma once
// The JSON answer of a command: pretty, two spaces a level, one line end.
// Records keep their field order; plain objects follow the program's order
// (sorted keys in portlark). Stands in until the shared answer printing
// exists; every command prints JSON through this one function.

#include <cstdio>
#include <string>

#include "pl/json.hpp"

namespace pl::cli {

template <class T>
void print_json(const T& value) {
  std::string text = json::to_pretty(value);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace pl::cli
