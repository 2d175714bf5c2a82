#pragma once
// The container registry kind: which registry an image goes to, the
// account its token is stored under, and whether the Docker engine answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "pl/model/artifact.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::docker {

// The part before the first "/" when it names a host (holds "." or ":", or is
// "localhost"), as written; Docker Hub's registry otherwise.
std::string registry_of(std::string_view image);
// "docker:" and the registry of the "image" setting (Docker Hub's when unset).
std::string account(const model::DestinationConfig& config);

// "docker_running" when `docker info` shows the engine is not running or
// hangs past 15 seconds; none when it answers, when the program is missing
// and for every other failure. Runs the program on the calling thread.
std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config);
std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config, std::chrono::milliseconds limit);
inline constexpr std::chrono::seconds kDaemonLimit{15};

}  // namespace pl::publish::docker
