// pl-probe approvals ...: the approval requests in the store at PORTLARK_HOME
// (or the default root), filed and decided as the app would.
#include <fmt/format.h>

#include "pl/approvals/approvals.hpp"
#include "pl/json/json.hpp"
#include "pl/store/secrets.hpp"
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

}  // namespace

int probe::area::approvals(std::string_view verb, probe::Args a) {
  const auto root = pl::store::default_root();
  auto secrets = pl::secrets::Secrets::from_env(root);
  auto opened = ap::Approvals::open(ap::approvals_dir(root), ap::DecisionKey::for_secrets(root, secrets));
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
  if (verb == "decide" && a.size() == 2 && (a[1] == "yes" || a[1] == "no"))
    return print_record(approvals.decide(a[0], a[1] == "yes"));
  if (verb == "fail" && a.size() == 2) return print_record(approvals.fail(a[0], a[1]));
  return probe::usage("approvals");
}
