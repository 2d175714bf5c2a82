// `portlark releases` and `portlark rollback`: a product's release history
// with its current release marked, and the request to go back to an earlier
// release, which waits for the person's approval.
#include <fmt/format.h>

#include "pl/cli/answers.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/standing.hpp"
#include "pl/release/history.hpp"

#include "handlers.hpp"

namespace pl::cli {

namespace {

namespace history = release::history;

std::string word(std::string_view display) { return text::to_ascii_lower(display); }

Result<int> releases(const store::Store& store, std::string_view query, bool json) {
  const model::Product product = PL_TRY(flow::products::find_product(store, query));
  const std::vector<release::Release> list = PL_TRY(history::try_releases(store, product.id));
  // Only a published release is marked current here; there may be none.
  std::optional<std::string> current;
  if (auto newest = flow::rollback::current_release(list); newest && newest->state == release::ReleaseState::published)
    current = newest->version;

  // What each destination's tags point at, as the publish history says.
  const auto held = publish::standing::held(product, publish::history::history(store, product.id));
  if (json) {
    json::Object answer;
    answer["product"] = product.id;
    answer["current"] = current ? json::Value(*current) : json::Value();
    answer["tag_prefix"] = product.effective_tag_prefix();
    answer["releases"] = json::to_value(list);
    json::Array destinations;
    for (const auto& h : held) {
      json::Object one;
      one["name"] = h.name;
      one["tags"] = json::to_value(h.tags);
      destinations.push_back(json::Value(std::move(one)));
    }
    answer["destinations"] = json::Value(std::move(destinations));
    print_json(json::Value(std::move(answer)));
    return 0;
  }
  if (list.empty()) {
    sink::out(fmt::format("{} has no releases yet. `portlark release {}` makes the first.\n",
                          sink::one_line(product.name), product.id));
    return 0;
  }
  std::string out;
  for (const release::Release& r : list) {
    // Versions and tags are stored text, each kept to its row.
    out += fmt::format("{:<14} {:<17} {:<7} {}", sink::one_line(r.version), word(history::display_name(r.state)),
                       word(model::display_name(r.channel)), sink::one_line(r.created.substr(0, 10)));
    if (r.tag) out += "  tag " + sink::one_line(*r.tag);
    if (current && r.version == *current) out += "  (current)";
    out += '\n';
  }
  if (std::ranges::any_of(held, [](const auto& h) { return !h.tags.empty(); })) {
    out += "Now on each destination:\n";
    for (const auto& h : held)
      out += fmt::format("  {}: {}\n", sink::one_line(h.name), sink::one_line(publish::standing::tags_text(h)));
  }
  out += fmt::format("Go back to one: portlark rollback {} <version>\n", product.id);
  sink::out(out);
  return 0;
}

Result<int> rollback(const Context& ctx, std::string_view query, std::string_view version, bool json) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, query));
  // Nothing to go back to is an answer, not a failure: nothing is filed.
  if (auto nothing = PL_TRY(flow::rollback::nothing_to_roll_back(ctx, product.id, version))) {
    if (json) {
      json::Object o;
      o["approval_id"] = json::Value();
      o["changed_nothing"] = true;
      o["message"] = *nothing;
      print_json(json::sorted_deep(json::Value(std::move(o))));
    } else {
      sink::out(*nothing + "\n");
    }
    return 0;
  }
  auto [request, already_waiting] =
      PL_TRY(flow::rollback::file_rollback(ctx, product.id, version, approvals::Requester::cli));
  answer_filed(request, already_waiting, waiting_note("rolled back", request.id), json);
  return 0;
}

}  // namespace

Result<int> releases_command(Context& ctx, const Invocation& inv) {
  return releases(ctx.store, inv.args().text("product"), inv.args().flag("json"));
}

Result<int> rollback_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  return rollback(ctx, args.text("product"), args.text("version"), args.flag("json"));
}

}  // namespace pl::cli
