#pragma once
// The Homebrew kind: which built files a Mac can use.

#include "pl/model/artifact.hpp"

namespace pl::publish::homebrew {

// False when the file's name says it is for Windows or Linux.
bool for_a_mac(const model::Artifact& artifact);

}  // namespace pl::publish::homebrew
