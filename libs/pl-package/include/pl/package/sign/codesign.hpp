#pragma once
// Code signing: a path and an identity become an ordered list of `codesign`
// or `productsign` commands (the plan), signing an app bundle inside out, and
// the signing step runs that list in a packaging job.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/command.hpp"

namespace pl::package::sign {

namespace fs = std::filesystem;

// Folder extensions (exact, case-sensitive) of bundles signed on their own.
inline constexpr std::string_view kBundleExtensions[] = {
    "app",    "xpc",      "kext",      "dext",       "appex",       "saver",          "bundle",
    "plugin", "prefPane", "framework", "mdimporter", "qlgenerator", "systemextension"};

// The first bytes of a Mach-O file or a universal binary.
inline constexpr std::string_view kMachOMarkers[] = {"\xCF\xFA\xED\xFE", "\xCE\xFA\xED\xFE", "\xFE\xED\xFA\xCF",
                                                     "\xFE\xED\xFA\xCE", "\xCA\xFE\xBA\xBE", "\xBE\xBA\xFE\xCA"};

// The text after the last dot of the file name, ASCII letters in lower case;
// empty when there is none or it is not UTF-8. A trailing "/" is no name.
std::string ext(const fs::path& path);

// One `codesign` command: "--force --sign IDENTITY", "--timestamp=none" for
// the ad hoc identity else "--timestamp", with the hardened runtime
// "--options runtime", then "--entitlements FILE" or, with the runtime but no
// file, "--preserve-metadata=entitlements,flags,runtime", then the path.
model::CommandSpec sign_cmd(std::string_view identity, const fs::path& path, bool runtime,
                            const std::optional<fs::path>& entitlements);

// The code inside a bundle folder that is signed on its own: bundle folders
// and Mach-O files that are not their bundle's main executable, deepest
// first, equal depths in the order the walk met them. Links are never
// followed, only regular files are opened (never a pipe or a device), and of
// each at most four bytes are read. What cannot be read is left out.
std::vector<fs::path> nested_code(const fs::path& bundle);

// Where `productsign` writes the signed copy of a package: "App.pkg.signing"
// beside it.
fs::path productsign_tmp(const fs::path& package);

// The commands that sign `path`, in order; runs nothing. Refuses a missing
// path or entitlements file ("not found: ..."), a blank identity and the ad
// hoc identity for an installer package.
Result<std::vector<model::CommandSpec>> codesign_plan(const fs::path& path, std::string_view identity,
                                                      const std::optional<fs::path>& entitlements);

// Signs `path` as a step of the job: the plan, the line "Signing {path} ({n}
// steps)", the identity's check, then each command in the path's folder; the
// first failure ends it. A signed package replaces the unsigned one only
// after `productsign` succeeded.
Status codesign(const jobs::JobCtx& job, const fs::path& path, std::string_view identity,
                const std::optional<fs::path>& entitlements);

}  // namespace pl::package::sign
