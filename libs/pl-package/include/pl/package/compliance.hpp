#pragma once
// Whether the stores and registries will take what is about to be released:
// the app bundles' Info.plist, their privacy strings and the release
// entitlements, the iOS privacy manifest, and the project's own manifests
// (browser extension, Android, web page, npm, crate, Python package).
//
// Nothing here writes, runs a program or fails: a file that cannot be read
// becomes a failed check or leaves its group out. Project files are read
// capped, as plain files only (a link or a pipe counts as unreadable).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "pl/detect/artifact.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/package/check.hpp"

namespace pl::package::compliance {

namespace fs = std::filesystem;

// The checks of one product, in order: each app bundle among `built` (kind
// "app" or a path ending in ".app"), the privacy manifest, then the browser
// extension, Android, web page, npm, crate and Python groups.
std::vector<Check> compliance(const model::Product& product, const std::vector<model::Artifact>& built);

// The walk's test for release entitlement files: a UTF-8 name longer than 12
// bytes ending in ".entitlements" whose lower-case form holds no "debug".
bool entitlement_files(const fs::path& path, std::string_view name);

// "entitlements.get-task-allow" from the project's entitlement files (in walk
// order); none for an empty list.
std::optional<Check> get_task_allow(const std::vector<fs::path>& files);

// A property list's top dictionary, none when it is no readable dictionary.
using detect::artifact::plist_dict;

// The project groups: each appends its checks for the project at `root`.
void extension_checks(const fs::path& root, std::vector<Check>& out);
// Appends nothing when no AndroidManifest.xml lies within six levels.
void android_checks(const fs::path& root, std::vector<Check>& out);
// Appends nothing without a readable page.
void web_checks(const fs::path& root, std::vector<Check>& out);
void npm_checks(const fs::path& root, std::vector<Check>& out);
// Appends nothing without a [package] table in Cargo.toml.
void crate_checks(const fs::path& root, std::vector<Check>& out);
void pypi_checks(const fs::path& root, std::vector<Check>& out);

// The top-level table `name` of a TOML file, none when the file cannot be
// read or parsed or the key holds no table.
std::optional<json::Object> toml_table(const fs::path& file, std::string_view name);

// The number after `keyword` at the start of a trimmed line, past any spaces,
// "(" and "=": `targetSdkVersion 34`, `targetSdk = 35`, `targetSdkVersion(34)`.
// None when the line starts otherwise, no digit follows or the number does
// not fit 32 bits.
std::optional<uint32_t> number_after(std::string_view line, std::string_view keyword);

}  // namespace pl::package::compliance
