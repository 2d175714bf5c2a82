// pl-probe jobs ...: jobs run, stopped and waited for from another process,
// on the jobs folder of the store at PORTLARK_HOME (or the default root).
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/folder.hpp"
#include "pl/jobs/log.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

namespace jobs = pl::jobs;

std::optional<uint64_t> count(const std::string& s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoull(s.c_str(), nullptr, 10);
}

std::optional<jobs::JobKind> kind(std::string_view word) {
  const auto& names = pl::json::Enum<jobs::JobKind>::names;
  for (size_t i = 0; i < std::size(names); ++i)
    if (names[i] == word) return static_cast<jobs::JobKind>(i);
  return std::nullopt;
}

// Blocks until the job's record is final; the receiver was taken before the
// job was started, so no state change is missed.
jobs::JobRecord wait_end(jobs::JobManager& m, jobs::Broadcast<jobs::JobEvent>::Receiver& rx, const std::string& id) {
  for (;;) {
    auto item = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
    if (item) {
      if (auto* e = std::get_if<std::shared_ptr<const jobs::JobEvent>>(&*item)) {
        auto* st = (*e)->as_state();
        if (st && st->job.id == id && jobs::is_final(st->job.state)) return st->job;
        if (!st) continue;
      }
    }
    if (auto r = m.get(id); r && jobs::is_final(r->state)) return *r;
  }
}

// Waits `seconds`, ending early (as stopped) when the job's stop comes.
jobs::Work hold_work(uint64_t seconds) {
  return [seconds](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
    ctx.info(fmt::format("Holding for {} s.", seconds));
    if (ctx.token().wait_until(pl::clock::steady_now() + std::chrono::seconds(seconds)))
      return std::unexpected(pl::msg("stopped"));
    return jobs::JobOutput{fmt::format("Held for {} s.", seconds), {}, nullptr};
  };
}

std::string log_text(const jobs::JobManager& m, const std::string& id) {
  std::string out;
  for (const auto& l : m.log(id, jobs::kNoLimit)) out += fmt::format("{} {}\n", jobs::log_tag(l.stream), l.text);
  return out;
}

pl::Result<std::shared_ptr<jobs::JobManager>> open_manager() {
  return jobs::JobManager::open(jobs::jobs_dir(pl::store::default_root()));
}

// jobs hold SECONDS [--product ID] [--kind KIND] [--title TITLE] [--slot]
int hold(probe::Args a) {
  auto pos = probe::positional(a, {"--product", "--kind", "--title"});
  auto seconds = pos.size() == 1 ? count(pos[0]) : std::nullopt;
  auto k = kind(probe::option(a, "--kind").value_or("other"));
  if (!seconds || !k) return probe::usage("jobs");
  auto m = open_manager();
  if (!m) return probe::fail(m.error());
  auto rx = (*m)->subscribe();
  auto rec = (*m)->spawn(probe::option(a, "--product"), *k, probe::option(a, "--title").value_or("hold"),
                         probe::flag(a, "--slot"), hold_work(*seconds));
  if (!rec) return probe::fail(rec.error());
  probe::println(rec->id);  // flushed: the caller reads the id while the job runs
  auto end = wait_end(**m, rx, rec->id);
  return probe::println(jobs::state_word(end.state));
}

// jobs run-demo ok [SUMMARY] | fail TEXT | throw TEXT [--initial JSON] [--data JSON] [--kind KIND] [--stop]:
// one job (of kind "other" unless --kind names one) to its end (--stop asks
// it to stop while it runs); its record, then its log.
int run_demo(probe::Args a) {
  auto pos = probe::positional(a, {"--initial", "--data", "--kind"});
  if (pos.empty() || pos.size() > 2) return probe::usage("jobs");
  std::string outcome = pos[0], text = pos.size() == 2 ? pos[1] : "";
  if (outcome != "ok" && outcome != "fail" && outcome != "throw") return probe::usage("jobs");
  pl::json::Value initial, data;
  for (auto [name, into] : {std::pair{"--initial", &initial}, std::pair{"--data", &data}}) {
    auto t = probe::option(a, name);
    if (!t) continue;
    auto v = pl::json::from_text<pl::json::Value>(*t);
    if (!v) return probe::fail(v.error());
    *into = std::move(*v);
  }
  jobs::JobKind kind = jobs::JobKind::other;
  if (auto k = probe::option(a, "--kind")) {
    auto read = pl::json::from_text<jobs::JobKind>(pl::json::to_compact(pl::json::Value(*k)));
    if (!read) return probe::fail(read.error());
    kind = *read;
  }
  bool stop = probe::flag(a, "--stop");
  auto m = open_manager();
  if (!m) return probe::fail(m.error());
  auto rx = (*m)->subscribe();
  jobs::Work work = [=](jobs::JobCtx ctx) -> pl::Result<jobs::JobOutput> {
    ctx.info("Working.");
    if (stop) ctx.token().cancel();
    if (outcome == "throw") throw std::runtime_error(text);
    if (outcome == "fail") {
      if (data.is_null()) return std::unexpected(pl::msg(text));
      return std::unexpected(pl::with_data(text, data));
    }
    return jobs::JobOutput{text.empty() ? std::nullopt : std::optional(text), {}, data};
  };
  auto rec = (*m)->spawn_with(std::nullopt, kind, "demo", false, initial, work);
  if (!rec) return probe::fail(rec.error());
  auto end = wait_end(**m, rx, rec->id);
  return probe::print(pl::json::to_compact(end) + "\n" + log_text(**m, end.id));
}

std::string ids_text(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += id + "\n";
  return out;
}

// jobs cancel ID | wait ID [--timeout SECONDS] | clear-finished | prune DAYS KEEP: the stop, wait and delete operations of a
// manager of this process, so the job usually runs in another one.
int manage(std::string_view verb, probe::Args a) {
  auto m = open_manager();
  if (!m) return probe::fail(m.error());
  if (verb == "cancel" && a.size() == 1) return probe::println(jobs::cancel_outcome_word((*m)->cancel_any(a[0])));
  if (verb == "wait") {
    auto pos = probe::positional(a, {"--timeout"});
    auto timeout_text = probe::option(a, "--timeout");
    auto timeout = timeout_text ? count(*timeout_text) : std::nullopt;
    if (pos.size() != 1 || (timeout_text && !timeout)) return probe::usage("jobs");
    std::optional<pl::clock::SteadyTime> deadline;
    if (timeout) deadline = pl::clock::steady_now() + pl::dates::saturating_seconds(*timeout);
    auto rec = (*m)->wait(pos[0], deadline);
    if (!rec) return probe::fail(fmt::format("job {} has not ended.", pos[0]));
    return probe::println(pl::json::to_compact(*rec));
  }
  pl::Result<std::vector<std::string>> removed = std::vector<std::string>{};
  if (verb == "clear-finished" && a.empty()) {
    removed = (*m)->clear_finished();
  } else if (verb == "prune" && a.size() == 2) {
    auto days = count(a[0]);
    auto keep = count(a[1]);
    if (!days || !keep) return probe::usage("jobs");
    removed = (*m)->prune_finished(*days, *keep);
  } else {
    return probe::usage("jobs");
  }
  if (!removed) return probe::fail(removed.error());
  return probe::print(ids_text(*removed));
}

}  // namespace

// jobs list [--product ID] [--limit N] | hold | run-demo | cancel | wait | clear-finished | prune
int probe::area::jobs(std::string_view verb, probe::Args a) {
  if (verb == "list") {
    if (!probe::positional(a, {"--product", "--limit"}).empty()) return probe::usage("jobs");
    auto product = probe::option(a, "--product");
    auto limit_text = probe::option(a, "--limit");
    auto limit = limit_text ? count(*limit_text) : std::optional<uint64_t>(jobs::kNoLimit);
    if (!limit) return probe::usage("jobs");
    // Opening the manager recovers the jobs of processes that are gone.
    auto m = open_manager();
    if (!m) return probe::fail(m.error());
    std::string out;
    for (const auto& r : (*m)->list(product ? std::optional<std::string_view>(*product) : std::nullopt,
                                    static_cast<size_t>(*limit)))
      out += pl::json::to_compact(r) + "\n";
    return probe::print(out);
  }
  if (verb == "hold") return hold(a);
  if (verb == "run-demo") return run_demo(a);
  for (std::string_view v : {"cancel", "wait", "clear-finished", "prune"})
    if (verb == v) return manage(verb, a);
  return probe::usage("jobs");
}
