#pragma once
// A real OpenSSH server on 127.0.0.1 for one test: its own host keys
// (ED25519, ECDSA, RSA), one throw-away client key that it accepts, and a
// home folder whose ssh ignores the person's own ssh config.

#include <filesystem>
#include <memory>
#include <string>

#include "testkit/http_server.hpp"
#include "testkit/peer.hpp"
#include "testkit/testkit.hpp"

namespace testkit {

struct Sshd {
  TempDir t;
  FakeBin bin{t / "home"};
  // Held for sshd, which binds it itself, until the server goes.
  HeldPort held;
  std::unique_ptr<Peer> peer;
  int port = 0;
  std::string user;
  // Why the server is not there (a missing program, a failed start); tests skip with it.
  std::string skip;

  Sshd();
  // ssh-keygen -q -N '' with the arguments; a failure sets `skip`.
  void keygen(const std::string& args);
  std::filesystem::path client() const { return t / "client"; }
  std::filesystem::path known() const { return t / "known_hosts"; }
  // The host key's fingerprint as ssh-keygen -l shows it ("ed25519", "ecdsa", "rsa").
  std::string fingerprint(const std::string& type) const;
  // A "server" destination for it as JSON, labelled "Web", uploading to
  // "<t>/remote", trusting only `known()`; `more` adds settings members.
  std::string config(const std::string& more = "") const;
};

}  // namespace testkit

#define PL_NEEDS_SSHD(server) \
  if (!(server).skip.empty()) GTEST_SKIP() << (server).skip
