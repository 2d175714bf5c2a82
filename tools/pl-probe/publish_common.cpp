// pl-probe publish exec | timeout-minutes | find-url | poll-delay | http-check,
// and pl-probe expiry VERB: the destinations' shared helpers and the credential
// lifetime table.
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "pl/base/text.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace common = pl::publish::common;
namespace expiry = pl::publish::expiry;
namespace jobs = pl::jobs;
namespace json = pl::json;

// publish exec [--ok] [--limit-ms N] [--env NAME=VALUE]... [--mask TEXT]... [--cwd DIR] -- PROGRAM [ARGS...]
int exec_verb(probe::Args a) {
  bool ok = false;
  std::optional<std::chrono::milliseconds> limit;
  common::Env env;
  std::vector<std::string> masks;
  std::filesystem::path base = std::filesystem::current_path();
  size_t i = 0;
  for (; i < a.size() && a[i] != "--"; ++i) {
    const std::string& o = a[i];
    if (o == "--ok") {
      ok = true;
      continue;
    }
    if (i + 1 >= a.size()) return probe::usage("publish");
    const std::string& v = a[++i];
    if (o == "--limit-ms") {
      auto n = pl::text::read_u64(v);
      if (!n) return probe::usage("publish");
      limit = std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(*n, INT64_MAX)));
    } else if (o == "--env") {
      auto eq = v.find('=');
      if (eq == std::string::npos) return probe::usage("publish");
      env.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (o == "--mask") {
      masks.push_back(v);
    } else if (o == "--cwd") {
      base = v;
    } else {
      return probe::usage("publish");
    }
  }
  if (i + 1 >= a.size()) return probe::usage("publish");
  auto spec = common::cmd(a[i + 1], std::vector<std::string>(a.begin() + i + 2, a.end()), "");

  auto m = jobs::JobManager::open(jobs::jobs_dir(pl::store::default_root()));
  if (!m) return probe::fail(m.error());
  auto result = std::make_shared<std::optional<pl::Result<common::Output>>>();
  auto work = [=](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
    std::optional<common::CommandTimeout> scope;
    if (limit) scope.emplace(limit);
    *result = ok ? common::exec_ok(ctx, spec, base, env, masks) : common::exec(ctx, spec, base, env, masks);
    if (!**result) return std::unexpected((**result).error());
    return jobs::JobOutput{};
  };
  auto rec = (*m)->spawn(std::nullopt, jobs::JobKind::other, "exec", false, work);
  if (!rec) return probe::fail(rec.error());
  (*m)->wait(rec->id);
  std::string out;
  for (const auto& l : (*m)->log(rec->id, jobs::kNoLimit))
    out += fmt::format("{} {}\n", pl::runner::stream_name(l.stream), l.text);
  probe::print(out);
  if (!*result || !**result) {
    std::fflush(stdout);
    return *result ? probe::fail((**result).error()) : probe::fail("the job ended without running the program");
  }
  if (!ok) {
    const auto& code = (**result)->code;
    probe::println(code ? fmt::format("code {}", *code) : std::string("code none"));
  }
  return 0;
}

pl::model::DestinationConfig config_with(std::string kind, std::string_view key, const std::string* value) {
  pl::model::DestinationConfig c;
  c.kind = std::move(kind);
  if (value) c.settings[std::string(key)] = *value;
  return c;
}

// publish http-check URL WHAT [--mask TEXT]...
int http_check(probe::Args a) {
  auto pos = probe::positional(a, {"--mask"});
  if (pos.size() != 2) return probe::usage("publish");
  pl::runner::Redactor masker(probe::options(a, "--mask"));
  auto client = common::http();
  if (!client) return probe::fail(client.error());
  pl::http::Request req{.url = pos[0]};
  auto answer = client->send(req);
  if (!answer) return probe::fail(common::http_err(pos[1], req, answer.error(), masker));
  auto checked = common::check_status(std::move(*answer), pos[1], masker);
  if (!checked) return probe::fail(checked.error());
  return probe::println(fmt::format("ok {}", checked->status));
}

int publish_run(std::string_view verb, probe::Args a) {
  if (verb == "exec") return exec_verb(a);
  if (verb == "http-check") return http_check(a);
  if (verb == "timeout-minutes" && (a.size() == 1 || a.size() == 2))
    return probe::println(
        fmt::format("{}", common::timeout_minutes(config_with(a[0], "timeout_minutes", a.size() == 2 ? &a[1] : nullptr))));
  if (verb == "find-url" && (a.size() == 1 || a.size() == 2)) {
    auto url = common::find_url(a[0], a.size() == 2 ? std::string_view(a[1]) : std::string_view());
    return url ? probe::println(*url) : 0;
  }
  if (verb == "poll-delay" && (a.size() == 1 || a.size() == 2)) {
    auto def = pl::text::read_u64(a.back());
    if (!def) return probe::usage("publish");
    auto c = config_with("test-kind", "poll_seconds", a.size() == 2 ? &a[0] : nullptr);
    return probe::println(fmt::format("{}", common::poll_delay(c, *def).count()));
  }
  return probe::usage("publish");
}

PL_PROBE_VERBS("publish", "exec timeout-minutes find-url poll-delay http-check", publish_run,
               "exec [--ok] [--limit-ms N] [--env NAME=VALUE]... [--mask TEXT]... [--cwd DIR] -- PROGRAM [ARGS...] | "
               "timeout-minutes KIND [VALUE] | find-url TEXT [PART] | poll-delay [VALUE] DEFAULT | "
               "http-check URL WHAT [--mask TEXT]...");

int expiry_run(std::string_view verb, probe::Args a) {
  if (verb == "life" && a.size() == 1) {
    auto row = expiry::life(a[0]);
    if (!row) return probe::println("none");
    auto v = json::Value::object({
        {"account", json::Value(row->account)},
        {"service", json::Value(row->service)},
        {"days", row->days ? json::Value(*row->days) : json::Value()},
        {"page", row->page ? json::Value(*row->page) : json::Value()},
    });
    return probe::println(json::to_compact(v));
  }
  if (verb == "expired-line" && a.size() == 1) return probe::println(expiry::expired_line(a[0]));
  if (verb == "key-of" && a.size() == 1) {
    auto k = expiry::key_of_program(a[0]);
    return k ? probe::println(*k) : 0;
  }
  if (verb == "refusal" && a.size() == 1) return probe::println(expiry::is_auth_refusal(a[0]) ? "true" : "false");
  if (verb == "explain" && a.size() == 2) {
    auto s = expiry::explain_failure(a[0], a[1]);
    return s ? probe::println(*s) : 0;
  }
  if (verb == "age-line" && a.size() == 3) {
    auto saved = pl::text::read_u64(a[1]), now = pl::text::read_u64(a[2]);
    if (!saved || !now || *saved > INT64_MAX || *now > INT64_MAX) return probe::usage("expiry");
    return probe::println(
        expiry::age_line(a[0], static_cast<int64_t>(*saved), static_cast<int64_t>(*now)));
  }
  return probe::usage("expiry");
}

PL_PROBE_AREA("expiry", expiry_run,
              "expiry life ACCOUNT | expired-line ACCOUNT | key-of PROGRAM | refusal TEXT | explain PROGRAM TEXT | "
              "age-line ACCOUNT SAVED NOW");

}  // namespace
