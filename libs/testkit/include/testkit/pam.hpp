#pragma once
// The real PAM owner check of a child program, answered by pam_wrapper's
// pam_matrix module: no root and no system files.

#include <optional>
#include <string_view>

#include "pl/store/lock.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

// pam_wrapper keeps each process's copy of the rules in /tmp/pam.<one
// letter>, picked by a check-then-create that two processes starting at once
// can both win; the first to end then removes the other's rules. Tests whose
// children load pam_wrapper hold a turn (one at a time across all test
// processes of this machine) while those children run. Taking it also
// removes the folders that ended processes left behind.
class PamTurn {
 public:
  PamTurn();

 private:
  pl::store::FileLock lock_;
};

// `base` with what makes the child's PAM service "portlark" accept exactly
// `password` for the user this test runs as, its files under `dir`; none
// when libpam-wrapper or libnss-wrapper is not installed (scripts/install-deps
// adds them). The child reads `shadow_field` as the user's password field
// of the shadow file (nss_wrapper), whatever the machine's own says. Run
// children with it only while `turn` is held.
std::optional<Env> pam_wrapper_env(const PamTurn& turn, const fs::path& dir, std::string_view password, Env base,
                                   std::string_view shadow_field = "$6$portlark$stand-in");

}  // namespace testkit
