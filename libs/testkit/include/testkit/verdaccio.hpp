#pragma once
// A real npm registry on 127.0.0.1: the verdaccio that scripts/install-deps
// installs in tests/npm-registry, with htpasswd sign-in, no uplinks and
// publishing only for signed-in users, and the user "alice" with her token.
// One for a whole test program (`verdaccio()`); it ends with the program.

#include <sys/types.h>

#include <string>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

struct Verdaccio {
  TempDir dir;
  pid_t pid = 0;
  // Held until verdaccio goes, which binds it itself.
  const HeldPort held;
  uint16_t port = 0;
  std::string token;
  // Why the registry is not there (not installed, did not start); tests skip with it.
  std::string why_not;

  Verdaccio();
  ~Verdaccio();
  Verdaccio(const Verdaccio&) = delete;
  Verdaccio& operator=(const Verdaccio&) = delete;
  std::string url() const;
};

Verdaccio& verdaccio();

}  // namespace testkit
