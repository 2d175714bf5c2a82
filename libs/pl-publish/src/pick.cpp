#include "pl/publish/pick.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/site_host.hpp"
#include "pl/publish/logins.hpp"
#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::pick {

namespace {

constexpr std::chrono::seconds kRequestLimit{20};
constexpr int kNetlifyPages = 5;
constexpr size_t kNetlifyPageSize = 100;
constexpr std::string_view kBar = "\xe2\x94\x82";  // U+2502, the table's column line

Error sentence(std::string text) { return Error(error::Message{std::move(text)}); }

// An element of a list answer, or nothing when its id is empty.
std::optional<Choice> choice_of(const json::Value& item, std::string detail) {
  Choice c{text(item, "id"), text(item, "name"), std::move(detail), std::nullopt};
  if (c.id.empty()) return std::nullopt;
  if (c.name.empty()) c.name = c.id;
  return c;
}

const json::Array* array_at(const json::Value& value, std::string_view key) {
  const json::Value* at = value.find(key);
  return at ? at->as_array() : nullptr;
}

// Stable, so equal keys keep the order the hosts gave.
template <class Key>
void sort_by(std::vector<Choice>& list, Key key) {
  std::vector<std::pair<std::string, Choice>> keyed;
  keyed.reserve(list.size());
  for (auto& c : list) keyed.emplace_back(key(c), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.clear();
  for (auto& [k, c] : keyed) list.push_back(std::move(c));
}

bool is_account_id(std::string_view piece) {
  if (piece.size() != 32) return false;
  return std::all_of(piece.begin(), piece.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

Endpoints Endpoints::defaults() {
  return Endpoints{http::base(site_host::kNetlify.kind), http::base(site_host::kVercel.kind),
                   http::base(site_host::kCloudflare.kind)};
}

Result<std::optional<std::string>> saved_token(secrets::Secrets& secrets, std::string_view service,
                                               std::optional<std::string_view> profile) {
  const std::string account = secrets::with_profile(fmt::format("{}:token", service), profile);
  PL_TRY(secrets::check_account(account));
  const auto stored = PL_TRY(secrets.get(account));
  if (!stored) return std::nullopt;
  const std::string_view token = pl::text::trim_unicode(*stored);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::string text(const json::Value& value, std::string_view key) {
  const std::string* s = keycheck::string_member(value, key);
  return s ? keycheck::clean(*s, kTextChars) : std::string();
}

Result<json::Value> get_json(http::Client& client, std::string_view address, std::string_view token,
                             std::string_view account, std::string_view label) {
  http::Request request;
  request.url = std::string(address);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  request.headers.emplace_back("Accept", "application/json");
  request.carries_secret = true;
  request.total = kRequestLimit;
  auto got = client.send(request);
  if (!got) return std::unexpected(sentence(fmt::format("Could not reach {}.", label)));
  const uint16_t status = got->status;
  if (status >= 200 && status <= 299) {
    if (!got->body) return json::Value();
    auto parsed = json::parse_value(*got->body);
    return parsed ? std::move(*parsed) : json::Value();
  }
  if (status == 401)
    return std::unexpected(sentence(fmt::format("{} refused the token. {}", label, expiry::expired_line(account))));
  if (status == 403) {
    auto row = expiry::life(account);
    return std::unexpected(
        sentence(fmt::format("{} says this token has no access to that list. Make a token with the right scope: {}",
                             label, row && row->page ? *row->page : std::string())));
  }
  return std::unexpected(sentence(fmt::format("{} answered {}.", label, status)));
}

Result<std::vector<Choice>> netlify_sites(std::string_view base, std::string_view token) {
  auto client = PL_TRY(common::http());
  std::vector<Choice> list;
  for (int page = 1; page <= kNetlifyPages; ++page) {
    auto answer = PL_TRY(get_json(client, fmt::format("{}/api/v1/sites?per_page={}&page={}", base, kNetlifyPageSize, page),
                                  token, site_host::kNetlify.secret_key, "Netlify"));
    const json::Array* items = answer.as_array();
    if (!items) break;
    for (const auto& item : *items)
      if (auto c = choice_of(item, text(item, "ssl_url"))) list.push_back(std::move(*c));
    if (items->size() < kNetlifyPageSize) break;
  }
  sort_by(list, [](const Choice& c) { return text::unicode_lower(c.name); });
  return list;
}

void projects_of(const json::Value& answer, std::string_view detail, std::vector<Choice>& out) {
  const json::Array* items = answer.as_array();
  if (!items) items = array_at(answer, "projects");
  if (!items) return;
  for (const auto& item : *items) {
    auto c = choice_of(item, std::string(detail));
    if (!c) continue;
    if (auto owner = text(item, "accountId"); !owner.empty()) c->org_id = std::move(owner);
    out.push_back(std::move(*c));
  }
}

Result<std::vector<Choice>> vercel_projects(std::string_view base, std::string_view token) {
  constexpr std::string_view kAccount = site_host::kVercel.secret_key;
  constexpr std::string_view kLabel = "Vercel";
  auto client = PL_TRY(common::http());
  std::vector<Choice> list;
  auto personal = PL_TRY(get_json(client, fmt::format("{}/v10/projects?limit=100", base), token, kAccount, kLabel));
  projects_of(personal, "Personal", list);
  // Teams are extras: a team list or team project list that fails is left out.
  if (auto teams = get_json(client, fmt::format("{}/v2/teams?limit=100", base), token, kAccount, kLabel)) {
    if (const json::Array* items = array_at(*teams, "teams")) {
      for (const auto& team : *items) {
        const std::string id = text(team, "id");
        if (id.empty()) continue;
        std::string detail = text(team, "name");
        if (detail.empty()) detail = text(team, "slug");
        auto projects = get_json(client, fmt::format("{}/v10/projects?limit=100&teamId={}", base, id), token,
                                 kAccount, kLabel);
        if (!projects) continue;
        const size_t from = list.size();
        projects_of(*projects, detail, list);
        for (size_t i = from; i < list.size(); ++i)
          if (!list[i].org_id) list[i].org_id = id;
      }
    }
  }
  // Only a repeat that follows its twin directly is dropped, before sorting.
  std::vector<Choice> kept;
  for (auto& c : list)
    if (kept.empty() || kept.back().id != c.id) kept.push_back(std::move(c));
  sort_by(kept, [](const Choice& c) {
    // The detail and the name, each lower-cased; "\x01" sorts below every character a text keeps.
    return text::unicode_lower(c.detail) + '\x01' + text::unicode_lower(c.name);
  });
  return kept;
}

std::vector<Choice> parse_whoami(std::string_view output) {
  std::vector<Choice> out;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.find(kBar) == std::string_view::npos) continue;
    std::vector<std::string_view> pieces;
    size_t from = 0;
    while (true) {
      size_t bar = line.find(kBar, from);
      auto piece = text::trim_unicode(line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
      if (!piece.empty()) pieces.push_back(piece);
      if (bar == std::string_view::npos) break;
      from = bar + kBar.size();
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (!is_account_id(pieces[i])) continue;
      std::string name = keycheck::clean(pieces[i == 0 ? 0 : i - 1], std::string_view::npos);
      out.push_back(Choice{std::string(pieces[i]), std::move(name), "", std::nullopt});
      break;
    }
  }
  return out;
}

Result<std::vector<Choice>> cloudflare_accounts(const std::string& program, std::string_view base,
                                                std::optional<std::string_view> token) {
  if (auto run = logins::ask(program, {"whoami"}, store::home_dir()); run && run->success) {
    auto found = parse_whoami(run->stdout_text);
    if (!found.empty()) return found;
  }
  std::vector<Choice> list;
  if (!token) return list;
  auto client = PL_TRY(common::http());
  auto answer =
      PL_TRY(get_json(client, fmt::format("{}/accounts?per_page=50", base), *token, site_host::kCloudflare.secret_key, "Cloudflare"));
  if (const json::Array* items = array_at(answer, "result"))
    for (const auto& item : *items)
      if (auto c = choice_of(item, "")) list.push_back(std::move(*c));
  return list;
}

}  // namespace pl::publish::pick
