#pragma once
// The report's line makers and what they share. Each maker gives its line or
// none; the report runs them one after another in report order.

#include <optional>
#include <span>

#include "pl/detect/refresh.hpp"
#include "pl/flow/readiness.hpp"
#include "pl/release/changelog.hpp"

namespace pl::flow::readiness {

// What the lines of one report read, each thing read at most once.
class Facts {
 public:
  Facts(Context& ctx, detect::refresh::VersionCheck check) : ctx(ctx), check(std::move(check)) {}

  Context& ctx;
  const detect::refresh::VersionCheck check;
  const model::Product& product() const { return check.product; }
  bool ready_made() const { return check.product.source.is_artifact(); }
  // The changes since the last release, read on first use.
  const Result<pl::release::Changelog>& changelog();
  // The newest built files, read on first use (by the store checks) and
  // shared with the updater and feed lines.
  const std::vector<model::Artifact>& files();

 private:
  std::optional<Result<pl::release::Changelog>> changelog_;
  std::optional<std::vector<model::Artifact>> files_;
};

using LineMaker = std::optional<ReadinessItem> (*)(Facts&);

std::optional<ReadinessItem> build_line(Facts& facts);
std::optional<ReadinessItem> tools_line(Facts& facts);
std::optional<ReadinessItem> version_line(Facts& facts);
std::optional<ReadinessItem> changelog_line(Facts& facts);
std::optional<ReadinessItem> tags_line(Facts& facts);
std::optional<ReadinessItem> git_line(Facts& facts);
std::optional<ReadinessItem> setup_line(Facts& facts);
std::optional<ReadinessItem> compliance_line(Facts& facts);
std::optional<ReadinessItem> signing_line(Facts& facts);
std::optional<ReadinessItem> notarization_line(Facts& facts);
std::optional<ReadinessItem> updater_line(Facts& facts);
std::optional<ReadinessItem> feed_line(Facts& facts);
std::optional<ReadinessItem> dependencies_line(Facts& facts);
std::optional<ReadinessItem> ramplark_line(Facts& facts);
std::optional<ReadinessItem> assets_line(Facts& facts);
std::optional<ReadinessItem> destinations_line(Facts& facts);

// Report order. The change log is read between the tools and version lines.
inline constexpr LineMaker kLines[] = {build_line,        tools_line,     version_line,       changelog_line,
                                       tags_line,         git_line,       setup_line,         compliance_line,
                                       signing_line,      notarization_line, updater_line,    feed_line,
                                       dependencies_line, ramplark_line,  assets_line,        destinations_line};

}  // namespace pl::flow::readiness
