#pragma once
// `--secret ACCOUNT=VALUE`, repeatable, written after the verb: each value is
// stored through the verb's secret store (Secrets::set) before its library
// call. Refused unless PORTLARK_SECRETS=memory, or =file with
// XDG_CONFIG_HOME naming the test's own folder, so no test value reaches the
// keyring. The memory store's index folder goes when this is dropped.

#include <optional>
#include <string>

#include "pl/store/names.hpp"
#include "pl/store/secrets.hpp"
#include "probe.hpp"

#include "pl/base/error.hpp"

namespace pl {
class Context;
}

namespace probe {

// PORTLARK_SECRETS is exactly "memory": secrets live in this process only.
bool memory_secrets();
// The context of the store at PORTLARK_HOME (or the default root), with
// secrets in memory when memory_secrets() says so.
pl::Result<pl::Context> open_context();

class GivenSecrets {
 public:
  GivenSecrets(Args args, pl::secrets::Secrets& secrets);
  ~GivenSecrets();
  GivenSecrets(const GivenSecrets&) = delete;
  GivenSecrets& operator=(const GivenSecrets&) = delete;
  // 0, or the exit status the verb ends with (the reason already printed).
  int status() const { return status_; }

 private:
  int status_ = 0;
  std::optional<std::string> index_dir_;
};

// Runs body with the process's secret store (the store root's, or memory),
// filled from --secret first.
template <class F>
int with_secrets(Args args, F&& body) {
  auto secrets = pl::secrets::Secrets::from_env(pl::store::default_root());
  GivenSecrets given(args, secrets);
  if (given.status() != 0) return given.status();
  return body(secrets);
}

}  // namespace probe
