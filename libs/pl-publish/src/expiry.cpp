#include "pl/publish/expiry.hpp"

#include <array>
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/model/program_name.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/kinds/crates_io.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "pl/publish/kinds/pypi.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::expiry {

namespace {

constexpr std::string_view kGithub = hosts::kGitHubWeb;

std::optional<std::string> at(std::string_view site, std::string_view path) {
  return std::string(site) + std::string(path);
}

// The website of a host the address table names by host only.
std::string web(std::string_view host) { return "https://" + std::string(host); }

const std::array<Life, 15>& rows() {
  static const std::array<Life, 15> t = {{
      {github::kTokenKey, "GitHub", 90,
       at(kGithub, "/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90")},
      {gitlab::kTokenKey, "GitLab", std::nullopt,
       at(web(hosts::kGitLabHost), "/-/user_settings/personal_access_tokens?name=Portlark&scopes=api")},
      // The page lies on the website of npm's own registry, asked of npm
      // only when this row is read (see with_npm_page).
      {npm::kTokenKey, "npm", 90, std::nullopt},
      {"edge:api_key", "Microsoft Edge Add-ons", 72,
       at(hosts::kPartnerCenter, "/dashboard/microsoftedge/public/login?ref=dd")},
      {"chrome:refresh_token", "Chrome Web Store", std::nullopt,
       at("https://console.cloud.google.com", "/apis/credentials")},
      {site_host::kVercel.secret_key, "Vercel", std::nullopt, at("https://vercel.com", "/account/tokens")},
      {site_host::kNetlify.secret_key, "Netlify", std::nullopt,
       at("https://app.netlify.com", "/user/applications#personal-access-tokens")},
      {site_host::kCloudflare.secret_key, "Cloudflare", std::nullopt, at(web(hosts::kCloudflareDashboard), "/profile/api-tokens")},
      {crates_io::kTokenKey, hosts::kCratesName, std::nullopt, at(hosts::kCratesWeb, "/settings/tokens")},
      {pypi::kTokenKey, "PyPI", std::nullopt, at(hosts::kPypiWeb, "/manage/account/token/")},
      {"docker:docker.io", "Docker Hub", std::nullopt,
       at("https://app.docker.com", "/settings/personal-access-tokens")},
      {"docker:ghcr.io", "GitHub Container Registry", std::nullopt,
       at(kGithub, "/settings/tokens/new?scopes=write:packages")},
      {"asc:key_p8", "App Store Connect", std::nullopt, std::string(hosts::kAppStoreConnectKeys)},
      {"play:service_account_json", "Google Play", std::nullopt,
       at("https://console.cloud.google.com", "/iam-admin/serviceaccounts")},
      {"amo:secret", "Firefox Add-ons", std::nullopt,
       at("https://addons.mozilla.org", "/developers/addon/api/key/")},
  }};
  return t;
}

constexpr std::pair<std::string_view, std::string_view> kPrograms[] = {
    {"gh", github::kTokenKey},   {"glab", gitlab::kTokenKey},   {"npm", npm::kTokenKey},
    {"uv", pypi::kTokenKey},     {"twine", pypi::kTokenKey},    {"cargo", crates_io::kTokenKey},
    {site_host::kVercel.program, site_host::kVercel.secret_key}, {site_host::kNetlify.program, site_host::kNetlify.secret_key}, {site_host::kCloudflare.program, site_host::kCloudflare.secret_key},
};

constexpr std::string_view kRefusals[] = {
    "e401",
    "401 unauthorized",
    "http 401",
    "status 401",
    "status: 401",
    "(401)",
    "invalid_grant",
    "bad credentials",
    "token has expired",
    "token expired",
    "invalid token",
    "token is invalid",
    "eneedauth",
    "unauthorized: authentication required",
    "unauthorized: incorrect username or password",
};

std::string days_text(uint64_t days) { return days == 1 ? std::string("1 day") : fmt::format("{} days", days); }

// The npm row with its page, when npm names its public registry.
Life with_npm_page(Life row) {
  if (row.account == npm::kTokenKey)
    if (auto site = hosts::npm_website()) row.page = *site + "/creating-and-viewing-access-tokens";
  return row;
}

}  // namespace

std::span<const Life> table() {
  static const auto* full = [] {
    auto* t = new std::array<Life, 15>(rows());
    for (Life& row : *t) row = with_npm_page(std::move(row));
    return t;
  }();
  return *full;
}

std::optional<Life> life(std::string_view account) {
  auto base = secrets::split_profile(account).first;
  for (const auto& row : rows())
    if (row.account == base) return with_npm_page(row);
  return std::nullopt;
}

std::string expired_line(std::string_view account) {
  auto row = life(account);
  if (row && row->page)
    return fmt::format("This key has expired: make a new one here {} and save it in Accounts.", *row->page);
  return "This key has expired: make a new one and save it in Accounts.";
}

std::optional<std::string_view> key_of_program(std::string_view program) {
  auto name = model::program_name(program);
  for (auto [p, account] : kPrograms)
    if (p == name) return account;
  return std::nullopt;
}

bool is_auth_refusal(std::string_view output) {
  std::string lower = text::to_ascii_lower(output);
  for (auto phrase : kRefusals)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

std::optional<std::string> explain_failure(std::string_view program, std::string_view output) {
  std::string lower = text::to_ascii_lower(output);
  if (model::program_name(program) == "npm" &&
      (lower.find("eotp") != std::string::npos || lower.find("one-time password") != std::string::npos))
    return std::string(
        "npm asked for a one time code, which Portlark cannot type. Make a new npm token with \"Bypass "
        "two-factor authentication\" turned on and save it in Accounts.");
  auto account = key_of_program(program);
  if (account && is_auth_refusal(output)) return expired_line(*account);
  return std::nullopt;
}

std::string age_line(std::string_view account, int64_t saved, int64_t now) {
  uint64_t days = now > saved ? static_cast<uint64_t>(now - saved) / 86400 : 0;
  std::string age = days == 0 ? std::string("today") : fmt::format("{} ago", days_text(days));
  auto row = life(account);
  if (!row || !row->days) return fmt::format("Saved {}", age);
  if (days < *row->days) return fmt::format("Saved {}, expires in about {}", age, days_text(*row->days - days));
  return fmt::format("Saved {}, it has probably expired", age);
}

}  // namespace pl::publish::expiry
