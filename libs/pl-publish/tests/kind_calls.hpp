#pragma once
// A destination kind's operations called in the test's own process, each
// answered as a front end shows it: status 0 and the answer on `out`, or
// status 1 and the error's display text (with a line feed) on `err`.
// `execute` runs in a test job, so `out` first holds every line the job
// logged as "{stream} {text}", then the result as compact JSON. The calls see
// the environment `env` (testkit::ScopedEnv: the fakes' HOME and PATH, the
// store of PORTLARK_HOME) and secrets kept in memory, filled from `given`.
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/store/secrets.hpp"
#include "testkit/job.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/testkit.hpp"

namespace kind_calls {

// (account, value) pairs stored before the call; a blank value goes to the
// store as it is, so readers that count it as missing can be tried.
using Given = std::vector<std::pair<std::string, std::string>>;

inline testkit::RunResult answered(const pl::Result<std::string>& r, std::string out = {}) {
  testkit::RunResult ran;
  ran.status = r ? 0 : 1;
  ran.out = std::move(out);
  if (r)
    ran.out += *r + "\n";
  else
    ran.err = r.error().display() + "\n";
  return ran;
}

// The kind of in.config.kind, or the text a front end answers for an unknown one.
inline pl::Result<std::unique_ptr<pl::publish::Destination>> kind_of(std::string_view kind) {
  auto found = pl::publish::registry::destination(kind);
  if (!found) return std::unexpected(pl::msg("no destination kind \"" + std::string(kind) + "\""));
  return found;
}

// The memory store's fresh index folder goes with the object.
struct MemorySecrets {
  pl::secrets::Secrets secrets = pl::secrets::Secrets::memory();
  pl::Status fill(const Given& given) {
    for (const auto& [account, value] : given) {
      const bool blank = value.find_first_not_of(" \t\r\n") == std::string::npos;
      auto r = blank ? secrets.backend().set(account, value) : secrets.set(account, value);
      if (!r) return r;
    }
    return {};
  }
  ~MemorySecrets() {
    std::error_code ec;
    const auto dir = secrets.index_path().parent_path();
    if (dir.filename().string().starts_with("pl-secrets-")) std::filesystem::remove_all(dir, ec);
  }
};

// A kind's run with other waits than its own, in place of its execute.
using Run = std::function<pl::Result<pl::publish::PublishResult>(pl::secrets::Secrets&, pl::jobs::JobCtx&)>;

// The publish under the destination's limit, as the publish job runs it;
// `log`, when given, gets the job's log file (which holds lines the job's
// followers are not sent).
inline testkit::RunResult execute(const pl::publish::PublishInput& in, const Given& given = {},
                                  const testkit::Env& env = {}, const Run& run = {}, std::string* log = nullptr) {
  testkit::ScopedEnv scoped(env);
  auto kind = kind_of(in.config.kind);
  if (!kind) return answered(std::unexpected(kind.error()));
  MemorySecrets store;
  if (auto filled = store.fill(given); !filled) return answered(std::unexpected(filled.error()));
  testkit::TestJob job;
  pl::jobs::JobCtx ctx = job.ctx();
  pl::Result<pl::publish::PublishResult> result = [&] {
    pl::publish::common::CommandTimeout limit(pl::publish::common::command_limit(in.config));
    return run ? run(store.secrets, ctx) : (*kind)->execute(in, store.secrets, ctx);
  }();
  std::string lines = job.printed();
  if (log) *log = job.log_text();
  if (!result) return answered(std::unexpected(result.error()), std::move(lines));
  return answered(pl::json::to_compact(*result), std::move(lines));
}

inline testkit::RunResult plan(const pl::publish::PublishInput& in, const testkit::Env& env = {}) {
  testkit::ScopedEnv scoped(env);
  auto kind = kind_of(in.config.kind);
  if (!kind) return answered(std::unexpected(kind.error()));
  auto p = (*kind)->plan(in);
  return answered(p ? pl::Result<std::string>(pl::json::to_compact(*p)) : std::unexpected(p.error()));
}

// The input with the kind's pins, as filing keeps it.
inline pl::publish::PublishInput pin(pl::publish::PublishInput in, const testkit::Env& env = {}) {
  testkit::ScopedEnv scoped(env);
  if (auto kind = kind_of(in.config.kind)) (*kind)->pin(in);
  return in;
}

// The input with its site's files listed, as filing keeps it (no stored keys
// looked for); the listing's refusal as it is.
inline pl::Result<pl::publish::PublishInput> listed(pl::publish::PublishInput in, const testkit::Env& env = {}) {
  testkit::ScopedEnv scoped(env);
  auto kind = PL_TRY(kind_of(in.config.kind));
  PL_TRY(pl::publish::site_files::prepare(*kind, in, {}));
  return in;
}

// The check a request gets when it is filed.
inline testkit::RunResult check(const pl::publish::PublishInput& in, const testkit::Env& env = {}) {
  testkit::ScopedEnv scoped(env);
  auto kind = kind_of(in.config.kind);
  if (!kind) return answered(std::unexpected(kind.error()));
  auto checked = (*kind)->check_request(in.product, in.config, in.version);
  return checked ? testkit::RunResult{0, "", ""} : answered(std::unexpected(checked.error()));
}

inline std::string requirements(const pl::model::DestinationConfig& config) {
  auto kind = kind_of(config.kind);
  return kind ? pl::json::to_compact((*kind)->requirements(config)) : kind.error().display();
}

// The context of the store at `home`, secrets in memory.
inline pl::Context open(const std::filesystem::path& home) {
  auto ctx = pl::Context::open_for_tests(home);
  if (!ctx) ADD_FAILURE() << ctx.error().display();
  return std::move(ctx).value();
}

// The notes a request gets when it is filed, one a line.
inline std::string notes(const std::filesystem::path& home, const pl::publish::PublishInput& in,
                         pl::approvals::Requester by) {
  auto ctx = open(home);
  std::string out;
  if (auto kind = kind_of(in.config.kind))
    for (const auto& note : (*kind)->request_notes(ctx, in, by)) out += note + "\n";
  return out;
}

inline void after_success(const std::filesystem::path& home, const pl::publish::PublishInput& in) {
  auto ctx = open(home);
  if (auto kind = kind_of(in.config.kind)) (*kind)->after_success(ctx, in);
}

// A job started through a context, once it has ended: every line it logged as
// "{stream} {text}", then its error (as "error {text}") and its state word.
inline std::string ended(pl::Context& ctx, const pl::Result<pl::jobs::JobRecord>& started) {
  if (!started) return "not started: " + started.error().display() + "\n";
  auto done = ctx.jobs->wait(started->id);
  if (!done) return "the job's record cannot be read\n";
  std::string out;
  for (const auto& line : ctx.jobs->log(done->id, std::numeric_limits<size_t>::max()))
    out += std::string(pl::runner::stream_name(line.stream)) + " " + line.text + "\n";
  if (done->error) out += "error " + *done->error + "\n";
  return out + std::string(pl::jobs::state_word(done->state)) + "\n";
}

}  // namespace kind_calls
