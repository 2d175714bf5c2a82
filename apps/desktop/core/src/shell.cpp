// The shell's own commands built so far.
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/json/json.hpp"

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
