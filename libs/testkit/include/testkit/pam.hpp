#pragma once
// The real PAM owner check of a child program, answered by pam_wrapper's
// pam_matrix module: no root and no system files.

#include <optional>
#include <string_view>

#include "testkit/testkit.hpp"

namespace testkit {

// `base` with what makes the child's PAM service "portlark" accept exactly
// `password` for the user this test runs as, its files under `dir`; none
// when libpam-wrapper or libnss-wrapper is not installed (scripts/install-deps
// adds them). The child reads `shadow_field` as the user's password field
// of the shadow file (nss_wrapper), whatever the machine's own says.
std::optional<Env> pam_wrapper_env(const fs::path& dir, std::string_view password, Env base,
                                   std::string_view shadow_field = "$6$portlark$stand-in");

}  // namespace testkit
