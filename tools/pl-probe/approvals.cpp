// pl-probe approvals ...: the approval requests in the store at PORTLARK_HOME
// (or the default root), and own-command steps built from settings.
#include <map>

#include <fmt/format.h>

#include "pl/approvals/approvals.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"
#include "requester.hpp"
#include "pl/model/host.hpp"

namespace {

namespace ap = pl::approvals;

int print_record(const pl::Result<ap::Approval>& r) {
  if (!r) return probe::fail(r.error());
  return probe::println(pl::json::to_pretty(*r));
}

int print_changed(const pl::Result<bool>& r) {
  if (!r) return probe::fail(r.error());
  return probe::println(*r ? "true" : "false");
}

// own-step LABEL [--set KEY=VALUE ...] [--trimmed]
int own_step(probe::Args a) {
  auto pos = probe::positional(a, {"--set"});
  if (pos.size() != 1) return probe::usage("approvals");
  std::map<std::string, std::string> settings;
  for (const std::string& kv : probe::options(a, "--set")) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) return probe::usage("approvals");
    settings[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  auto lookup = probe::flag(a, "--trimmed") ? ap::trimmed_settings(settings) : ap::exact_settings(settings);
  return probe::println(pl::json::to_pretty(ap::OwnStep::from_settings(pos[0], lookup)));
}

int approvals_area(std::string_view verb, probe::Args a) {
  if (verb == "own-step") return own_step(a);
  auto opened = ap::Approvals::open(ap::approvals_dir(pl::store::default_root()));
  if (!opened) return probe::fail(opened.error());
  const ap::Approvals& approvals = *opened;

  if (verb == "request") {
    auto pos = probe::positional(a, {"--plan", "--by"});
    if (pos.size() != 3) return probe::usage("approvals");
    auto by = probe::requester(a);
    if (!by) return probe::usage("approvals");
    auto payload = pl::json::parse_value(pos[2]);
    if (!payload) return probe::fail(payload.error());
    ap::Plan plan;
    plan.title = fmt::format("{} for {}", pos[1], pos[0]);
    plan.destination = std::string(pl::model::this_computer_label());
    plan.irreversible = true;
    if (auto text = probe::option(a, "--plan")) {
      auto p = pl::json::from_text<ap::Plan>(*text);
      if (!p) return probe::fail(p.error());
      plan = std::move(*p);
    }
    auto r = approvals.request(pos[0], pos[1], std::move(*payload), std::move(plan), *by);
    if (!r) return probe::fail(r.error());
    return probe::println(r->id);
  }
  if (verb == "get" && a.size() == 1) return print_record(approvals.get(a[0]));
  if (verb == "list") {
    if (!probe::positional(a, {}).empty()) return probe::usage("approvals");
    return probe::println(pl::json::to_pretty(approvals.list(probe::flag(a, "--pending"))));
  }
  if (verb == "decide" && a.size() == 2 && (a[1] == "yes" || a[1] == "no"))
    return print_record(approvals.decide(a[0], a[1] == "yes"));
  if (verb == "reject-note" && a.size() == 2) return print_changed(approvals.reject_with_note(a[0], a[1]));
  if (verb == "attach" && a.size() == 2) return print_changed(approvals.attach_job(a[0], a[1]));
  if (verb == "start" && a.size() == 2) return print_record(approvals.start(a[0], a[1]));
  if (verb == "fail-unstarted" && a.size() == 2) return print_changed(approvals.fail_unstarted(a[0], a[1]));
  if (verb == "fail" && a.size() == 2) return print_record(approvals.fail(a[0], a[1]));
  if (verb == "mark-failed" && a.size() == 1) {
    auto r = approvals.mark_failed(a[0]);
    return r ? 0 : probe::fail(r.error());
  }
  if (verb == "remove" && a.size() == 1) {
    auto r = approvals.remove(a[0]);
    return r ? 0 : probe::fail(r.error());
  }
  if (verb == "remove-product" && a.size() == 1) {
    auto r = approvals.remove_for_product(a[0]);
    if (!r) return probe::fail(r.error());
    std::string out;
    for (const auto& id : *r) out += id + "\n";
    return probe::print(out);
  }
  if (verb == "path" && a.size() == 1) return probe::println(approvals.path(a[0]).native());
  return probe::usage("approvals");
}

PL_PROBE_AREA("approvals", approvals_area,
              "approvals request PRODUCT ACTION PAYLOAD_JSON [--plan PLAN_JSON] [--by app|cli|mcp] | get ID | "
              "list [--pending] | decide ID yes|no | reject-note ID NOTE | attach ID JOB | start ID JOB | "
              "fail-unstarted ID TEXT | fail ID TEXT | mark-failed ID | remove ID | remove-product PRODUCT | "
              "path ID | own-step LABEL [--set KEY=VALUE ...] [--trimmed]");

}  // namespace
