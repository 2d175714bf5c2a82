#pragma once
// Rollback plans: taking a product from its current release back to an earlier
// one, destination by destination. Steps with a command are work Portlark does
// once the request is approved; steps without one are instructions for the
// person. Planning never fails and writes nothing: its only outside reads are
// the PATH lookup of own commands' programs and the hashing of the project
// files those commands run.

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/release/history.hpp"

namespace pl::release::rollback {

// The host names the plan's texts and the Netlify deploy-id rule rely on.
inline constexpr std::string_view kCrateRegistryHost = "crates.io";
inline constexpr std::string_view kPackageIndexHost = "pypi.org";
inline constexpr std::string_view kNetlifySiteDomain = ".netlify.app";

// The whole plan for going from `current` back to `target`.
approvals::Plan rollback_plan(const model::Product& product, const Release& current, const Release& target);

// Appends the steps and notes of one destination. `next` is the version a fix
// should ship as ("a higher version" when none can be worked out).
void destination_steps(approvals::Plan& plan, const model::Product& product, const model::DestinationConfig& dest,
                       std::string_view current, const Release& target, std::string_view next);

// The steps of a destination of the person's own rollback commands, or the
// single by-hand step when they cannot be run.
void command_steps(approvals::Plan& plan, const model::Product& product, const model::DestinationConfig& dest,
                   std::string_view current, const Release& target);

// The command of a destination's tool: the setting "tool_path.{tool}" or the
// tool's name, the arguments, and PORTLARK_ACCOUNT when the setting `account`
// is set and is not "default" in any case.
model::CommandSpec tool_command(const std::map<std::string, std::string>& settings, std::string_view tool,
                                std::vector<std::string> args);

// "latest", "beta", "alpha".
std::string_view channel_tag(model::Channel channel);

// The first of `keys` present in the settings decides: its value trimmed, or
// nothing when that is blank. Nothing when no key is present.
std::optional<std::string> setting(const std::map<std::string, std::string>& settings,
                                   std::span<const std::string_view> keys);
std::optional<std::string> setting(const model::DestinationConfig& dest, std::span<const std::string_view> keys);
std::optional<std::string> setting(const model::DestinationConfig& dest, std::initializer_list<std::string_view> keys);

// The deploy id in a Netlify deploy address ("https://{id}--{site}.netlify.app/..."),
// an id of ASCII letters and digits only.
std::optional<std::string> netlify_deploy_id(std::string_view address);

}  // namespace pl::release::rollback
