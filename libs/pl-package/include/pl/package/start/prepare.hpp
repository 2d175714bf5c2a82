#pragma once
// Package preparation: a request checked against the product, its format,
// its newest build and this Mac's tools, every open choice settled, before
// any job exists. Also the small lookups it rests on: the newest build, the
// built files still there, the browser-extension input, an app's version and
// the product's stored disk-image layout.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/package/dmg/document.hpp"
#include "pl/package/start/request.hpp"

namespace pl {
class Context;
}

namespace pl::package::start {

namespace fs = std::filesystem;

// Whose words a refusal is written in: `cli` names portlark commands, `mcp`
// the MCP server's build tool, `app` (the desktop and library callers) none.
enum class Wording { cli, mcp, app };

// How many of the newest job records are searched (for a build, for a live run).
inline constexpr size_t kJobSearch = 200;

// The checked run of the request, or the first refusal. Writes nothing but
// the version the version refresh may store.
Result<Prepared> prepare(Context& ctx, std::string_view product_id, const PackageRequest& request, Wording wording);

// prepare with what it made dropped: whether a packaging run could start now.
Status ensure_built(Context& ctx, std::string_view product_id, const PackageRequest& request, Wording wording);

// "Nothing built yet: build {name} first..." in the wording's words.
Error nothing_to_package(const model::Product& product, Wording wording);

// The first finished (succeeded or failed) build among the records, newest
// first, that names one of the wanted targets under "target" (a record
// naming none, or any record when nothing is wanted, qualifies).
std::optional<jobs::JobRecord> newest_build(std::span<const jobs::JobRecord> records,
                                            std::span<const std::string> wanted);

// The job's artifacts whose path still exists, in their recorded order.
std::vector<model::Artifact> resolve_build(const jobs::JobRecord& job);

// The first browser-extension artifact that is a ".zip" file or a folder
// holding "manifest.json".
std::optional<fs::path> extension_artifact(std::span<const model::Artifact> artifacts);

// The given path when it exists ("not found: {path}" when not), else the
// extension of the newest succeeded build that has one, else the project's
// extension folder.
Result<fs::path> resolve_extension_input(const Context& ctx, const model::Product& product,
                                         const std::optional<fs::path>& given);

// What an app's "Contents/Info.plist" says; each part absent when missing or
// not text.
struct AppVersion {
  std::optional<std::string> version;    // "CFBundleShortVersionString"
  std::optional<std::string> bundle_id;  // "CFBundleIdentifier"
  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};
// None when the property list cannot be read or its top is no dictionary.
std::optional<AppVersion> app_version(const fs::path& app);

// The product's stored disk-image layout, or the default for its name.
inline constexpr auto& dmg_layout = dmg::layout_of;
// Validates the layout, then stores it as the product's.
inline constexpr auto& save_dmg_layout = dmg::save_layout;

}  // namespace pl::package::start

template <>
struct pl::json::Enum<pl::package::start::Wording> {
  static constexpr std::string_view names[] = {"cli", "mcp", "app"};
};
