#include "pl/publish/expiry.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/model/program_name.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::expiry {

namespace {

// The kinds' rows in their places, each account once (the Apple kinds share theirs).
const std::vector<const KeyLife*>& rows() {
  static const auto* t = [] {
    auto* out = new std::vector<const KeyLife*>();
    for (const DestinationInfo& info : registry::built())
      for (const KeyLife& row : info.lives)
        if (std::ranges::none_of(*out, [&](const KeyLife* r) { return r->account == row.account; }))
          out->push_back(&row);
    std::ranges::stable_sort(*out, {}, &KeyLife::place);
    return out;
  }();
  return *t;
}

// The row as it is read: a page asked for only now is filled in.
Life read(const KeyLife& row) {
  Life life{row.account, row.service, row.days, row.page, row.until_revoked};
  if (row.page_when_read)
    if (auto page = row.page_when_read()) life.page = std::move(*page);
  return life;
}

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

}  // namespace

std::span<const Life> table() {
  static const auto* full = [] {
    auto* t = new std::vector<Life>();
    for (const KeyLife* row : rows()) t->push_back(read(*row));
    return t;
  }();
  return *full;
}

std::optional<Life> life(std::string_view account) {
  auto base = secrets::split_profile(account).first;
  for (const KeyLife* row : rows())
    if (row->account == base) return read(*row);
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
  for (const DestinationInfo& info : registry::built())
    for (const auto& [p, account] : info.programs)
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
  for (const DestinationInfo& info : registry::built())
    if (info.explain_failure)
      if (auto sentence = info.explain_failure(model::program_name(program), lower)) return sentence;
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
