#pragma once
// TOML documents read as JSON values, so that TOML and JSON files are looked up
// the same way everywhere.

#include <string_view>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

// Tables become objects, arrays arrays; dates and times keep their TOML text.
// A document that does not parse gives the TOML reader's own description.
Result<Value> from_toml(std::string_view text);

}  // namespace pl::json
