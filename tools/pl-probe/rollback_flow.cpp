// pl-probe rollback VERB ...: filing rollback requests and running approved
// ones on the store at PORTLARK_HOME, and the small rules of the rollback job.
#include <fmt/format.h>


#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "in_job.hpp"
#include "probe.hpp"
#include "requester.hpp"

namespace {

namespace json = pl::json;
namespace rollback = pl::flow::rollback;

// Every line the job logged, then its state, its summary or error, and its
// data. With --yes the request is approved here first, as the person would:
// with secrets in memory a yes holds only in the process that gave it.
int run_approved(probe::Args a, const std::string& id) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  if (probe::flag(a, "--yes"))
    if (auto decided = ctx->approvals.decide(id, true); !decided) return probe::fail(decided.error());
  auto started = rollback::run_approved_rollback(*ctx, id);
  if (!started) return probe::fail(started.error());
  if (auto done = probe::print_ended(*ctx, started->id); !done) return probe::fail(done.error());
  return 0;
}

int file(probe::Args a, const std::vector<std::string>& p, bool only_request) {
  auto by = probe::requester(a);
  if (!by) return probe::fail(by.error());
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (only_request) {
    auto filed = rollback::request_rollback(*ctx, p[0], p[1], *by);
    return filed ? probe::println(filed->id) : probe::fail(filed.error());
  }
  auto filed = rollback::file_rollback(*ctx, p[0], p[1], *by);
  if (!filed) return probe::fail(filed.error());
  return probe::println(fmt::format("{} {}", filed->first.id, filed->second));
}

}  // namespace

int probe::area::rollback(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--by", "--secret"});
  if (verb == "current" && p.size() == 1) {
    auto list = json::from_text<std::vector<pl::release::Release>>(p[0]);
    if (!list) return probe::fail(list.error());
    auto current = rollback::current_release(*list);
    return probe::println(current ? current->version : "none");
  }
  if ((verb == "file" || verb == "request") && p.size() == 2) return file(a, p, verb == "request");
  if (verb == "run-approved" && p.size() == 1) return run_approved(a, p[0]);
  if (verb == "tool-of" && p.size() == 1) return probe::println(rollback::tool_of(p[0]).value_or("none"));
  if (verb == "stopped-at" && p.size() == 3) {
    auto done = json::from_text<std::vector<std::string>>(p[2]);
    if (!done) return probe::fail(done.error());
    return probe::println(rollback::stopped_at(p[0], p[1], *done));
  }
  return probe::usage("rollback");
}
