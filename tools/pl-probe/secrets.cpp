// pl-probe secrets VERB ...: the secret store under the store root
// (PORTLARK_HOME) and the keyring, from processes of their own: values set by
// one process and read by the next, two processes racing, a locked keyring.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "pl/store/secrets.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

namespace sec = pl::secrets;

// "-" reads the value from standard input, so it need not stand on a command line.
std::string value_arg(const std::string& arg) {
  if (arg != "-") return arg;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int print_value(const pl::Result<std::optional<std::string>>& r, const std::string& account) {
  if (!r) return probe::fail(r.error());
  if (!*r) return probe::fail(pl::not_found("secret " + account));
  return probe::println(**r);
}

}  // namespace

int probe::area::secrets(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  // The keyring backend alone, without the index.
  if (verb == "keychain-get" && pos.size() == 1) {
    sec::Keychain k;
    return print_value(probe::flag(a, "--quiet") ? k.get_quiet(pos[0]) : k.get(pos[0]), pos[0]);
  }
  if (verb == "keychain-set" && pos.size() == 2) {
    if (auto r = sec::Keychain().set(pos[0], value_arg(pos[1])); !r) return probe::fail(r.error());
    return 0;
  }

  // The secret store of the store root.
  auto secrets = sec::Secrets::from_env(pl::store::default_root());
  if (verb == "set" && pos.size() == 2) {
    if (auto r = secrets.set(pos[0], value_arg(pos[1])); !r) return probe::fail(r.error());
    return 0;
  }
  if (verb == "get" && pos.size() == 1)
    return print_value(probe::flag(a, "--quiet") ? secrets.get_quiet(pos[0]) : secrets.get(pos[0]), pos[0]);
  if (verb == "delete" && pos.size() == 1) {
    if (auto r = secrets.delete_(pos[0]); !r) return probe::fail(r.error());
    return 0;
  }
  if (verb == "get-or-create" && pos.size() == 2) {
    auto r = secrets.get_or_create(pos[0], [&]() -> pl::Result<std::string> { return value_arg(pos[1]); });
    if (!r) return probe::fail(r.error());
    return probe::println(r->second ? "created" : "existing");
  }
  return probe::usage("secrets");
}
