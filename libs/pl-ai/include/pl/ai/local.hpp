#pragma once
// The built-in model: its catalogue entry, where its files lie, finding the
// helper program `pl-llm`, the process-wide table of running downloads, the
// download itself (resume, space check, cancel, progress, digest), the status
// line of the settings screen, deleting its files and one completion.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/ai/settings.hpp"
#include "pl/base/error.hpp"
#include "pl/json/path.hpp"
#include "pl/json/record.hpp"
#include "pl/runner/cancel.hpp"

namespace pl::http {
class Client;
}
namespace pl::store {
class Store;
}

namespace pl::ai::local {

namespace fs = std::filesystem;

// One model of the catalogue.
struct ModelEntry {
  std::string_view id;
  std::string_view name;
  std::string_view licence;
  std::string_view url;  // https, one fixed revision of the file
  std::string_view file;
  std::string_view sha256;  // 64 hexadecimal digits
  uint64_t size = 0;
};

// The catalogue's one entry (its values live in catalogue.cpp).
const ModelEntry& entry();
// Tests only: `entry()` answers this one instead (its texts must outlive
// every use); none puts the catalogue's back.
void set_entry_for_tests(std::optional<ModelEntry> replacement);

// A digest of only zeros stands for one not pinned yet: a download could
// never be checked, so none starts.
bool pinned(std::string_view sha256);
inline constexpr std::string_view kNotPinned =
    "The built-in model's checksum is not pinned in this build, so it cannot be downloaded safely.";

// What one download needs.
struct Download {
  std::string url;
  std::string file;
  std::string sha256;
  uint64_t size = 0;
  static Download from(const ModelEntry& entry);
};

// One report of a running download.
struct Progress {
  uint64_t done = 0;
  uint64_t total = 0;
  bool verifying = false;
  bool operator==(const Progress&) const = default;
};

// The running downloads of this process by model id; one mutex guards it.
class Downloads {
 public:
  // The new download's token, or "The model is already downloading.".
  Checked<runner::CancelToken> begin(std::string_view id, uint64_t total);
  void update(std::string_view id, const Progress& progress);
  std::optional<Progress> progress(std::string_view id) const;
  bool cancel(std::string_view id);
  void end(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<Progress, runner::CancelToken>, std::less<>> entries_;
};

// The table of this process, made on first use.
Downloads& downloads();

enum class LocalState : uint8_t { not_downloaded, downloading, verifying, ready };

// The built-in model as the settings screen shows it.
struct LocalStatus {
  std::string id;
  std::string name;
  std::string licence;
  uint64_t size = 0;
  fs::path path;
  LocalState state = LocalState::not_downloaded;
  uint64_t done = 0;
  uint32_t percent = 0;  // 0 to 100
  bool helper = false;
  std::string detail;
  bool operator==(const LocalStatus&) const = default;
};

// Bytes in gigabytes of 10^9 with one decimal: "2.7 GB".
std::string gigabytes(uint64_t bytes);

// The folder "models" under a store root.
fs::path models_dir(const fs::path& root);
// `local_dir` when set, else the models folder of the default store root.
fs::path dir_for(const AiSettings& settings);
// The partial file of a model file: ".part" appended to its name.
fs::path part_of(const fs::path& model_file);
// `pl-llm`: only `local_helper` when it is set; else beside the running
// program, then (builds made with -DPL_LLM_DEV_FALLBACK=ON only) in the
// build's output folder.
std::optional<fs::path> helper_path(const AiSettings& settings);
// That output folder when this build looks there; nothing otherwise.
std::optional<fs::path> dev_helper_dir();

LocalStatus status_of(const ModelEntry& entry, const fs::path& folder, std::optional<Progress> progress,
                      bool helper_found);
// The provider list's line for the built-in model.
ProviderStatus provider_status(const AiSettings& settings, std::optional<Progress> progress);

// Free bytes on the disk that holds the folder (or its nearest existing parent).
std::optional<uint64_t> free_space(const fs::path& folder);
// Fails when the free space is known and below needed + 500 MiB.
Status check_space(const fs::path& folder, uint64_t needed, std::optional<uint64_t> free);

inline constexpr std::chrono::seconds kConnectLimit{20};
inline constexpr std::chrono::seconds kIdleLimit{60};
// The client of model downloads: user agent "Portlark", 20 s to connect, 60 s
// without data, no limit on the whole transfer. "HTTP client: {}".
Result<http::Client> client();
// "Download stopped. Click Download to continue where it stopped."
Error stopped();
// The file's SHA-256 in lowercase hexadecimal, read in 1 MiB pieces.
Result<std::string> sha256_of(const fs::path& path);

using Report = std::function<void(const Progress&)>;
// Downloads (or resumes) the model into the folder and checks its digest; the
// path of the model file. Another process downloading the same file is refused.
Result<fs::path> download(const fs::path& folder, const Download& download, const runner::CancelToken& cancel,
                          const Report& report);
// Removes the model file and its partial file; yes when one was there.
Result<bool> delete_(const fs::path& folder, std::string_view file);

// The settings screen's download of the catalogue's model into the folder of
// the stored settings: registered in `downloads()` for its whole run (a
// second one is refused), each progress stored in the table before `report`
// hears of it. Once the model is there, the built-in model becomes the
// provider while none was chosen. The settings as they are afterwards.
Result<AiSettings> download_model(const store::Store& store, const Report& report);
// The model's files removed, refused while it downloads.
Status delete_model(const AiSettings& settings);
inline constexpr std::string_view kStillDownloading = "The model is downloading. Stop the download first.";

// The built-in model as the settings screen shows it.
struct ModelView {
  LocalStatus status;
  bool suggest = false;  // ready, the helper found, and no provider answers yet
  ProviderKind provider = ProviderKind::off;
  bool operator==(const ModelView&) const = default;
};
// Under these settings; a model path that is not valid UTF-8 is refused.
Result<ModelView> view(const AiSettings& settings);
// One report as the window receives it: percent is done (at most total) times
// 100 / total, rounded down.
uint32_t percent_of(uint64_t done, uint64_t total);

inline constexpr std::chrono::seconds kCompleteLimit{180};
// One answer of `pl-llm` (standard output, untrimmed). Cancelling stops the
// helper's process group.
Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt,
                             const runner::CancelToken& cancel = {},
                             std::chrono::milliseconds limit = kCompleteLimit);
// The request file's text for the helper.
std::string request_json(const fs::path& model_file, std::string_view system, std::string_view prompt);

// The file names data removal takes out of the models folder: each entry's
// file and its partial file.
std::vector<std::string> data_files();

}  // namespace pl::ai::local

template <>
struct pl::json::Enum<pl::ai::local::LocalState> {
  static constexpr std::string_view names[] = {"not_downloaded", "downloading", "verifying", "ready"};
};

template <>
struct pl::json::Record<pl::ai::local::Progress> {
  using T = pl::ai::local::Progress;
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields =
      std::make_tuple(Field<&T::done>{"done", Need::Required}, Field<&T::total>{"total", Need::Required},
                      Field<&T::verifying>{"verifying", Need::Required});
};

template <>
struct pl::json::Record<pl::ai::local::LocalStatus> {
  using T = pl::ai::local::LocalStatus;
  static constexpr std::string_view name = "LocalStatus";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::licence>{"licence", Need::Required}, Field<&T::size>{"size", Need::Required},
      Field<&T::path>{"path", Need::Required}, Field<&T::state>{"state", Need::Required},
      Field<&T::done>{"done", Need::Required}, Field<&T::percent>{"percent", Need::Required},
      Field<&T::helper>{"helper", Need::Required}, Field<&T::detail>{"detail", Need::Required});
};

template <>
struct pl::json::Record<pl::ai::local::ModelView> {
  using T = pl::ai::local::ModelView;
  static constexpr std::string_view name = "LocalModelView";
  static constexpr auto fields =
      std::make_tuple(Field<&T::status>{"status", Need::Required}, Field<&T::suggest>{"suggest", Need::Required},
                      Field<&T::provider>{"provider", Need::Required});
};
