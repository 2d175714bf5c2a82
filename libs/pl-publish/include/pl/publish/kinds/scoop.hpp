#pragma once
// The Scoop bucket destination: one JSON manifest per app in a bucket
// repository, pointing at the files of an existing GitHub release.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/kinds/winpkg.hpp"

namespace pl::publish::scoop {

inline constexpr std::string_view kKind = "scoop";
inline constexpr std::string_view kDocsUrl = "https://github.com/ScoopInstaller/Scoop/wiki/Buckets";
inline constexpr std::string_view kBucketDescription = "Scoop bucket made by Portlark";

// The manifest's word for a processor: "64bit", "arm64", "32bit".
std::string_view arch_word(winpkg::WinArch arch);

// The resolved target of one publish.
struct Spec {
  std::string bucket;
  std::string repo;
  std::string name;
  std::string path;  // "bucket/{name}.json"
  std::vector<winpkg::WinFile> files;
};
Result<Spec> spec(const PublishInput& input);
// The setting "bin", else ("binary", else the name) followed by ".exe".
std::string bin_of(const PublishInput& input, std::string_view name);

struct Download {
  std::string arch;  // "64bit", "arm64" or "32bit"
  std::string url;
  std::string sha256;
};
// The manifest in its one fixed layout, so the same inputs give the same bytes.
std::string manifest(const PublishInput& input, const std::vector<Download>& downloads, std::string_view homepage,
                     std::string_view repo, std::string_view license, std::string_view bin);

class Scoop final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

}  // namespace pl::publish::scoop
