// pl-probe joblog ... and pl-probe jobs ...: job logs, and the job records in
// the jobs folder of the store at PORTLARK_HOME (or the default root).
#include <cstdlib>

#include <fmt/format.h>

#include "pl/jobs/ctx.hpp"
#include "pl/jobs/folder.hpp"
#include "pl/jobs/log.hpp"
#include "pl/json.hpp"
#include "pl/store.hpp"
#include "probe.hpp"

namespace {

namespace jobs = pl::jobs;
using pl::runner::Stream;

std::optional<uint64_t> count(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoull(s.c_str(), nullptr, 10);
}

std::optional<Stream> stream(std::string_view s) {
  if (s == "out" || s == "stdout") return Stream::out;
  if (s == "err" || s == "stderr") return Stream::err;
  if (s == "inf" || s == "info") return Stream::info;
  return std::nullopt;
}

// joblog write FILE STREAM TEXT [--cap BYTES] | joblog read FILE N
int joblog(std::string_view verb, probe::Args a) {
  if (verb == "write") {
    auto pos = probe::positional(a, {"--cap"});
    auto cap_text = probe::option(a, "--cap");
    auto cap = cap_text ? count(*cap_text) : std::optional<uint64_t>(jobs::kLogCap);
    auto s = pos.size() == 3 ? stream(pos[1]) : std::nullopt;
    if (!s || !cap) return probe::usage("joblog");
    auto sink = jobs::LogSink::open(pos[0], *cap);
    if (!sink) return probe::fail(sink.error());
    jobs::JobCtx ctx("probe", pl::runner::CancelToken(), *sink, nullptr);
    ctx.line(pl::runner::LogLine{*s, pos[2]});
    return 0;
  }
  if (verb == "read" && a.size() == 2) {
    auto n = count(a[1]);
    if (!n) return probe::usage("joblog");
    std::string out;
    for (const auto& l : jobs::read_log(a[0], *n)) out += fmt::format("{} {}\n", pl::runner::stream_name(l.stream), l.text);
    return probe::print(out);
  }
  return probe::usage("joblog");
}

jobs::JobsFolder folder() { return jobs::JobsFolder(jobs::jobs_dir(pl::store::default_root())); }

// A job id in the jobs folder, a record file, or the record's JSON text.
pl::Result<jobs::JobRecord> record_from(const std::string& ref) {
  if (ref.starts_with("{")) return pl::json::from_text<jobs::JobRecord>(ref);
  if (jobs::is_job_id(ref)) {
    if (auto r = folder().get(ref)) return *r;
    return std::unexpected(pl::not_found("job " + ref));
  }
  auto r = PL_TRY(pl::store::read_json<jobs::JobRecord>(ref));
  if (!r) return std::unexpected(pl::not_found(ref));
  return *r;
}

// jobs list [--product ID] [--limit N] | get ID | paths ID | owner-alive REF | sweep
int jobs_area(std::string_view verb, probe::Args a) {
  auto f = folder();
  if (verb == "list") {
    if (!probe::positional(a, {"--product", "--limit"}).empty()) return probe::usage("jobs");
    auto product = probe::option(a, "--product");
    auto limit_text = probe::option(a, "--limit");
    auto limit = limit_text ? count(*limit_text) : std::optional<uint64_t>(jobs::kNoLimit);
    if (!limit) return probe::usage("jobs");
    auto records = f.list(product ? std::optional<std::string_view>(*product) : std::nullopt,
                          static_cast<size_t>(*limit));
    return probe::println(pl::json::to_pretty(records));
  }
  if (verb == "get" && a.size() == 1) {
    auto r = f.get(a[0]);
    if (!r) return probe::fail(pl::not_found("job " + a[0]));
    return probe::println(pl::json::to_pretty(*r));
  }
  if (verb == "paths" && a.size() == 1) {
    auto record = f.record_path(a[0]);
    if (!record) return probe::fail(fmt::format("{} is not a job id.", a[0]));
    return probe::println(fmt::format("{}\n{}\n{}", record->native(), f.log_path(a[0])->native(),
                                      f.cancel_marker(a[0])->native()));
  }
  if (verb == "owner-alive" && a.size() == 1) {
    auto r = record_from(a[0]);
    if (!r) return probe::fail(r.error());
    return probe::println(jobs::owner_alive(*r) ? "true" : "false");
  }
  if (verb == "sweep" && a.empty()) {
    f.sweep_cancel_markers();
    return 0;
  }
  return probe::usage("jobs");
}

PL_PROBE_AREA("joblog", joblog, "joblog write FILE STREAM TEXT [--cap BYTES] | read FILE N");
PL_PROBE_AREA("jobs", jobs_area,
              "jobs list [--product ID] [--limit N] | get ID | paths ID | owner-alive ID|FILE|JSON | sweep");

}  // namespace
