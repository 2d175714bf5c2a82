#pragma once
// The destination kinds as a child process (portlark, pl-probe) knows them.

#include <string>

namespace testkit {

// In catalogue order, as the texts that list them write it:
// "github-releases, gitlab-releases, ...".
std::string destination_kinds();

}  // namespace testkit
