/*
 * Checks an artifact's path with the JSON module's UTF-8 path check.
 */
#include "pl/model/artifact.hpp"

namespace pl::model {

Status check_paths(const Artifact& a) { return json::check_path_utf8(a.path); }

}  // namespace pl::model
