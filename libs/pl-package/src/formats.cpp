#include "pl/package/formats.hpp"

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"

namespace pl::package::formats {

json::Value manifest_of(const fs::path& dir) {
  auto text = fsx::read_project_string(dir / "manifest.json");
  if (!text) return json::Value();
  auto value = json::parse_value(*text);
  return value ? std::move(*value) : json::Value();
}

}  // namespace pl::package::formats
