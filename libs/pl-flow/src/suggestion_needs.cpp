// What a configured or suggested destination still needs, worded for the
// command line and the app, or for coding agents using the MCP tools.
#include <fmt/format.h>

#include <algorithm>

#include "pl/flow/suggestion.hpp"
#include "pl/json/codec.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/logins.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"

namespace pl::flow::destinations {

namespace {

using publish::Requirement;
using publish::RequirementKind;

// Turns the requirements a destination lacks into Need records, and those into one sentence
// telling the reader what to supply. The destination's registry entry is looked up by kind, its
// setup status is computed from the configuration and the stored secrets, and each missing
// requirement becomes a Need. A kind the registry does not list yields an empty list, which looks
// the same as nothing missing. The for_agent flag chooses between instructions for an agent and
// for the command line.
std::optional<publish::DestinationInfo> info_of(std::string_view kind) {
  for (auto& info : publish::registry::all())
    if (info.kind == kind) return std::move(info);
  return std::nullopt;
}

std::vector<Need> needs_of(const std::vector<Requirement>& missing, bool for_agent) {
  std::vector<Need> out;
  for (const Requirement& r : missing) out.push_back(need_of(r, for_agent));
  return out;
}

}  // namespace

Need need_of(const Requirement& r, bool for_agent) {
  const auto by = for_agent ? approvals::Requester::mcp : approvals::Requester::cli;
  // The enum value is the index into its JSON names, and still_needs compares kinds by those
  // names.
  const std::string_view kind = json::Enum<RequirementKind>::names[static_cast<size_t>(r.kind)];
  return Need{r.label, std::string(kind), r.key, publish::how_to_provide(r, by)};
}

std::vector<Need> suggestion_needs(Context& ctx, const Suggestion& suggestion, bool for_agent) {
  auto info = info_of(suggestion.kind);
  if (!info) return {};
  auto out = needs_of(publish::setup_status(*info, suggestion.config, ctx.secrets).missing, for_agent);
  const Requirement sign_in = publish::logins::github_sign_in();
  // The GitHub sign-in is added outside the setup status: suggest_with records it as a label, and
  // finding that label brings it back here with its instructions.
  if (std::find(suggestion.needs.begin(), suggestion.needs.end(), sign_in.label) != suggestion.needs.end())
    out.push_back(need_of(sign_in, for_agent));
  return out;
}

std::vector<Need> needs_for(Context& ctx, const model::DestinationConfig& config, bool for_agent) {
  auto info = info_of(config.kind);
  if (!info) return {};
  return needs_of(publish::setup_status_checked(*info, config, ctx.secrets).missing, for_agent);
}

std::string still_needs(const std::vector<Need>& needs, bool for_agent, std::string_view product_id, size_t number) {
  auto any = [&](auto&& test) { return std::any_of(needs.begin(), needs.end(), test); };
  std::string items;
  for (const Need& n : needs) {
    if (!items.empty()) items += ", ";
    items += n.text();
  }
  std::string out = fmt::format("Still needs: {}.", items);
  // Each hint from here on is added once, however many needs share its kind.
  if (any([](const Need& n) { return n.kind == "setting"; })) {
    if (for_agent)
      out += fmt::format(" Set settings with add_destination with destination {} and settings.", number);
    else
      out += fmt::format(" Set settings with `portlark destinations set {} {} --set key=value`.", product_id, number);
  }
  if (any([](const Need& n) { return n.kind == "secret"; }))
    out += publish::secrets_how(for_agent ? approvals::Requester::mcp : approvals::Requester::cli);
  if (any([](const Need& n) { return n.kind == "tool" && publish::installable_tool(n.key); }))
    out += " Missing tools are installed as shown.";
  return out;
}

}  // namespace pl::flow::destinations
