#pragma once
// What a product has from CI, read back from the CI files jobs' records (the
// newest 500 of the product), never from GitHub, and the small texts the
// collection describes its files with. Nothing here fails or caches.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/flow/ci/records.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::ci {

// A leg of the workflow that gave no file.
struct CiMissing {
  std::string leg;    // the leg's key: "windows-x64", "linux-arm64", "all"
  std::string label;  // "Linux (arm64)"
  friend bool operator==(const CiMissing&, const CiMissing&) = default;
};

struct Status {
  fs::path workflow_path;
  bool workflow_exists = false;
  std::optional<std::string> version;
  std::optional<std::string> commit;
  std::optional<uint64_t> run_id;
  std::optional<std::string> run_url;
  std::optional<std::string> at;
  std::vector<CiFile> files;  // still on disk
  std::vector<CiMissing> missing;
  std::vector<std::string> notes;
  std::optional<std::string> job_id;
  friend bool operator==(const Status&, const Status&) = default;
};

// A collection and its files still on disk.
struct Collected {
  jobs::JobRecord job;
  std::vector<model::Artifact> files;
};

// How many of the product's newest job records are looked through.
inline constexpr size_t kJobsLooked = 500;

Status status(const Context& ctx, const model::Product& product);
// {"files","job_id","message","missing","notes","run_url","state","success"}.
json::Value files_answer(const jobs::JobRecord& job);
// The newest collection of the version, when its files are still there.
std::optional<Collected> collected(const Context& ctx, std::string_view product_id, std::string_view version);
// The same, only when it was built from the folder's current commit.
std::optional<Collected> collected_for_head(const Context& ctx, const model::Product& product,
                                            std::string_view version);
// The legs of the plan (and of the workflow on disk) that gave no file.
std::vector<CiMissing> missing_legs(const model::Product& product, std::span<const CiFile> files);
// For a Tauri app with an updater key: the systems whose files cannot be
// signed for latest.json.
std::vector<std::string> signature_gaps(Context& ctx, const model::Product& product, std::span<const CiFile> files);
// "Windows x64", "Linux", "macOS Apple silicon".
std::string group_label(Os os, std::optional<Arch> arch);
// The version put into a file name that lacks it (before "-x86_64-" and the like).
std::string with_version(std::string_view name, std::string_view version);
// The version before its first "-" or "+".
std::string_view core_version(std::string_view version);

}  // namespace pl::flow::ci

template <>
struct pl::json::Record<pl::flow::ci::CiMissing> {
  using T = pl::flow::ci::CiMissing;
  static constexpr std::string_view name = "CiMissing";
  static constexpr auto fields =
      std::make_tuple(Field<&T::leg>{"leg", Need::Required}, Field<&T::label>{"label", Need::Required});
};

template <>
struct pl::json::Record<pl::flow::ci::Status> {
  using T = pl::flow::ci::Status;
  static constexpr std::string_view name = "Status";
  static constexpr auto fields = std::make_tuple(
      Field<&T::workflow_path>{"workflow_path", Need::Required},
      Field<&T::workflow_exists>{"workflow_exists", Need::Required},
      Field<&T::version>{"version", Need::Optional, Emit::NullIfAbsent},
      Field<&T::commit>{"commit", Need::Optional, Emit::NullIfAbsent},
      Field<&T::run_id>{"run_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::run_url>{"run_url", Need::Optional, Emit::NullIfAbsent},
      Field<&T::at>{"at", Need::Optional, Emit::NullIfAbsent}, Field<&T::files>{"files", Need::Default},
      Field<&T::missing>{"missing", Need::Default}, Field<&T::notes>{"notes", Need::Default},
      Field<&T::job_id>{"job_id", Need::Optional, Emit::NullIfAbsent});
};
