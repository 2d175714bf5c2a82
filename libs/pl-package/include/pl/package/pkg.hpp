#pragma once
// Installer packages: a built macOS app staged in a private folder, described
// by `pkgbuild`, made non-relocatable so the installer always puts it into
// /Applications, built into a component package and wrapped by
// `productbuild`, signed with an installer identity when one is chosen.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"

namespace pl::package::pkg {

namespace fs = std::filesystem;

// The job step that makes the product package `out` of the app bundle.
// Answers its Artifact (kind "pkg", platform `mac_o_s`). No partial package
// is left by any failure, and the app is never changed.
Result<model::Artifact> make_pkg(const fs::path& app, std::string_view bundle_id, std::string_view version,
                                 const std::optional<std::string>& identity, const fs::path& out,
                                 const jobs::JobCtx& job);

// The component list of `pkgbuild --analyze` (XML or binary) with every
// bundle's "BundleIsRelocatable" set to false, as an XML property list.
Result<std::string> not_relocatable(std::string_view bytes);

// `productbuild` wrapping the component package into `out`.
model::CommandSpec product_command(const fs::path& component, std::string_view bundle_id, std::string_view version,
                                   const std::optional<std::string>& identity, const fs::path& out);

}  // namespace pl::package::pkg
