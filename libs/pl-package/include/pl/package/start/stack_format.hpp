#pragma once
// The packaging road of every format the project's own build tools make: the
// format table's commands run in the project, and the files they made are
// found by extension and modification time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/start/request.hpp"

namespace pl::package::start {

namespace fs = std::filesystem;

// How deep new_outputs looks below its folder.
inline constexpr int kOutputDepth = 10;

// Runs the format's commands in the product's folder and answers the new
// files as artifacts, possibly none. Files the tools wrote into the project
// rather than the output folder are copied into the output folder first.
Result<std::vector<model::Artifact>> run_stack_format(const Prepared& prepared, const jobs::JobCtx& job);

// The commands of an iOS archive: every export-options argument naming a
// file that does not exist points at one "ExportOptions.plist" written into
// `temp` (once, for the team given).
Result<std::vector<model::CommandSpec>> ipa_commands(const fs::path& root, const formats::PackageFormat& format,
                                                     const std::optional<std::string>& team, const fs::path& temp);

// The team of a signing identity: the text in the last parentheses at its end.
std::optional<std::string> team_of(std::string_view identity);

// The file extensions that count as the format's output, exact and case kept.
std::vector<std::string> extensions_for(std::string_view format_id);

// The regular files at most kOutputDepth levels below `dir` with one of the
// extensions, changed at or after `since`, sorted component by component.
// Folders named "node_modules" or ".git" and the folders in `skip` are not
// entered, links only as the starting folder. Never fails: what cannot be
// read is left out.
std::vector<fs::path> new_outputs(const fs::path& dir, const std::vector<std::string>& extensions,
                                  clock::SystemTime since, const std::vector<fs::path>& skip = {});

}  // namespace pl::package::start
