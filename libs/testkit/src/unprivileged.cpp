#include "testkit/unprivileged.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>

namespace testkit {

namespace fs = std::filesystem;

namespace {

void give_to(const fs::path& path, uid_t uid, gid_t gid) {
  std::error_code ec;
  (void)::lchown(path.c_str(), uid, gid);
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), uid, gid);
}

}  // namespace

std::optional<std::string> as_unprivileged(const std::vector<fs::path>& give, const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return std::nullopt;
  }
  const passwd* account = ::getpwnam(kUnprivilegedAccount);
  if (account == nullptr || account->pw_uid == 0)
    return std::string("this case runs as the account ") + kUnprivilegedAccount +
           ", which is missing: run scripts/install-deps test as root";
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  for (const auto& path : give) give_to(path, uid, gid);
  std::fflush(nullptr);
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed, so the case did not run as " << kUnprivilegedAccount;
    return std::nullopt;
  }
  if (pid == 0) {
    int status = 3;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
      std::fprintf(stderr, "could not become %s\n", kUnprivilegedAccount);
    } else {
      try {
        body();
        status = ::testing::Test::HasFailure() ? 1 : 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the case threw: %s\n", e.what());
        status = 2;
      } catch (...) {
        std::fprintf(stderr, "the case threw\n");
        status = 2;
      }
    }
    std::fflush(nullptr);
    std::cout.flush();
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << "the case failed as the account " << kUnprivilegedAccount << " (its failures are above)";
  return std::nullopt;
}

}  // namespace testkit
