#pragma once
// The body of every packaging job: one format's packages made, signed,
// notarized and verified as the request asks, then the checksum file.

#include <filesystem>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/start/request.hpp"

namespace pl::package::start {

namespace fs = std::filesystem;

// The plain message of an installer without a bundle identifier.
inline constexpr std::string_view kNoBundleId =
    "The installer needs a bundle id and neither the product nor the app's Info.plist has one: set "
    "CFBundleIdentifier in the project, build again, then package.";

// Makes the packages of the prepared format and answers the job's output:
// the artifacts, "Made {names}" (or that no new file was found) and data
// holding "version", "notary", "checks" and "checksums" as their steps ran.
Result<jobs::JobOutput> run(Prepared prepared, const jobs::JobCtx& job);

// Makes the output folder with its parents and, in each package folder of
// the project that holds it (".portlark", "dist/portlark"), a ".gitignore"
// of "*" unless one is there already.
Status make_out_dir(const fs::path& root, const fs::path& out_dir);

// The error a failed notarization ends the run with: its data object marked
// with "stage": "notarize".
Error notarize_stage(Error error);

// The browser-extension road: the build's ZIP copied when its top holds the
// manifest, else the extension folder packed.
Result<model::Artifact> extension_zip(const Prepared& prepared, const jobs::JobCtx& job);

}  // namespace pl::package::start
