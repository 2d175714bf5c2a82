#pragma once
// What the CI files job reads and leaves behind: one workflow run as `gh run
// list` describes it, one collected file, and the keys and state words of the
// job's data, which the status and files answers read back.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/path.hpp"
#include "pl/json/record.hpp"

namespace pl::flow::ci {

namespace fs = std::filesystem;
using detect::artifact::Arch;
using detect::artifact::Os;

// One workflow run; other keys of gh's answer are read past.
struct RunInfo {
  uint64_t database_id = 0;
  std::string status;      // "completed" once it ended
  std::string conclusion;  // "success" when it built
  std::string url;
  std::string head_sha;
  friend bool operator==(const RunInfo&, const RunInfo&) = default;
};

// One file moved into the package folder.
struct CiFile {
  fs::path path;
  std::optional<Os> os;
  std::optional<Arch> arch;
  std::string target_id;  // empty when the artifact name did not follow the scheme
  bool sig = false;       // a signature was moved beside it
  friend bool operator==(const CiFile&, const CiFile&) = default;
};

// The runs of gh's JSON answer (an array of runs).
Result<std::vector<RunInfo>> read_runs(std::string_view text);

// The job data: "step" is there from the start; the rest once it ends.
namespace data_key {
inline constexpr std::string_view step = "step";
inline constexpr std::string_view state = "state";
inline constexpr std::string_view version = "version";
inline constexpr std::string_view commit = "commit";
inline constexpr std::string_view run_id = "run_id";
inline constexpr std::string_view run_url = "run_url";
inline constexpr std::string_view files = "files";
inline constexpr std::string_view missing = "missing";
inline constexpr std::string_view notes = "notes";
}  // namespace data_key
inline constexpr std::string_view kStep = "ci-files";

namespace state_word {
inline constexpr std::string_view collected = "collected";
inline constexpr std::string_view none = "none";
inline constexpr std::string_view building = "building";
inline constexpr std::string_view failed = "failed";
}  // namespace state_word

}  // namespace pl::flow::ci

template <>
struct pl::json::Record<pl::flow::ci::RunInfo> {
  using T = pl::flow::ci::RunInfo;
  static constexpr std::string_view name = "RunInfo";
  static constexpr auto fields = std::make_tuple(
      Field<&T::database_id>{"databaseId", Need::Required}, Field<&T::status>{"status", Need::Default},
      Field<&T::conclusion>{"conclusion", Need::Default}, Field<&T::url>{"url", Need::Default},
      Field<&T::head_sha>{"headSha", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::ci::CiFile> {
  using T = pl::flow::ci::CiFile;
  static constexpr std::string_view name = "CiFile";
  static constexpr auto fields = std::make_tuple(
      Field<&T::path>{"path", Need::Required}, Field<&T::os>{"os", Need::Optional, Emit::NullIfAbsent},
      Field<&T::arch>{"arch", Need::Optional, Emit::NullIfAbsent},
      Field<&T::target_id>{"target_id", Need::Required}, Field<&T::sig>{"sig", Need::Required});
};
