#include "pl/cli/accounts_cmd.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "pl/base/crypto.hpp"
#include "pl/base/edit_distance.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/expiry.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/store/credfile.hpp"
#include "pl/store/secrets.hpp"
#include "terminal.hpp"
#include "text.hpp"

namespace pl::cli::accounts_cmd {

namespace {

// "npm:token (default account)", "npm:token for the work account".
std::string phrase(std::string_view name) {
  auto [key, profile] = secrets::split_profile(name);
  if (profile && !profile->empty()) return fmt::format("{} for the {} account", key, *profile);
  return fmt::format("{} (default account)", key);
}

// "Stored {what}.", or, where values live in memory only, that they end with the process.
std::string stored(const secrets::Secrets& secrets, std::string_view what) {
  if (secrets.lasting()) return fmt::format("Stored {}.", what);
  return fmt::format("Stored for this process only (PORTLARK_SECRETS=memory): {}. It is gone when this command ends.",
                     what);
}

std::string join(const std::vector<std::string>& items, std::string_view between) {
  return fmt::format("{}", fmt::join(items, between));
}

// The rows of the kinds, before anything stored is looked at: the secrets
// they need, then the other stored keys they read.
std::vector<KeyRow> rows_of(const std::vector<publish::DestinationInfo>& kinds) {
  std::vector<KeyRow> out;
  auto add = [&](const std::string& key, const std::string& label, const std::string& kind) {
    auto it = std::find_if(out.begin(), out.end(), [&](const KeyRow& r) { return r.key == key; });
    if (it == out.end()) {
      out.push_back(KeyRow{key, label, {kind}, {}, std::nullopt});
    } else if (std::find(it->used_by.begin(), it->used_by.end(), kind) == it->used_by.end()) {
      it->used_by.push_back(kind);
    }
  };
  for (const auto& info : kinds) {
    for (const auto& need : info.requirements) {
      if (need.kind != publish::RequirementKind::secret) continue;
      // A family of keys is spelled out where the person reads it.
      const size_t open = need.key.find('<');
      const std::string before = need.key.substr(0, open);
      add(need.key,
          open == std::string::npos
              ? need.label
              : fmt::format("{} (stored per registry host: {}ghcr.io, {}docker.io, ...)", need.label, before, before),
          info.name);
    }
    for (const auto& [key, label] : info.stored_keys) add(key, label, info.name);
  }
  return out;
}

// A row whose key has a "<…>" part (docker:<registry>) stands for every name
// with text in its place; the others for their own name.
bool row_holds(const KeyRow& row, std::string_view key) { return publish::key_matches(row.key, key); }
bool is_pattern(const KeyRow& row) { return row.key.find('<') != std::string::npos; }

std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

Rows rows(secrets::Secrets& secrets) { return rows(publish::registry::all(), secrets); }

Rows rows(const std::vector<publish::DestinationInfo>& kinds, secrets::Secrets& secrets) {
  Rows out{rows_of(kinds), {}};
  out.place = secrets.backend().place();
  auto names = secrets.accounts();
  std::sort(names.begin(), names.end());
  // The index can say more than the keyring holds: each name is looked up
  // quietly; a keyring that does not answer is said once instead.
  std::set<std::string> missing;
  if (auto reach = secrets.reachable(); !reach) {
    out.unchecked = reach.error().display();
  } else {
    for (const auto& name : names) {
      auto value = secrets.get_quiet(name);
      // A value that needs consent to be read is there.
      if (value && !*value) missing.insert(name);
    }
  }
  // Read once for every row: each lookup would read the index and the marks again.
  std::map<std::string, std::string, std::less<>> refused;
  for (auto& [name, why] : secrets.refused_keys()) refused.emplace(std::move(name), std::move(why));
  for (auto& row : out.rows) {
    bool plain = false;
    std::vector<std::string> profiles;
    if (is_pattern(row)) {
      // Each name the row stands for is listed as itself: "ghcr.io", "ghcr.io (work)".
      const std::string_view before = std::string_view(row.key).substr(0, row.key.find('<'));
      for (const auto& name : names) {
        auto [key, profile] = secrets::split_profile(name);
        if (!row_holds(row, key)) continue;
        std::string label(key.substr(before.size()));
        if (profile) label += fmt::format(" ({})", *profile);
        (missing.contains(name) ? row.missing : row.stored).push_back(label);
        if (auto why = refused.find(name); why != refused.end() && !missing.contains(name))
          row.refused.emplace_back(label, why->second);
      }
      continue;
    }
    for (const auto& name : names) {
      auto [key, profile] = secrets::split_profile(name);
      if (key != row.key) continue;
      if (!profile) plain = true;
      else profiles.emplace_back(*profile);
    }
    std::sort(profiles.begin(), profiles.end());
    auto place = [&](const std::string& label, const std::string& name) {
      (missing.contains(name) ? row.missing : row.stored).push_back(label);
      if (auto why = refused.find(name); why != refused.end() && !missing.contains(name))
        row.refused.emplace_back(label, why->second);
    };
    if (plain) place("default", row.key);
    for (const auto& p : profiles) place(p, secrets::with_profile(row.key, p));
    // The age is of a value that is there.
    if (plain && !missing.contains(row.key)) row.saved_at = secrets.saved_at(row.key);
  }
  for (const auto& name : names) {
    auto key = secrets::split_profile(name).first;
    if (std::none_of(out.rows.begin(), out.rows.end(), [&](const KeyRow& r) { return row_holds(r, key); })) {
      out.others.push_back(name);
      if (missing.contains(name)) out.others_missing.push_back(name);
    }
  }
  return out;
}

std::string render(const Rows& list, int64_t now) {
  std::string out;
  for (const auto& row : list.rows) {
    std::vector<std::string> parts;
    if (!row.stored.empty()) parts.push_back(fmt::format("stored ({})", join(row.stored, ", ")));
    if (!row.missing.empty())
      parts.push_back(fmt::format("listed but missing from {} ({})", list.place, join(row.missing, ", ")));
    std::vector<std::string> refused;
    for (const auto& [label, why] : row.refused) refused.push_back(fmt::format("{}: {}", label, why));
    if (!refused.empty()) parts.push_back(fmt::format("refused, save a new one ({})", join(refused, "; ")));
    const std::string status = parts.empty() ? std::string("not stored") : join(parts, "; ");
    const std::string age = row.saved_at ? ". " + publish::expiry::age_line(row.key, *row.saved_at, now) : "";
    out += fmt::format("{}  {}: {}{}  [{}]\n", row.key, row.label, status, age, join(row.used_by, ", "));
  }
  if (!list.others.empty()) out += fmt::format("Other stored keys: {}\n", join(list.others, ", "));
  if (!list.others_missing.empty())
    out += fmt::format("Listed but missing from {}: {}\n", list.place, join(list.others_missing, ", "));
  out +=
      "Store one: portlark accounts set <key> [--account <name>] (the value is typed at a hidden prompt, or piped in; "
      "a key that comes as a file takes --file <path>). Remove: portlark accounts remove <key> [--account <name>].\n";
  return out;
}

json::Value rows_json(const Rows& list, int64_t now) {
  auto texts = [](const std::vector<std::string>& items) {
    json::Array a;
    for (const auto& item : items) a.emplace_back(item);
    return json::Value(std::move(a));
  };
  json::Array keys;
  for (const auto& row : list.rows) {
    json::Object o;
    o["key"] = row.key;
    o["label"] = row.label;
    o["used_by"] = texts(row.used_by);
    o["stored"] = texts(row.stored);
    o["missing"] = texts(row.missing);
    json::Object refused;
    for (const auto& [label, why] : row.refused) refused[label] = why;
    o["refused"] = json::Value(std::move(refused));
    o["saved_at"] = row.saved_at ? json::Value(*row.saved_at) : json::Value();
    o["age"] = row.saved_at ? json::Value(publish::expiry::age_line(row.key, *row.saved_at, now)) : json::Value();
    keys.emplace_back(std::move(o));
  }
  json::Object answer;
  answer["keys"] = json::Value(std::move(keys));
  answer["other"] = texts(list.others);
  answer["other_missing"] = texts(list.others_missing);
  answer["unchecked"] = list.unchecked ? json::Value(*list.unchecked) : json::Value();
  return json::Value(std::move(answer));
}

Result<std::string> account_name(std::string_view key, std::optional<std::string_view> account) {
  const std::string trimmed(pl::text::trim_unicode(key));
  // The key as the list spells a family of keys: the part in <> is a host.
  if (const size_t open = trimmed.find('<'); open != std::string::npos)
    return std::unexpected(msg(fmt::format(
        "{} stands for a key per registry: write the registry's host in place of {}, as in {}ghcr.io or "
        "{}docker.io.",
        trimmed, trimmed.substr(open, trimmed.find('>', open) - open + 1), trimmed.substr(0, open),
        trimmed.substr(0, open))));
  auto profile = PL_TRY(secrets::parse_profile(account.value_or("")));
  std::string name = trimmed;
  if (profile) {
    auto [base, own] = secrets::split_profile(trimmed);
    if (own) return std::unexpected(msg(fmt::format("{} already names its account; drop --account {}.", trimmed, *profile)));
    name = secrets::with_profile(base, *profile);
  }
  PL_TRY(secrets::check_account(name));
  return name;
}

Result<std::string> store(secrets::Secrets& secrets, std::string_view key, std::optional<std::string_view> account,
                          std::string_view value) {
  const std::string name = PL_TRY(account_name(key, account));
  PL_TRY(credfile::validate_account(name, value));
  PL_TRY(secrets.set(name, value));
  return stored(secrets, phrase(name));
}

Result<std::string> store_file(secrets::Secrets& secrets, std::string_view key,
                               std::optional<std::string_view> account, const std::filesystem::path& file) {
  const std::string name = PL_TRY(account_name(key, account));
  auto loaded = PL_TRY(credfile::read_file(name, file));
  PL_TRY(secrets.set(name, loaded.text));
  std::string message = stored(secrets, fmt::format("{} from {}", phrase(name), loaded.info.file_name));
  if (loaded.info.key_id) {
    const std::string id_account = secrets::with_profile("asc:key_id", secrets::split_profile(name).second);
    if (!secrets.has(id_account)) {
      PL_TRY(secrets.set(id_account, *loaded.info.key_id));
      message += fmt::format("\nKey ID {} was taken from the file name and stored as {}.", *loaded.info.key_id,
                             id_account);
    }
  }
  if (loaded.info.client_email) {
    message += std::string_view(name).starts_with("chrome:")
                   ? fmt::format("\nAdd {} in the Chrome Web Store Developer Dashboard (Account) so it can publish.",
                                 *loaded.info.client_email)
                   : fmt::format("\nInvite {} in Play Console (Users and permissions) so it can publish.",
                                 *loaded.info.client_email);
  }
  return message;
}

Result<std::string> remove(secrets::Secrets& secrets, std::string_view key, std::optional<std::string_view> account) {
  const std::string name = PL_TRY(account_name(key, account));
  if (!secrets.has(name)) return fmt::format("Nothing is stored for {}.", phrase(name));
  PL_TRY(secrets.delete_(name));
  return fmt::format("Removed {}.", phrase(name));
}

Result<std::string> read_from_stdin(std::string_view label) {
  if (::isatty(STDIN_FILENO)) {
    auto typed = terminal::read_typed(fmt::format("Value for {} (hidden): ", label), false);
    switch (typed.end) {
      case terminal::Typed::End::line:
        if (pl::text::trim_unicode(typed.text).empty()) return std::unexpected(msg("No value was typed."));
        return std::move(typed.text);
      case terminal::Typed::End::input_ended:
        return std::unexpected(msg("No value was typed."));
      case terminal::Typed::End::failed:
        break;
    }
    return std::unexpected(io_message("the terminal could not be read"));
  }
  // A key is one line: a value cut at its first line end, or at a length,
  // would be stored as something other than what was given.
  constexpr size_t kLongest = 4096;
  std::string line = PL_TRY(terminal::read_piped(kLongest + 2));
  if (line.ends_with('\n')) line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  if (line.size() > kLongest) {
    crypto::memzero(line);
    return std::unexpected(msg(fmt::format(
        "The value piped in for {} is longer than 4096 bytes, so nothing was stored. A key that comes as a file is "
        "given with --file.",
        label)));
  }
  if (line.find_first_of("\r\n") != std::string::npos) {
    crypto::memzero(line);
    return std::unexpected(msg(fmt::format(
        "The value piped in for {} has more than one line, so nothing was stored: a key is one line. A key that "
        "comes as a file is given with --file.",
        label)));
  }
  if (pl::text::trim_unicode(line).empty())
    return std::unexpected(
        msg("No value was given: pipe the value in, or run this in a terminal and type it at the prompt."));
  return line;
}

Status refuse_file_key_without_file(std::string_view account) {
  if (!credfile::kind_of(account)) return {};
  std::string spelled(account);
  for (size_t at = spelled.find('#'); at != std::string::npos; at = spelled.find('#', at + 11))
    spelled.replace(at, 1, " --account ");
  auto key = secrets::split_profile(account).first;
  return std::unexpected(msg(fmt::format("{} comes as a file: portlark accounts set {} --file <path>.", key, spelled)));
}

size_t distance(std::string_view a, std::string_view b) { return ::pl::text::edit_distance(a, b); }

std::optional<std::string> unknown_key_note(const secrets::Secrets&, std::string_view account) {
  return unknown_key_note(rows_of(publish::registry::all()), account);
}

std::optional<std::string> unknown_key_note(const std::vector<KeyRow>& rows, std::string_view account) {
  const std::string key(secrets::split_profile(account).first);
  if (key.starts_with("env:") || key.starts_with("command:")) return std::nullopt;
  if (std::any_of(rows.begin(), rows.end(), [&](const KeyRow& r) { return row_holds(r, key); })) return std::nullopt;
  // A key some kind or its key check reads is used, listed or not.
  if (publish::reads_stored_key(key)) return std::nullopt;
  std::optional<std::pair<std::string, size_t>> nearest;
  for (const auto& row : rows) {
    const size_t d = distance(key, row.key);
    if (d < 3 && (!nearest || d < nearest->second)) nearest = {row.key, d};
  }
  // The removal names the account the key was stored under, as it was typed.
  const auto profile = secrets::split_profile(account).second;
  const std::string remove =
      profile ? fmt::format("portlark accounts remove {} --account {}", key, *profile)
              : fmt::format("portlark accounts remove {}", key);
  if (nearest)
    return fmt::format("Note: {} is not a key any destination uses. Did you mean {}? Remove it with: {}", key,
                       nearest->first, remove);
  return fmt::format("Note: {} is not a key any destination uses, so nothing reads it. Remove it with: {}", key,
                     remove);
}

std::string render_choices(const std::vector<publish::pick::Choice>& choices, std::string_view service) {
  const publish::pick::Finder* finder = publish::pick::finder(service);
  const std::string_view noun = finder ? finder->noun : "account";
  if (choices.empty())
    return fmt::format(
        "No {} was found. Make one first (for Cloudflare, sign in with wrangler login or save a token that can read "
        "account settings).\n",
        noun);
  std::string out;
  for (const auto& c : choices) {
    const std::string detail = c.detail.empty() ? "" : fmt::format(" ({})", c.detail);
    const std::string flags = finder ? finder->flags(c) : fmt::format("--set account_id={}", c.id);
    out += fmt::format("{}{}  {}\n", c.name, detail, flags);
  }
  out += fmt::format("Use one: portlark destinations set <product> <number> <the flags of that {}>.\n", noun);
  return out;
}

Result<std::string> find(secrets::Secrets& secrets, std::string_view service, std::optional<std::string_view> account) {
  const std::string word(pl::text::trim_unicode(service));
  const publish::pick::Finder* finder = publish::pick::finder(word);
  if (!finder)
    return std::unexpected(
        msg(fmt::format("There is nothing to find for \"{}\". It works for: netlify, vercel, cloudflare.", word)));
  auto profile = PL_TRY(secrets::parse_profile(account.value_or("")));
  const std::optional<std::string> token = PL_TRY(publish::pick::saved_token(secrets, word, as_view(profile)));
  if (finder->needs_token && !token)
    return std::unexpected(msg(fmt::format("No {} token is stored: {}", finder->host,
                                           publish::accounts_set_command(secrets::with_profile(word + ":token",
                                                                                               profile)))));
  const auto choices = PL_TRY(finder->list(as_view(token)));
  return render_choices(choices, word);
}

}  // namespace pl::cli::accounts_cmd
