// What a key check leaves behind: a refused key stays marked with the
// check's sentence, so the destinations that use it and the Accounts screen
// say so after the check's answer is gone.
#include "pl/publish/keycheck.hpp"
#include "pl/store/secrets.hpp"

namespace pl::publish::keycheck {

void remember(secrets::Secrets& secrets, std::string_view account, const KeyCheck& verdict) {
  if (!secrets.has(account)) return;
  if (verdict.state == CheckState::rejected) (void)secrets.mark_refused(account, verdict.text);
  if (verdict.state == CheckState::ok) (void)secrets.mark_refused(account, std::nullopt);
}

}  // namespace pl::publish::keycheck
