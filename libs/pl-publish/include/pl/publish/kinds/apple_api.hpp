#pragma once
// The App Store Connect client of the Apple destinations: a build uploaded
// through the build-upload resources (no Apple program needed), the waits
// until Apple has taken and processed it, TestFlight groups and What to Test.
// Every request runs on the job's thread and every wait ends when the job is
// stopped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/value.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/redact.hpp"

namespace pl::publish {
struct PublishInput;
}

namespace pl::publish::apple {

// One TestFlight beta group as App Store Connect lists it.
struct Group {
  std::string id;
  std::string name;
  bool all_builds = false;
  friend bool operator==(const Group&, const Group&) = default;
};

// How far waiting for the processed build got.
struct Landing {
  struct Ready {
    std::string id;
  };
  struct NotYet {
    std::string note;
    std::optional<std::string> id;
  };
  std::variant<Ready, NotYet> v;
};

using Query = std::vector<std::pair<std::string, std::string>>;

class Asc {
 public:
  static constexpr unsigned upload_checks = 60;
  static constexpr unsigned build_checks = 120;
  static constexpr int part_tries = 3;

  // `api_base` as the destination's test setting gave it, else the public API.
  static Result<Asc> create(std::optional<std::string> api_base, std::string key_id, std::string issuer,
                            std::string key_p8, const jobs::JobCtx& job, std::chrono::nanoseconds poll);

  const std::string& base() const { return base_; }
  const runner::Redactor& redactor() const { return redactor_; }

  // A fresh signed token for every request.
  Result<std::string> token() const;
  // One API request; an empty answer is JSON null.
  Result<json::Value> call(http::Method method, std::string_view path, const Query& query,
                           const std::optional<json::Value>& body, std::string_view what);

  // One group per name, in the names' order; a name without a group stops the publish.
  Result<std::vector<Group>> find_groups(std::string_view app_id, const std::vector<std::string>& names);
  Result<std::string> create_upload(const PublishInput& input, std::string_view app_id, std::string_view version,
                                    std::string_view build, std::string_view platform);
  // The upload file's id and where its parts go.
  Result<std::pair<std::string, json::Array>> create_file(std::string_view upload_id, std::string_view file_name,
                                                           uint64_t size, std::string_view uti);
  Status send_parts(const std::filesystem::path& file, const json::Array& operations);
  Status commit(std::string_view file_id, std::string_view sha256);
  // The build id once Apple has taken the file; none when the wait ran out.
  Result<std::optional<std::string>> wait_upload(std::string_view upload_id);
  Result<json::Value> find_build(std::string_view app_id, std::string_view version, std::string_view build,
                                 std::string_view platform);
  Result<Landing> land(std::string_view app_id, std::string_view version, std::string_view build,
                       std::string_view platform);
  Status add_to_groups(std::string_view build_id, const std::vector<Group>& groups);
  Status set_whats_new(std::string_view build_id, std::string_view text);

 private:
  Asc(std::string base, std::string key_id, std::string issuer, std::string key_p8, const jobs::JobCtx& job,
      std::chrono::nanoseconds poll, http::Client client);
  // Waits `poll_`; "stopped" when the job is stopped meanwhile.
  Status pause() const;

  std::string base_;
  std::string key_id_;
  std::string issuer_;
  std::string key_p8_;
  runner::Redactor redactor_;
  std::chrono::nanoseconds poll_;
  http::Client client_;
  jobs::JobCtx job_;
};

// The API base: the given address (or the public API), every trailing "/" removed.
std::string base_address(const std::optional<std::string>& api_base);
// `length` bytes of the file from `offset`, read in place; the file must hold them all.
Result<std::string> read_part(const std::filesystem::path& file, uint64_t length, uint64_t offset);
// "IOS", "MAC_OS", "TV_OS" or "VISION_OS".
Result<std::string> asc_platform(std::string_view word);
// The text at /data/id.
std::optional<std::string> data_id(const json::Value& answer);

inline constexpr size_t kWhatsNewLimit = 4000;
struct WhatsNew {
  std::string text;
  bool cut = false;
};
// None for blank notes; longer notes cut to their first 4000 characters.
std::optional<WhatsNew> whats_new(std::string_view notes);

}  // namespace pl::publish::apple
