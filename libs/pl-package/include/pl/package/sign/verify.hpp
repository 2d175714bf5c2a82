#pragma once
// Verification of a made package the way a user's Mac sees it: Apple's own
// tools on the app bundle, disk image or installer, their answers turned into
// report lines. An unsigned or rejected file is a line, never an error.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/package/check.hpp"

namespace pl::package::sign {

namespace fs = std::filesystem;

// The checks of `path` in the order they were made: the signature line (for
// an app also its signer and hardened-runtime lines), then the Gatekeeper
// line. The branch follows ext(path): "pkg", "dmg", anything else an app.
// `identity` is the request's signing identity; "-" words the unsigned disk
// image for ad hoc signing. Fails only for a missing file ("not found:
// {path}") or a program that cannot run (cannot start, the job stopped).
Result<std::vector<Check>> verify(const fs::path& path, const std::optional<std::string>& identity,
                                  const jobs::JobCtx& job);

}  // namespace pl::package::sign
