#pragma once
// The container registry kind: which registry an image goes to, and the
// account its token is stored under.

#include <string>
#include <string_view>

#include "pl/model/artifact.hpp"

namespace pl::publish::docker {

// The part before the first "/" when it names a host (holds "." or ":", or is
// "localhost"), as written; Docker Hub's registry otherwise.
std::string registry_of(std::string_view image);
// "docker:" and the registry of the "image" setting (Docker Hub's when unset).
std::string account(const model::DestinationConfig& config);

}  // namespace pl::publish::docker
