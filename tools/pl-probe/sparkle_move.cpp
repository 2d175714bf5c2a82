// pl-probe sparkle export ID | import ID | public-of: moving a Sparkle key
// between Macs; the key text comes on standard input. The secret store is the
// store root's (PORTLARK_SECRETS=memory keeps it in memory, filled by
// --secret ACCOUNT=VALUE).
#include <iostream>
#include <iterator>

#include "pl/base/crypto.hpp"
#include "pl/release/sparkle.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

std::string read_stdin() { return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()}; }

int printed(pl::Result<std::string> r) {
  if (!r) return probe::fail(r.error());
  const int status = probe::println(*r);
  pl::crypto::memzero(*r);
  return status;
}

int run(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret"});
  if (verb == "public-of" && p.empty()) {
    std::string text = read_stdin();
    auto key = pl::sparkle::sparkle_public_of(text);
    pl::crypto::memzero(text);
    return printed(std::move(key));
  }
  if (p.size() != 1) return probe::usage("sparkle");
  return probe::with_secrets(a, [&](pl::secrets::Secrets& secrets) {
    if (verb == "export") return printed(pl::sparkle::sparkle_export(secrets, p[0]));
    std::string text = read_stdin();
    auto key = pl::sparkle::sparkle_import(secrets, p[0], text);
    pl::crypto::memzero(text);
    return printed(std::move(key));
  });
}

PL_PROBE_VERBS("sparkle", "export import public-of", run,
               "export ID | import ID < KEY | public-of < KEY   (with [--secret ACCOUNT=VALUE]...)");

}  // namespace
