// The Feed step of a Ship run: the live appcast's entries kept, the Tauri
// updater archive made, the feed written and its files added to the run.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/scenario.hpp"
#include "pl/library/context.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/zip.hpp"
#include "pl/release/appcast.hpp"

namespace pl::flow::scenario {

namespace {

inline constexpr std::string_view kNoHome =
    "The feed needs to know where the files are downloaded from: set the repository of a GitHub Releases or GitLab "
    "Releases destination, or the public URL of a server or bucket destination.";

// The app bundle as the updater archive beside it, replacing any earlier one.
Status updater_archive(Run& run, const fs::path& app, const jobs::JobCtx& job) {
  std::erase_if(run.files, [](const model::Artifact& f) { return f.path.string().ends_with(".app.tar.gz"); });
  fs::path archive = app;
  archive.replace_extension(".app.tar.gz");
  PL_TRY(package::zip::make_app_tar_gz(app, archive, job));
  run.files.push_back(PL_TRY(package::artifact(archive, "updater", model::Platform::mac_o_s)));
  return {};
}

}  // namespace

Result<std::string> Run::feed(const std::string& kind, const jobs::JobCtx& job) {
  std::vector<appcast::AppcastItem> history;
  if (kind == "sparkle") {
    auto live = feeds::live_appcast(*ctx, product);
    if (live.note) job.info(*live.note);
    history = std::move(live.items);
  }
  const auto where = feeds::home(product, version);
  if (!where) return std::unexpected(msg(std::string(kNoHome)));
  const auto app = newest_app();
  if (kind == "tauri" && app) PL_TRY(updater_archive(*this, *app, job));

  const auto outcome =
      PL_TRY(feeds::write_feed_with_history(*ctx, product, kind, version, channel, notes, files, app, where->base,
                                            history));
  for (const auto& f : outcome.served) take(f);
  std::vector<std::string> names;
  for (const auto& f : outcome.written) {
    std::erase_if(files, [&](const model::Artifact& a) { return a.path == f.path; });
    files.push_back(f);
    if (auto name = fsx::file_name_text(f.path); !name.empty()) names.push_back(std::move(name));
  }
  std::string detail = fmt::format("wrote {}", fmt::join(names, ", "));
  for (const auto& note : outcome.notes) {
    job.info(note);
    detail += ". " + note;
  }
  return detail;
}

}  // namespace pl::flow::scenario
