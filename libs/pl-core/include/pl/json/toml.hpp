#pragma once
// TOML documents read as JSON values, so that TOML and JSON files are looked up
// the same way everywhere.

#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

// Tables become objects, arrays arrays; dates and times keep their TOML text.
// A document that does not parse gives the TOML reader's own description.
Result<Value> from_toml(std::string_view text);

// A value as TOML text, each scalar as toml++ writes it (strings in double
// quotes), arrays in the short form a person writes ("[\"a\", 2]"), objects
// as inline tables. Null has no TOML form and is written as "''".
std::string to_toml_text(const Value& value);

}  // namespace pl::json
