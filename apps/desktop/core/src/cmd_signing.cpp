// Settings, Signing: a product's signing settings, the chosen identity
// checked against this Mac's Keychain, the notarization sign-in, notarytool
// profiles made and tested, the API key file moved into Accounts, and the
// Developer ID guide. The rules and sentences are flow::signing's.
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/flow/signing.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::body {

namespace {

namespace signing = flow::signing;

// Turns the result of a flow call that yields one sentence into an answer: the sentence becomes a
// JSON string, an error becomes a failure carrying its text.
Answer sentence(Result<std::string> r) {
  if (!r) return Answer::failure(text(r.error()));
  return Answer::success(json::Value(std::move(*r)));
}

}  // namespace

Answer get_signing(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& id = call.arg<std::string>(0);
  // The product is looked up only for its error, so an id the store refuses is answered with that
  // error before the settings are read.
  if (auto product = (*ctx)->store.product(id); !product) return Answer::failure(text(product.error()));
  return Answer::success(json::to_value(signing::signing_settings((*ctx)->store, id)));
}

Answer set_signing(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto saved = signing::replace_signing((*ctx)->store, call.arg<std::string>(0),
                                        call.arg<signing::SigningSettings>(1));
  if (!saved) return Answer::failure(text(saved.error()));
  // The answer is built from what replace_signing returned, not from the argument.
  return Answer::success(json::to_value(*saved));
}

Answer signing_check(Call& call) {
  return Answer::success(json::to_value(signing::check_chosen_identity(call.arg<std::optional<std::string>>(0))));
}

Answer code_identities(Call&) {
  auto all = package::sign::all_identities();
  if (!all) return Answer::failure(text(all.error()));
  return Answer::success(json::to_value(*all));
}

Answer notary_view(Call& call) {
  // The id is copied into the closure, which runs on another pool's thread while this one waits.
  // blocking() answers the failure itself when the library is not open, so there is no context
  // check here.
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    return Answer::success(json::to_value(signing::notary_view(*ctx, id)));
  });
}

Answer notary_test_profile(Call& call) { return sentence(signing::test_notary_profile(call.arg<std::string>(0))); }

Answer notary_store_profile(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  // The form is filled by position: arguments 1 to 4 must keep the order of the members of
  // ProfileForm, and argument 0 is passed beside it. Reordering the command's arguments means
  // changing these indexes too.
  const package::notary::ProfileForm form{call.arg<std::string>(1), call.arg<std::string>(2),
                                          call.arg<std::string>(3), call.arg<std::string>(4)};
  return sentence(signing::store_notary_profile(**ctx, call.arg<std::string>(0), form));
}

Answer move_notary_key(Call& call) {
  std::string id = call.arg<std::string>(0);
  return blocking(call.app().core(), [id](const std::shared_ptr<Context>& ctx) {
    // Both kinds of outcome pass through sentence(), so a failed move reaches the caller as a
    // failure with its text.
    return sentence(signing::move_notary_key_to_accounts(*ctx, id));
  });
}

Answer developer_id_guide(Call&) { return Answer::success(json::to_value(signing::developer_id_guide())); }

}  // namespace pl::desktop::body
