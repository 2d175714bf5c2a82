#include "pl/publish/readiness.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/publish/common.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/kinds/chrome.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/logins.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/settings.hpp"
#include "pl/store/secrets.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"

namespace pl::publish {

namespace {

using model::DestinationConfig;

// The Chrome Web Store takes a service account in place of its other keys.
constexpr std::string_view kChromeKind = chrome::kKind;
constexpr std::string_view kChromeServiceAccount = "chrome:service_account_json";
// Only the plain webhook asks for it, and it is never needed to publish.
constexpr std::string_view kWebhookSecret = "webhook:secret";

bool has_secret(const secrets::Secrets& secrets, std::string_view key, const std::optional<std::string>& account) {
  return secrets.has(secrets::with_profile(key, account));
}

// Whether one requirement is met; optional settings and tools always are.
bool met(const Requirement& r, const DestinationConfig& config, const secrets::Secrets& secrets,
         const std::optional<std::string>& account) {
  if (r.kind == RequirementKind::secret && config.kind == kChromeKind &&
      has_secret(secrets, kChromeServiceAccount, account))
    return true;
  if (r.optional) {
    if (r.kind != RequirementKind::secret || !account || r.key == kWebhookSecret) return true;
    return has_secret(secrets, r.key, account);
  }
  switch (r.kind) {
    case RequirementKind::setting:
      return common::opt(config, r.key).has_value();
    case RequirementKind::tool:
      return tools::find(common::tool(config, r.key)).has_value();
    case RequirementKind::secret:
      return has_secret(secrets, r.key, account);
  }
  return false;
}

// The entry a requirement that is not met leaves in the missing list.
Requirement missing_entry(Requirement r, const DestinationConfig& config, const std::optional<std::string>& account) {
  r.optional = false;
  if (r.kind != RequirementKind::secret) return r;
  const std::string own_key = r.key;
  r.key = secrets::with_profile(own_key, account);
  if (account) {
    r.label = fmt::format("{} for the {} account", r.label, *account);
    r.help = fmt::format("{} has no such key yet: add it in Accounts under {}, or pick another account",
                         common::account_label(config, own_key), common::service_name(own_key));
  }
  return r;
}

bool any_of_kind(const std::vector<Requirement>& list, RequirementKind kind) {
  return std::any_of(list.begin(), list.end(), [&](const Requirement& r) { return r.kind == kind; });
}

}  // namespace

bool key_matches(std::string_view kind_key, std::string_view stored) {
  const size_t open = kind_key.find('<'), close = kind_key.find('>', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return kind_key == stored;
  const std::string_view before = kind_key.substr(0, open), after = kind_key.substr(close + 1);
  return stored.size() > before.size() + after.size() && stored.starts_with(before) && stored.ends_with(after);
}

bool reads_stored_key(std::string_view key) {
  auto named = [&](std::string_view k) { return key_matches(k, key); };
  for (const DestinationInfo& info : registry::built()) {
    for (const auto& r : info.requirements)
      if (r.kind == RequirementKind::secret && named(r.key)) return true;
    for (const auto& route : info.key_checks)
      if (std::ranges::any_of(route.accounts, named)) return true;
    for (const auto& [k, label] : info.stored_keys)
      if (named(k)) return true;
    for (const auto& life : info.lives)
      if (named(life.account)) return true;
    for (const auto& [program, account] : info.programs)
      if (named(account)) return true;
    for (const auto& sign_in : info.sign_ins)
      if (!sign_in.account.empty() && named(sign_in.account)) return true;
  }
  return false;
}

std::string accounts_set_command(std::string_view account) {
  const auto [key, profile] = secrets::split_profile(account);
  if (!profile || profile->empty()) return fmt::format("portlark accounts set {}", key);
  return fmt::format("portlark accounts set {} --account {}", key, *profile);
}

std::string_view secret_place(std::string_view account) {
  return account.starts_with("command:") ? "the destination's setup" : "Accounts";
}

std::string secrets_how(approvals::Requester by) {
  const bool app = model::app_here();
  if (by == approvals::Requester::cli)
    return app ? " Secrets are stored with `portlark accounts set <key>` or by the person in the Portlark app "
                 "(Accounts)."
               : " Secrets are stored with `portlark accounts set <key>`.";
  return app ? " Secrets are added by the person in the Portlark app (Accounts)."
             : " Secrets are added by the person, with `portlark accounts set <key>` in their own terminal.";
}

bool installable_tool(std::string_view key) {
  return !key.ends_with("_login") && key != "docker_running" && !model::only_on_macos(key);
}

std::string how_to_provide(const Requirement& r, approvals::Requester by) {
  switch (r.kind) {
    case RequirementKind::tool:
      if (by == approvals::Requester::cli && r.key.ends_with("_login")) return logins::sign_in_how_at_terminal(r);
      return r.help;
    case RequirementKind::secret:
      if (!model::app_here())
        return fmt::format("{}{}", by == approvals::Requester::cli ? "" : "the person runs ",
                           accounts_set_command(r.key));
      if (by == approvals::Requester::cli)
        return fmt::format("{}, or in the app: {}", accounts_set_command(r.key), secret_place(r.key));
      return fmt::format("in the app: {}", secret_place(r.key));
    case RequirementKind::setting:
      if (by == approvals::Requester::mcp) return "settings: {" + r.key + ": ...}";
      return fmt::format("--set {}=...", r.key);
  }
  return r.help;
}

namespace registry {

std::vector<Requirement> requirements_for(const DestinationConfig& config) {
  auto kind = destination(config.kind);
  return kind ? requirements_for(*kind, config) : std::vector<Requirement>{};
}

std::vector<Requirement> requirements_for(const Destination& kind, const DestinationConfig& config) {
  auto list = kind.requirements(config);
  for (auto& further : settings::more(config.kind)) {
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const Requirement& r) { return r.key == further.key; });
    if (!listed) list.push_back(std::move(further));
  }
  return list;
}

}  // namespace registry

SetupStatus setup_status(const DestinationInfo& info, const DestinationConfig& config,
                         const secrets::Secrets& secrets) {
  auto kind = registry::destination(info.kind);
  const std::vector<Requirement> list = kind ? kind->requirements(config) : info.requirements;

  SetupStatus status;
  std::optional<std::string> account;
  if (auto profile = common::profile(config)) {
    account = *profile;
  } else {
    // The error already ends its sentence; the help adds the next one.
    std::string why = profile.error().display();
    if (why.ends_with('.')) why.pop_back();
    status.missing.emplace_back(RequirementKind::setting, "account", "Account",
                                fmt::format("{}. Pick an account in the destination settings", why));
  }
  for (const auto& r : list) {
    if (!met(r, config, secrets, account)) {
      status.missing.push_back(missing_entry(r, config, account));
      continue;
    }
    // A key the service refused is there but does not do: a new one is needed.
    if (r.kind != RequirementKind::secret) continue;
    const std::string stored = secrets::with_profile(r.key, account);
    if (auto why = secrets.refused(stored)) {
      Requirement need = missing_entry(r, config, account);
      need.label = fmt::format("a new {}", need.label);
      need.help = fmt::format("{} Save a new one in {}.", *why, secret_place(r.key));
      status.missing.push_back(std::move(need));
      status.refused.push_back(stored);
    }
  }
  if (info.needs_of_settings)
    for (auto& need : info.needs_of_settings(config)) status.missing.push_back(std::move(need));
  status.ready = status.missing.empty();
  return status;
}

SetupStatus setup_status_checked(const DestinationInfo& info, const DestinationConfig& config,
                                 const secrets::Secrets& secrets) {
  SetupStatus status = setup_status(info, config, secrets);
  auto holds = [&](auto&& test) { return std::any_of(status.missing.begin(), status.missing.end(), test); };

  if (auto login = logins::login_requirement(config, secrets)) {
    // A missing program makes its sign-in moot, and so does an account still
    // to be named (a PyPI index of its own reads no ~/.pypirc login).
    const bool moot = holds([&](const Requirement& r) {
      return (r.kind == RequirementKind::tool && r.key + "_login" == login->key) ||
             (r.kind == RequirementKind::setting && r.key == "account");
    });
    if (!moot) status.missing.push_back(std::move(*login));
  }
  for (const DestinationInfo& kind : registry::built()) {
    if (kind.kind != config.kind || !kind.need_of_program || kind.requirements.empty()) continue;
    const std::string& program = kind.requirements.front().key;
    if (!holds([&](const Requirement& r) { return r.key == program; }))
      if (auto need = kind.need_of_program(config)) status.missing.push_back(std::move(*need));
  }
  status.ready = status.missing.empty();
  return status;
}

std::vector<std::string> key_accounts(const Destination& kind, const DestinationConfig& config) {
  std::vector<std::string> out;
  auto account = common::profile(config);
  if (!account) return out;
  for (const auto& r : kind.requirements(config))
    if (r.kind == RequirementKind::secret) out.push_back(secrets::with_profile(r.key, *account));
  return out;
}

std::optional<std::string> note_refused_keys(secrets::Secrets& secrets, const Destination& kind,
                                             const DestinationConfig& config, std::string_view output) {
  if (!expiry::is_auth_refusal(output)) return std::nullopt;
  std::vector<std::string> held;
  for (std::string& key : key_accounts(kind, config))
    if (secrets.has(key)) held.push_back(std::move(key));
  if (held.empty()) return std::nullopt;
  const std::string why = fmt::format("{} refused it at the last publish.", config.label);
  for (const std::string& key : held) (void)secrets.mark_refused(key, why);
  const std::string own = std::string(secrets::split_profile(held.front()).first);
  return fmt::format("{} refused the saved key, {}: save a new one in {}, then publish again. What {} answered is in "
                     "the log.",
                     config.label, common::account_label(config, own), secret_place(own), config.label);
}

std::string not_ready_message(std::string_view product_id, size_t index, std::string_view label,
                              const std::vector<Requirement>& missing, approvals::Requester requester) {
  std::string items;
  for (const auto& r : missing) {
    if (!items.empty()) items += ", ";
    items += fmt::format("{} ({})", r.label, how_to_provide(r, requester));
  }
  std::string out = fmt::format("{} is not ready to publish, so no request was filed. Still needs: {}.", label, items);

  if (any_of_kind(missing, RequirementKind::setting)) {
    if (requester == approvals::Requester::mcp)
      out += fmt::format(" Set settings with add_destination with destination {} and settings.", index);
    else
      out += fmt::format(
          " Set settings with `portlark destinations set {} {} --set key=value` (an agent: add_destination with "
          "destination {} and settings).",
          product_id, index, index);
  }
  if (any_of_kind(missing, RequirementKind::secret)) {
    out += secrets_how(requester);
  }
  const bool tools_to_install = std::any_of(missing.begin(), missing.end(), [](const Requirement& r) {
    return r.kind == RequirementKind::tool && installable_tool(r.key);
  });
  if (tools_to_install) out += " Missing tools are installed as shown.";
  return out;
}

std::optional<std::string> account_note(const Destination& destination, const DestinationConfig& config) {
  const auto list = destination.requirements(config);
  auto first = std::find_if(list.begin(), list.end(),
                            [](const Requirement& r) { return r.kind == RequirementKind::secret; });
  if (first == list.end()) return std::nullopt;
  std::string note = "Account: " + common::account_label(config, first->key);
  auto profile = common::profile(config);
  if (!profile || !*profile) {
    if (first->key == github::kTokenKey) note += ", the stored token or else the gh login";
    if (first->key == gitlab::kTokenKey) note += ", the stored token or else the glab login";
  }
  return note + ".";
}

}  // namespace pl::publish
