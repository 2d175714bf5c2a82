#pragma once
// Approvals a test gives as the person would, and shares with the programs it
// starts. A yes carries a seal whose key lives where the secrets do; with
// secrets in memory that is one process, so a yes given in one would be asked
// again in the next. Tests whose processes see each other's approvals keep
// their secrets in the keyring of the test session (scripts/with-keyring), as
// the person's programs share theirs; without a keyring they skip
// (`keyring_missing`).

#include <filesystem>
#include <string_view>

#include "pl/library/context.hpp"
#include "pl/model/product.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

// The environment with PORTLARK_SECRETS taken off, so the programs started
// with it read the key that sealed the test's approvals.
Env sharing_approvals(Env env);

// The store's context with its secrets in the session's keyring, offline and
// untrimmed: what is approved through it holds in those programs.
pl::Context approving_context(const std::filesystem::path& store_root);

// The environment with the secrets, the seal key among them, in a file of
// the test's own (PORTLARK_SECRETS=file, "portlark/secrets.json" under
// `config`): a request one program files, and a yes it gives, hold in the
// next, with no keyring and nothing shared with other tests.
Env lasting_secrets(Env env, const std::filesystem::path& config);

// The store's context with its secrets in that same file, offline and
// untrimmed: what it files holds in the programs run with lasting_secrets.
pl::Context lasting_context(const std::filesystem::path& store_root, const std::filesystem::path& config);

// Approves the build of every target of the product (no environment), as a
// yes to each build request would.
void approve_builds(const std::filesystem::path& store_root, const pl::model::Product& product);

}  // namespace testkit
