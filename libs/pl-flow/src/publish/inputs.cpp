// What a publish of the newest files sends: the version, its release notes
// and the files, a fresh package saved into its release on the way.
#include <fmt/format.h>

#include <algorithm>

#include "pl/detect/refresh.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/sample.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/release/history.hpp"

namespace pl::flow::publish {

namespace {

namespace history = pl::release::history;

bool is_supplementary(std::string_view kind) { return kind == "feed" || kind == "sbom" || kind == "updater"; }

// The release's feed, bill-of-materials and updater files, a feed or bill of
// materials only when the fresh files bring none of that kind, then the
// fresh files whose paths are not kept already.
std::vector<model::Artifact> with_fresh_files(const std::vector<model::Artifact>& release_files,
                                              const std::vector<model::Artifact>& fresh) {
  std::vector<model::Artifact> out;
  for (const auto& file : release_files) {
    if (!is_supplementary(file.kind)) continue;
    if (file.kind != "updater" && std::ranges::find(fresh, file.kind, &model::Artifact::kind) != fresh.end()) continue;
    out.push_back(file);
  }
  const size_t kept = out.size();
  for (const auto& file : fresh) {
    const auto end = out.begin() + static_cast<std::ptrdiff_t>(kept);
    if (std::find_if(out.begin(), end, [&](const model::Artifact& a) { return a.path == file.path; }) == end)
      out.push_back(file);
  }
  return out;
}

}  // namespace

Result<PublishInputs> publish_inputs(const Context& ctx, const model::Product& given,
                                     const std::optional<std::string>& version) {
  PublishInputs out;
  // The project files may have moved on since the product was read; a
  // refresh that fails leaves the product as it was given.
  if (auto refreshed = detect::refresh::refresh_version(ctx.store, given.id)) {
    // A version file that does not read leaves the version unknown: said before anything else is asked.
    PL_TRY(flow::release::version_files_read(refreshed->unreadable));
    out.refreshed = std::move(refreshed->product);
  }
  const model::Product& product = out.refreshed ? *out.refreshed : given;

  if (version) {
    out.version = std::string(pl::publish::channel::bare_version(*version));
  } else if (product.version) {
    out.version = *product.version;
  } else {
    return std::unexpected(msg(fmt::format("{} has no version; pass one with --version, for example --version 1.0.0",
                                           product.name)));
  }

  auto releases = history::releases(ctx.store, product.id);
  auto release = std::ranges::find(releases, out.version, &pl::release::Release::version);
  if (release != releases.end()) out.notes = release->notes;

  std::vector<model::Artifact> newest = sample::latest_artifacts(ctx, product);
  const auto newest_version = sample::latest_artifacts_version(ctx, product);
  const bool fresh_package = newest_version && newest_version->source == sample::VersionSource::package &&
                             pl::publish::channel::bare_version(newest_version->version) == out.version;

  if (release != releases.end() && fresh_package && !newest.empty()) {
    release->artifacts = with_fresh_files(release->artifacts, newest);
    // The files still go out when the history cannot take them.
    (void)history::save_release(ctx.store, product.id, *release);
    out.files = release->artifacts;
  } else if (release != releases.end() && !release->artifacts.empty()) {
    out.files = release->artifacts;
  } else {
    PL_TRY(ensure_version_matches(ctx, product, out.version, !newest.empty()));
    out.files = newest;
    out.version_checked = true;
  }
  out.newest = std::move(newest);
  return out;
}

}  // namespace pl::flow::publish
