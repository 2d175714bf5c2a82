#pragma once
// A real npm registry for a test: verdaccio from tests/npm-registry on a
// HeldPort of 127.0.0.1, with htpasswd sign-in, no uplinks and publishing
// only for signed-in users; the user "alice" and her token made once. A
// watcher ends it with the test program, however that ends.

#include <string>
#include <sys/types.h>

#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

class Verdaccio {
 public:
  Verdaccio();
  ~Verdaccio();
  Verdaccio(const Verdaccio&) = delete;
  Verdaccio& operator=(const Verdaccio&) = delete;

  // "http://127.0.0.1:{port}/".
  std::string url() const;
  uint16_t port() const { return port_; }
  // alice's token, for publishing.
  const std::string& token() const { return token_; }
  // Why the registry is not there (what to install), empty when it is.
  const std::string& why_not() const { return why_not_; }

 private:
  TempDir dir_;
  pid_t pid_ = 0;
  // Held until verdaccio goes, which binds it itself.
  const HeldPort held_;
  uint16_t port_ = 0;
  std::string token_;
  std::string why_not_;
};

// One verdaccio for the whole test program, started at its first use.
Verdaccio& shared_verdaccio();

}  // namespace testkit
