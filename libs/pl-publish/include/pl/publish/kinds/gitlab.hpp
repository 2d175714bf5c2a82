#pragma once
// The GitLab kind: its program and the host a destination names.

#include <optional>
#include <string>
#include <string_view>

#include "pl/model/artifact.hpp"

namespace pl::publish::gitlab {

// PORTLARK_GLAB when it is set, valid UTF-8 and not blank (as set); else "glab".
std::string glab_program();
// The host (and port) of an address a person typed, in the case typed; none
// for another scheme than http(s), a path, or characters no host has.
std::optional<std::string> host_of(std::string_view text);
// The "host" setting without its scheme and trailing slashes; none when unset.
std::optional<std::string> host_name(const model::DestinationConfig& config);

}  // namespace pl::publish::gitlab
