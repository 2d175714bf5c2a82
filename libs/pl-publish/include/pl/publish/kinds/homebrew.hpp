#pragma once
// The Homebrew tap destination: formula and cask text, the tap's plan and run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl::jobs {
class JobCtx;
}

namespace pl::publish::homebrew {

// ---- Formula and cask text ----

// Safe inside a double-quoted Ruby string: "\" doubled, "\"" and every "#"
// escaped (so neither "#{", "#$" nor "#@" interpolates), control characters
// written as "\xHH" so the string stays on its line.
std::string ruby(std::string_view text);
// The product's description (repo_files::described) escaped for Ruby.
std::string desc(const PublishInput& input);
// "x86_64" or "arm64" when the file name marks one such processor.
std::optional<std::string> arch_word(std::string_view file_name);
// The formula's Ruby class by Homebrew's rule: "acme-notes" is AcmeNotes,
// "tool@2" ToolAT2, "a+b" Axb.
std::string class_name(std::string_view name);
std::string cask(const PublishInput& input, std::string_view token, std::string_view url, std::string_view sha256,
                 std::string_view homepage, std::string_view app, const std::optional<std::string>& arch);
// With `linux_program` the formula says "depends_on :linux" before any processor.
std::string formula(const PublishInput& input, std::string_view name, std::string_view url, std::string_view sha256,
                    std::string_view homepage, const std::optional<std::string>& arch, bool linux_program = false);

// False when the file's name says it is for Windows or Linux.
bool for_a_mac(const model::Artifact& artifact);

// ---- The destination ----

inline constexpr std::string_view kKind = "homebrew";
inline constexpr std::string_view kDocsUrl = "https://docs.brew.sh/How-to-Create-and-Maintain-a-Tap";
inline constexpr std::string_view kTapDescription = "Homebrew tap made by Portlark";

// The resolved target of one publish.
struct Spec {
  std::string tap;
  std::string repo;
  std::string name;                           // ends in "@beta" or "@alpha" for a channel cask
  std::string path;                           // "Casks/{name}.rb" or "Formula/{name}.rb"
  const model::Artifact* artifact = nullptr;  // borrowed from the input
  bool formula = false;
  // The formula's file names no system, and the program inside it is built
  // for Linux: chosen only when the publish has no file for a Mac.
  bool linux_program = false;
};
// Without a "type" setting: a cask when a DMG is published, else a formula
// when a tarball is or the product is a command-line program, else a cask.
Result<Spec> spec(const PublishInput& input);
// Why a setting's value cannot be published with (a tap or release
// repository that is not a GitHub owner/name), or nothing; asked when the
// value is set and again by spec() before a publish.
std::optional<std::string> check_setting(std::string_view key, std::string_view value);
// The plan's and the log's sentence for a formula whose file holds a Linux program.
std::string linux_note(std::string_view file);

class Homebrew final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The .app names at the top of a ZIP or inside a DMG, sorted; none when they
// cannot be read.
std::vector<std::string> apps_in(const jobs::JobCtx& job, const PublishInput& input, const std::filesystem::path& file);
// Chooses among the names (the fallback, else the first) and logs the choice.
std::string app_name(const jobs::JobCtx& job, std::string_view file_name, const std::vector<std::string>& names,
                     const std::string& fallback);

}  // namespace pl::publish::homebrew
