#include "testkit/ssh.hpp"

#include <pwd.h>
#include <unistd.h>

#include <sstream>

#include "testkit/http_server.hpp"
#include "testkit/unprivileged.hpp"

namespace testkit {

namespace fs = std::filesystem;

namespace {

RunResult sh(const std::string& script) { return run_program("/bin/sh", {"-c", script}); }

}  // namespace

Sshd::Sshd(Session session) {
  if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/ssh-keygen") || !fs::exists("/usr/bin/rsync")) {
    skip = "sshd, ssh-keygen or rsync is not installed: run scripts/install-deps";
    return;
  }
  // sshd wants its privilege-separation folder when started as root.
  if (geteuid() == 0) fs::create_directories("/run/sshd");
  if (const passwd* pw = getpwuid(geteuid())) user = pw->pw_name;
  for (const char* type : {"ed25519", "ecdsa", "rsa"})
    keygen(std::string("-t ") + type + " -f '" + (t / ("host_" + std::string(type))).string() + "'");
  keygen("-t ed25519 -f '" + client().string() + "'");
  fs::copy_file(t / "client.pub", t / "authorized_keys");
  port = held.port();
  session_user = user;
  std::string forced;
  if (session == Session::unprivileged && skip.empty()) {
    // sshd logs in as usual; the forced command then runs the session, in
    // its own home, as the account without privileges (setpriv, as root).
    std::string become;
    fs::create_directories(home_on_server());
    if (geteuid() == 0) {
      const passwd* account = getpwnam(kUnprivilegedAccount);
      if (account == nullptr || account->pw_uid == 0) {
        skip = std::string("this case's server sessions run as ") + kUnprivilegedAccount +
               ", which is missing: run scripts/install-deps test as root";
        return;
      }
      session_user = kUnprivilegedAccount;
      fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
      (void)::chown(home_on_server().c_str(), account->pw_uid, account->pw_gid);
      become = "setpriv --reuid=" + std::to_string(account->pw_uid) + " --regid=" + std::to_string(account->pw_gid) +
               " --clear-groups ";
    }
    write_exec_script(t / "session", "cd '" + home_on_server().string() + "' || exit 1\nexport HOME='" +
                                         home_on_server().string() +
                                         "'\nif [ -z \"$SSH_ORIGINAL_COMMAND\" ]; then exec " + become +
                                         "/usr/lib/openssh/sftp-server; fi\nexec " + become +
                                         "/bin/sh -c \"$SSH_ORIGINAL_COMMAND\"");
    forced = "ForceCommand " + (t / "session").string() + "\n";
  }
  write_file(t / "sshd_config",
             "Port " + std::to_string(port) +
                 "\nListenAddress 127.0.0.1\n"
                 "HostKey " + (t / "host_ed25519").string() + "\nHostKey " + (t / "host_ecdsa").string() +
                 "\nHostKey " + (t / "host_rsa").string() + "\nAuthorizedKeysFile " +
                 (t / "authorized_keys").string() + "\nPidFile " + (t / "sshd.pid").string() +
                 "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                 "Subsystem sftp /usr/lib/openssh/sftp-server\n" + forced);
  // The person's own ssh config is never read.
  write_exec_script(bin.bin_dir() / "ssh", "exec /usr/bin/ssh -F /dev/null \"$@\"");
  peer = std::make_unique<Peer>("/usr/sbin/sshd", std::vector<std::string>{"-D", "-e", "-f", (t / "sshd_config").string()});
  if (!peer->line_starting("Server listening on 127.0.0.1 port " + std::to_string(port)))
    skip = "sshd did not start: " + peer->output();
}

void Sshd::keygen(const std::string& args) {
  auto made = sh("ssh-keygen -q -N '' " + args);
  if (made.status != 0) skip = "ssh-keygen failed: " + made.err;
}

std::string Sshd::fingerprint(const std::string& type) const {
  auto listed = sh("ssh-keygen -l -f '" + (t / ("host_" + type + ".pub")).string() + "'");
  std::istringstream words(listed.out);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

std::string Sshd::config(const std::string& more) const {
  return R"({"kind":"server","label":"Web","settings":{"host":"127.0.0.1","port":")" + std::to_string(port) +
         R"(","user":")" + user + R"(","path":")" + (t / "remote").string() + R"(","key_path":")" +
         client().string() + R"(","known_hosts_file":")" + known().string() + R"(","tool_path.ssh":")" +
         (bin.bin_dir() / "ssh").string() + "\"" + more + "}}";
}

}  // namespace testkit
