#pragma once
// The lenient reading of configuration files that other tools write as JSON5.

#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

// What the strict reader takes, and also comments, trailing commas,
// single-quoted strings and their escapes, unquoted member names, hexadecimal
// numbers, numbers with a leading "+" or a bare decimal point, Infinity and
// NaN. Errors carry the position where reading stopped, as the strict
// reader's do.
Result<Value> parse_json5(std::string_view text);

}  // namespace pl::json
