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
  // Whom a login's session runs as. `unprivileged`: the account of
  // unprivileged.hpp when the tests run as root (root passes every
  // permission bit, so a folder the login may not write needs another
  // account), else the user running the tests; its home is home_on_server().
  enum class Session { own, unprivileged };

  TempDir t;
  FakeBin bin{t / "home"};
  // Held for sshd, which binds it itself, until the server goes.
  HeldPort held;
  std::unique_ptr<Peer> peer;
  int port = 0;
  std::string user;
  // Why the server is not there (a missing program, a failed start); tests skip with it.
  std::string skip;

  explicit Sshd(Session session = Session::own);
  // ssh-keygen -q -N '' with the arguments; a failure sets `skip`.
  void keygen(const std::string& args);
  std::filesystem::path client() const { return t / "client"; }
  std::filesystem::path known() const { return t / "known_hosts"; }
  // An unprivileged session's home and working folder, its own to write.
  std::filesystem::path home_on_server() const { return t / "server"; }
  // The account an unprivileged session runs as, as `id -un` names it.
  std::string session_user;
  // The host key's fingerprint as ssh-keygen -l shows it ("ed25519", "ecdsa", "rsa").
  std::string fingerprint(const std::string& type) const;
  // A "server" destination for it as JSON, labelled "Web", uploading to
  // "<t>/remote", trusting only `known()`; `more` adds settings members.
  std::string config(const std::string& more = "") const;
};

}  // namespace testkit

#define PL_NEEDS_SSHD(server) \
  if (!(server).skip.empty()) GTEST_SKIP() << (server).skip
