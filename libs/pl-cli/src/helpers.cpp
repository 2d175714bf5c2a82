// Helpers shared by the build, target and publish commands and tools.
#include "pl/cli/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/build/artifacts.hpp"
#include "pl/flow/targets.hpp"
#include "pl/library/recipe.hpp"
#include "pl/base/text.hpp"

namespace pl::cli {

std::string target_title(const model::Target& target) {
  const std::string_view label = model::label(target.platform);
  if (text::to_ascii_lower(target.name).find(text::to_ascii_lower(label)) != std::string::npos) return target.name;
  return target.name + " (" + std::string(label) + ")";
}

Result<std::vector<std::string>> pick_targets(const model::Product& product, const std::optional<std::string>& asked,
                                              bool for_agent) {
  if (asked) {
    for (const auto& t : product.targets)
      if (t.id == *asked || text::eq_ignore_ascii_case(t.name, *asked)) return std::vector<std::string>{t.id};
    std::string ids;
    for (const auto& t : product.targets) ids += (ids.empty() ? "" : ", ") + t.id;
    return std::unexpected(
        not_found(fmt::format("target {} of {}. Targets: {}", *asked, product.name, ids.empty() ? "none yet" : ids)));
  }
  std::vector<std::string> chosen;
  for (const auto& t : product.targets)
    if (t.enabled) chosen.push_back(t.id);
  if (!chosen.empty()) return chosen;
  if (product.source.is_artifact())
    return std::unexpected(msg(fmt::format(
        "{} is a ready-made file, so there is nothing to build. {}", product.name,
        for_agent ? std::string("Package it with the package tool.")
                  : fmt::format("Package it with portlark package {}.", product.id))));
  if (!product.targets.empty())
    return std::unexpected(msg(fmt::format(
        "Every target of {} is switched off. {}", product.name,
        for_agent ? std::string("Switch one on with edit_build_target (enabled: true).")
                  : fmt::format("Switch one on: portlark target edit {} {} --enable.", product.id,
                                product.targets.front().id))));
  return std::unexpected(msg(flow::targets::no_target_advice(product, for_agent)));
}

Status ask_for_recipes(const Context& ctx, const model::Product& product, std::span<const std::string> ids,
                       const std::optional<std::string>& env, approvals::Requester who) {
  const std::optional<std::string_view> env_name = env ? std::optional<std::string_view>(*env) : std::nullopt;
  std::string waiting;
  for (const auto& t : product.targets) {
    if (std::ranges::find(ids, t.id) == ids.end() || build::off_for_this_host(t)) continue;
    if (auto checked = recipe::ensure_allowed(ctx, product, t, env_name, who); !checked) {
      if (!waiting.empty()) waiting += '\n';
      waiting += checked.error().display();
    }
  }
  if (waiting.empty()) return ok();
  return std::unexpected(msg(std::move(waiting)));
}

}  // namespace pl::cli
