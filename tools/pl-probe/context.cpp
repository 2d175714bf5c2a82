// pl-probe context VERB ...: the opened context of the store at PORTLARK_HOME
// (or the default root), opened as the command line opens it: secrets in
// memory, offline and without trimming when PORTLARK_SECRETS is "memory".
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pl/library/context.hpp"
#include "pl/base/dates.hpp"
#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/runner/run.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace jobs = pl::jobs;

using probe::open_context;

std::optional<uint64_t> count(const std::string& s) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoull(s.c_str(), nullptr, 10);
}

int print_removed(const pl::Result<pl::cleanup::Removed>& removed) {
  if (!removed) return probe::fail(removed.error());
  return probe::println(pl::json::to_compact(*removed));
}

// stop-all [--grace-ms N] [--ready TEXT] -- PROGRAM [ARGS...]: one job runs the
// program through the runner; once it is running (and, with --ready, once its
// output holds TEXT) every job of this process is stopped. Prints the
// program's process group, whether a process of it still runs (ended ones
// that wait to be reaped do not count), the job's final state and how long
// the stop took.
int stop_all(probe::Args a) {
  auto dash = std::find(a.begin(), a.end(), "--");
  if (dash == a.end() || dash + 1 == a.end()) return probe::usage("context");
  probe::Args opts(a.begin(), dash);
  if (!probe::positional(opts, {"--grace-ms", "--ready"}).empty()) return probe::usage("context");
  auto grace_text = probe::option(opts, "--grace-ms");
  auto grace = grace_text ? count(*grace_text) : std::optional<uint64_t>(5000);
  if (!grace) return probe::usage("context");
  auto ready = probe::option(opts, "--ready");
  pl::model::CommandSpec cmd;
  cmd.program = *(dash + 1);
  cmd.args.assign(dash + 2, a.end());

  auto ctx = open_context();
  if (!ctx) return probe::fail(ctx.error());
  const auto before = pl::runner::running_groups();
  auto rec = ctx->jobs->spawn(std::nullopt, jobs::JobKind::other, "stop-all demo", false,
                              [cmd](jobs::JobCtx job) -> pl::Result<jobs::JobOutput> {
                                pl::runner::RunOptions run;
                                run.cancel = job.token();
                                auto outcome = PL_TRY(pl::runner::run(cmd, pl::store::home_dir(), run, job.sink()));
                                if (!outcome.ok()) return std::unexpected(pl::msg("the program did not succeed"));
                                return jobs::JobOutput{};
                              });
  if (!rec) return probe::fail(rec.error());

  // The program's group, then its readiness; ten seconds at most each.
  const auto limit = pl::clock::steady_now() + std::chrono::seconds(10);
  std::optional<pl::runner::GroupId> group;
  while (!group && pl::clock::steady_now() < limit) {
    for (auto g : pl::runner::running_groups())
      if (!before.contains(g)) group = g;
    if (!group) pl::clock::sleep_for(std::chrono::milliseconds(10));
  }
  if (!group) return probe::fail("the program did not start");
  auto has_ready = [&] {
    // The program's own output: the runner's "$ ..." line names the text too.
    for (const auto& l : ctx->jobs->log(rec->id, jobs::kNoLimit))
      if (l.stream != pl::runner::Stream::info && l.text.find(*ready) != std::string::npos) return true;
    return false;
  };
  while (ready && !has_ready() && pl::clock::steady_now() < limit) pl::clock::sleep_for(std::chrono::milliseconds(10));
  if (ready && !has_ready()) {
    ctx->jobs->stop_all();
    return probe::fail(fmt::format("the program did not write {}", *ready));
  }

  const auto start = pl::clock::steady_now();
  ctx->jobs->stop_all(std::chrono::milliseconds(*grace));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(pl::clock::steady_now() - start);
  // A killed process takes a moment to go.
  const auto gone_by = pl::clock::steady_now() + std::chrono::seconds(1);
  while (pl::runner::group_running(*group) && pl::clock::steady_now() < gone_by)
    pl::clock::sleep_for(std::chrono::milliseconds(10));
  const bool alive = pl::runner::group_running(*group);
  auto end = ctx->jobs->wait(rec->id, pl::clock::steady_now() + std::chrono::seconds(2));
  auto v = pl::json::Value::object({{"group", *group},
                                    {"group_running", alive},
                                    {"state", end ? pl::json::Value(jobs::state_word(end->state)) : nullptr},
                                    {"stop_ms", static_cast<uint64_t>(took.count())}});
  return probe::println(pl::json::to_compact(v));
}

// context open | remove-product ID | sample-copy ID | tidy [--grace-s N] |
// prune-activity | forget-notified ID... | stop-all ...
int context_area(std::string_view verb, probe::Args a) {
  if (verb == "stop-all") return stop_all(a);
  auto ctx = open_context();
  if (!ctx) return probe::fail(ctx.error());
  if (verb == "open" && a.empty()) {
    auto v = pl::json::Value::object({{"root", ctx->root().native()}, {"online", ctx->online}});
    return probe::println(pl::json::to_compact(v));
  }
  if (verb == "remove-product" && a.size() == 1) return print_removed(ctx->remove_product(a[0]));
  if (verb == "sample-copy" && a.size() == 1) {
    auto copy = ctx->sample_copy_to_remove(a[0]);
    if (!copy) return probe::fail(copy.error());
    return probe::println(*copy ? (*copy)->native() : "none");
  }
  if (verb == "tidy") {
    if (!probe::positional(a, {"--grace-s"}).empty()) return probe::usage("context");
    auto grace_text = probe::option(a, "--grace-s");
    auto grace = grace_text ? count(*grace_text) : std::optional<uint64_t>(pl::cleanup::kTidyGrace.count());
    if (!grace) return probe::usage("context");
    return print_removed(ctx->prune_orphans_older_than(std::chrono::seconds(*grace)));
  }
  if (verb == "prune-activity" && a.empty()) {
    auto n = ctx->prune_activity();
    if (!n) return probe::fail(n.error());
    return probe::println(std::to_string(*n));
  }
  if (verb == "forget-notified" && !a.empty()) {
    if (auto r = ctx->forget_notified(std::vector<std::string>(a.begin(), a.end())); !r) return probe::fail(r.error());
    return 0;
  }
  return probe::usage("context");
}

PL_PROBE_AREA("context", context_area,
              "context open | remove-product ID | sample-copy ID | tidy [--grace-s SECONDS] | prune-activity\n"
              "  | forget-notified ID... | stop-all [--grace-ms N] [--ready TEXT] -- PROGRAM [ARGS...]");

}  // namespace
