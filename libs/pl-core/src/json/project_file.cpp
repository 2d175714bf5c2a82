#include "pl/json/project_file.hpp"

#include "pl/base/fsx.hpp"
#include "pl/json/document.hpp"

namespace pl::json {

std::optional<Value> read_project_json(const std::filesystem::path& path) {
  auto text = fsx::read_project_string(path);
  if (!text) return std::nullopt;
  auto v = parse_value(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace pl::json
