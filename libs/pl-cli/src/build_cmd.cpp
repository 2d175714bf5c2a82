// `portlark build`: every switched-on target of a product, or the one named,
// built one after the other as jobs, each followed live.
#include <fmt/format.h>

#include <algorithm>

#include "pl/build/start.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/products.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"

namespace pl::cli {

Result<int> build_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const bool as_json = args.flag("json");
  const bool with_task = args.flag("task");
  const std::optional<std::string> env = args.get("env");
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, args.text("product")));
  PL_TRY(flow::products::ensure_folder(product, false));
  const std::vector<std::string> ids = PL_TRY(pick_targets(product, args.get("target"), false));
  // A request filed (or still waiting) is an answer, not a failure: the build
  // runs once the person says yes.
  if (const auto waiting = PL_TRY(recipes_waiting(ctx, product, ids, env, approvals::Requester::cli));
      !waiting.empty()) {
    std::vector<approvals::Approval> requests;
    for (const auto& w : waiting) requests.push_back(w.request);
    if (as_json)
      print_json(answers::build_waiting_answer(requests, waiting_text(waiting)));
    else
      sink::out(waiting_text(waiting) + "\n");
    return 0;
  }

  const std::vector<std::string> names = build::unique_target_names(product.targets);
  const LineHandler on_line = as_json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(print_line);
  std::vector<std::pair<std::string, bool>> results;
  std::vector<json::Value> reports;
  for (const std::string& id : ids) {
    auto at = std::ranges::find(product.targets, id, &model::Target::id);
    const std::string shown =
        at != product.targets.end() ? names[static_cast<size_t>(at - product.targets.begin())] : id;
    const jobs::JobRecord record =
        PL_TRY(follow(ctx, [&] { return build::start_build(ctx, product.id, id, env); }, on_line));
    if (as_json)
      reports.push_back(answers::build_target_report(record, id, shown));
    else
      print_outcome(record, with_task);
    results.emplace_back(shown, record.state == jobs::JobState::succeeded);
  }

  if (as_json) {
    print_json(answers::build_answer(std::move(reports)));
  } else if (results.size() >= 2) {
    std::string out = "\nTargets:\n";
    for (const auto& [shown, built] : results) out += fmt::format("  {}: {}\n", shown, built ? "built" : "failed");
    sink::out(out);
  }
  return std::ranges::all_of(results, [](const auto& r) { return r.second; }) ? 0 : 1;
}

}  // namespace pl::cli
