// The window's way into the secret store. Every name is checked before
// anything else, a credential is checked before it is stored, and a value
// never comes back to the page (plain identifiers excepted).
#include <map>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/credfile.hpp"
#include "pl/store/secrets.hpp"

namespace pl::desktop::body {

namespace {

// The checked file's content, or the store's sentence.
Result<credfile::Loaded> checked_file(const std::string& account, const std::string& path) {
  PL_TRY(secrets::check_account(account));
  return credfile::read_file(account, path);
}

}  // namespace

Answer secret_accounts(Call& call) {
  return blocking(call.app().core(), [](const std::shared_ptr<Context>& ctx) {
    return Answer::success(json::to_value(ctx->secrets.accounts()));
  });
}

Answer set_secret(Call& call) {
  std::string account = call.arg<std::string>(0);
  std::string value = call.arg<std::string>(1);
  return blocking(call.app().core(), [account, value](const std::shared_ptr<Context>& ctx) {
    auto stored = [&]() -> Status {
      PL_TRY(secrets::check_account(account));
      PL_TRY(credfile::validate_account(account, value));
      // Stored trimmed, as a credential file's text is.
      return ctx->secrets.set(account, text::trim_unicode(value));
    }();
    return stored ? Answer::success(nullptr) : Answer::failure(text(stored.error()));
  });
}

Answer set_secret_from_file(Call& call) {
  std::string account = call.arg<std::string>(0);
  std::string path = call.arg<std::string>(1);
  return blocking(call.app().core(), [account, path](const std::shared_ptr<Context>& ctx) {
    auto stored = [&]() -> Result<credfile::Info> {
      credfile::Loaded loaded = PL_TRY(checked_file(account, path));
      PL_TRY(ctx->secrets.set(account, loaded.text));
      return loaded.info;
    }();
    return stored ? Answer::success(json::to_value(*stored)) : Answer::failure(text(stored.error()));
  });
}

Answer inspect_credential_file(Call& call) {
  std::string account = call.arg<std::string>(0);
  std::string path = call.arg<std::string>(1);
  return blocking([account, path] {
    auto loaded = checked_file(account, path);
    return loaded ? Answer::success(json::to_value(loaded->info)) : Answer::failure(text(loaded.error()));
  });
}

Answer plain_values(Call& call) {
  auto accounts = call.arg<std::vector<std::string>>(0);
  return blocking(call.app().core(), [accounts](const std::shared_ptr<Context>& ctx) {
    std::map<std::string, std::string> found;  // byte order of names
    for (const std::string& account : accounts) {
      if (!secrets::check_account(account) || !credfile::is_plain(account)) continue;
      // Quietly: the keyring never asks the person for permission here.
      auto value = ctx->secrets.get_quiet(account);
      if (value && *value) found[account] = std::move(**value);
    }
    json::Object out;
    for (auto& [account, value] : found) out.push_back_unchecked(account, json::Value(std::move(value)));
    return Answer::success(json::Value(std::move(out)));
  });
}

Answer secret_dates(Call& call) {
  return blocking(call.app().core(), [](const std::shared_ptr<Context>& ctx) {
    json::Object out;
    for (auto& [account, at] : ctx->secrets.saved_dates()) out.set(std::move(account), json::Value(at));
    return Answer::success(json::Value(std::move(out)));
  });
}

// The stored keys their service refused, with the sentence it was refused
// with: kept until a check passes or a new key is saved.
Answer secret_refusals(Call& call) {
  return blocking(call.app().core(), [](const std::shared_ptr<Context>& ctx) {
    json::Object out;
    for (auto& [account, why] : ctx->secrets.refused_keys()) out.set(std::move(account), json::Value(std::move(why)));
    return Answer::success(json::Value(std::move(out)));
  });
}

Answer delete_secret(Call& call) {
  std::string account = call.arg<std::string>(0);
  return blocking(call.app().core(), [account](const std::shared_ptr<Context>& ctx) {
    auto deleted = [&]() -> Status {
      PL_TRY(secrets::check_account(account));
      return ctx->secrets.delete_(account);
    }();
    return deleted ? Answer::success(nullptr) : Answer::failure(text(deleted.error()));
  });
}

}  // namespace pl::desktop::body
