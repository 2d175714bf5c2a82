// The shell's own commands built so far.
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/logins.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/secrets.hpp"
#include "pl/tools/known.hpp"

namespace pl::desktop::body {

Answer check_for_updates(Call&) {
  // Only a release build checks; this build has no update check to start yet.
  if (updater::is_release()) updater::check();
  return Answer::success(nullptr);
}

Answer list_products(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto products = (*ctx)->store.products();
  if (!products) return Answer::failure(products.error().display());
  return Answer::success(json::to_value(*products));
}

Answer set_log_job(Call& call) {
  call.app().log_job().set(call.arg<std::optional<std::string>>(0));
  return Answer::success(nullptr);
}

}  // namespace pl::desktop::body

// Tools, sign-ins, key checks and recovery notes.
namespace pl::desktop::body {

Answer recovery_notes(Call&) { return Answer::success(json::to_value(store::take_recovery_notes())); }

Answer host_facts(Call&) {
  const model::Host host = model::this_host();
  json::Object o;
  o["mac"] = json::Value(host == model::Host::mac);
  o["this_computer"] = json::Value(model::this_computer(host));
  o["keyring"] = json::Value(model::keyring_name(host));
  o["file_manager"] = json::Value(model::file_manager_name(host));
  o["trash"] = json::Value(model::trash_name(host));
  o["videos"] = json::Value("~/" + std::string(model::videos_folder(host)));
  // Notarization runs Apple's notarytool, which only a Mac has.
  o["notarizes"] = json::Value(host == model::Host::mac);
  return Answer::success(json::Value(std::move(o)));
}

Answer tool_statuses(Call&) {
  return blocking([] { return Answer::success(json::to_value(tools::all_statuses())); });
}

Answer tool_logins(Call&) { return Answer::success(json::to_value(publish::logins::detect())); }

Answer check_key(Call& call) {
  const std::string& account = call.arg<std::string>(0);
  if (auto named = secrets::check_account(account); !named) return Answer::failure(text(named.error()));
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const publish::keycheck::KeyCheck verdict = publish::keycheck::check_key(**ctx, account);
  publish::keycheck::remember((*ctx)->secrets, account, verdict);
  return Answer::success(json::to_value(verdict));
}

}  // namespace pl::desktop::body
