#include "pl/flow/release.hpp"

#include <fmt/format.h>

#include "pl/library/context.hpp"

namespace pl::flow::release {

namespace changelog = pl::release::changelog;
namespace history = pl::release::history;

Result<pl::release::Changelog> changes_since_release(const Context& ctx, const model::Product& product,
                                                     std::optional<std::string_view> from) {
  const std::string prefix = product.effective_tag_prefix();
  if (from) return changelog::changelog_for(product.root, from, prefix);
  const std::optional<std::string> commit = history::last_published_commit(ctx.store, product.id);
  return changelog::changelog_since_release(
      product.root, commit ? std::optional<std::string_view>(*commit) : std::nullopt, prefix);
}

std::optional<pl::release::Release> empty_draft(const Context& ctx, std::string_view product_id,
                                                std::string_view version) {
  for (auto& r : history::releases(ctx.store, product_id))
    if (r.version == version && r.state == history::ReleaseState::draft && r.artifacts.empty()) return std::move(r);
  return std::nullopt;
}

std::optional<pl::release::Suggestion> suggest_for(const Context& ctx, std::string_view product_id,
                                                   std::string_view version, const pl::release::Changelog& log) {
  if (empty_draft(ctx, product_id, version)) return std::nullopt;
  return pl::release::semver::suggest_bump(log, version);
}

std::vector<std::string> version_file_lines(std::span<const detect::VersionFile> files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) lines.push_back(fmt::format("{} {}", f.path, f.version));
  return lines;
}

}  // namespace pl::flow::release
