#pragma once
// The GitHub kinds: the gh program outside a destination.

#include <string>

namespace pl::publish::github {

// PORTLARK_GH when it is set, valid UTF-8 and not blank (as set); else "gh".
std::string gh_program();

}  // namespace pl::publish::github
