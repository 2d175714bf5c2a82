#include <fmt/format.h>

#include "lines.hpp"
#include "pl/flow/release.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/store_checks.hpp"

namespace pl::flow::readiness {

ReadinessItem item(std::string_view id, std::string_view title, ReadyState state, std::string detail,
                   std::optional<std::string_view> action) {
  ReadinessItem line;
  line.id = id;
  line.title = title;
  line.state = state;
  line.detail = std::move(detail);
  if (action) line.action = std::string(*action);
  return line;
}

const Result<pl::release::Changelog>& Facts::changelog() {
  if (!changelog_) changelog_ = release::changes_since_release(ctx, product(), std::nullopt);
  return *changelog_;
}

const std::vector<model::Artifact>& Facts::files() {
  if (!files_) files_ = publish::store_checks::newest_files(ctx, product().id);
  return *files_;
}

Result<std::vector<ReadinessItem>> readiness(Context& ctx, std::string_view product_id) {
  Facts facts(ctx, PL_TRY(detect::refresh::refresh_version(ctx.store, product_id)));
  if (auto missing = facts.product().missing_path()) {
    return std::vector<ReadinessItem>{
        item("folder", "Folder", ReadyState::blocked,
             fmt::format("{} not found at {}.", facts.ready_made() ? "File" : "Folder", missing->string()),
             "Locate the folder")};
  }
  std::vector<ReadinessItem> report;
  for (LineMaker make : kLines)
    if (auto line = make(facts)) report.push_back(std::move(*line));
  return report;
}

}  // namespace pl::flow::readiness
