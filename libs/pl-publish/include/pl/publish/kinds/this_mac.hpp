#pragma once
// The release folder on this Mac: a test destination that copies a release's
// files into "<base>/<product>/<version>" with the notes and a SHA256SUMS
// file. Nothing leaves the machine.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/site_files.hpp"

namespace pl::publish::this_mac {

namespace fs = std::filesystem;

inline constexpr std::string_view kKind = "this-mac";
inline constexpr std::string_view kDocsUrl = "https://support.apple.com/guide/mac-help/welcome/mac";
inline constexpr std::string_view kDefaultFolder = "Portlark Releases";
inline constexpr std::string_view kNotesFile = "notes.md";
inline constexpr std::string_view kSumsFile = "SHA256SUMS";

class ThisMac final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  // Fixes the base folder in the request's own settings, so the run copies
  // where the approved plan said even when HOME or the setting changes.
  void pin(PublishInput& input) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  // A picked website folder: its files are copied by the site-files rule.
  std::optional<site_files::Folder> site_folder(const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The "folder" setting with "~" and "~/" read as the home folder; absent:
// "Portlark Releases" in the home folder.
fs::path base_folder(const model::DestinationConfig& config);
// A text made safe as one folder name: "/", ":", "\" and control characters
// become "-", white space and leading full stops go; "Product" when empty.
std::string folder_name(std::string_view text);
// The base folder, then the product's and the version's folder names; refused
// when the base folder is not a full path.
Result<fs::path> release_folder(const PublishInput& input);
// The program that copies a folder as a whole to a target that does not exist
// yet: ditto on a Mac; elsewhere GNU cp, which copies links as links and keeps
// modes and times.
model::CommandSpec ditto(const fs::path& source, const fs::path& target);

}  // namespace pl::publish::this_mac
