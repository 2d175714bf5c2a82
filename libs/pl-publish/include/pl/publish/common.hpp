#pragma once
// What every destination uses to read its settings, run its programs under
// the publish's time limit with secrets masked, word a failed run, and talk
// to a web service.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/redact.hpp"

namespace pl::jobs {
class JobCtx;
}

namespace pl::publish::common {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// The trimmed value of a setting; nothing when missing or blank.
std::optional<std::string> opt(const model::DestinationConfig& config, std::string_view key);
Result<std::string> req(const model::DestinationConfig& config, std::string_view key, std::string_view label);
// The program for a tool: "tool_path.{tool}" when set, else the tool's name.
std::string tool(const model::DestinationConfig& config, std::string_view name);
model::CommandSpec cmd(std::string program, std::vector<std::string> args, std::string_view cwd);
// The setting "timeout_minutes", or the kind's default when unreadable or zero.
uint64_t timeout_minutes(const model::DestinationConfig& config);
// timeout_minutes as the limit a publish runs its programs under; a huge
// setting saturates to "no practical limit" instead of wrapping around.
std::chrono::milliseconds command_limit(const model::DestinationConfig& config);

// The total limit of every program `exec` starts on this thread while the
// scope lives; a thread is one task here, so other jobs never see it.
class CommandTimeout {
 public:
  explicit CommandTimeout(std::optional<std::chrono::milliseconds> limit);
  ~CommandTimeout();
  CommandTimeout(const CommandTimeout&) = delete;
  CommandTimeout& operator=(const CommandTimeout&) = delete;
  // The limit of the innermost scope on this thread: for a helper thread
  // that runs programs on behalf of the scope's work.
  static std::optional<std::chrono::milliseconds> current();

 private:
  std::optional<std::chrono::milliseconds> saved_;
};
// The limit as the stop sentence words it: "59 seconds", "1 minute".
std::string limit_words(std::chrono::milliseconds limit);

struct Output {
  std::string out;  // standard output, one line feed after each line
  std::string err;  // standard error, likewise
  runner::Redactor redactor;
  std::optional<int32_t> code;  // absent after a signal
};

Result<Output> exec(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                    std::vector<std::string> secrets);
Result<Output> exec_ok(const jobs::JobCtx& job, const model::CommandSpec& command, const fs::path& base, Env env,
                       std::vector<std::string> secrets);
std::optional<Error> exec_fail(const model::CommandSpec& command, const Output& output);
// The first "https://" address in the text that contains `part`.
std::optional<std::string> find_url(std::string_view text, std::string_view part);

// The client every destination and credential check sends through.
Result<pl::http::Client> http();
inline constexpr std::chrono::seconds kHttpTotal{600};
Error http_err(std::string_view what, const pl::http::Request& request, const pl::http::Failure& failure,
               const runner::Redactor& masker);
Result<pl::http::Answer> check_status(pl::http::Answer answer, std::string_view what, const runner::Redactor& masker);
// "404 Not Found"; the number alone without a standard phrase.
std::string status_text(uint16_t status);
std::chrono::seconds poll_delay(const model::DestinationConfig& config, uint64_t default_seconds);

}  // namespace pl::publish::common
