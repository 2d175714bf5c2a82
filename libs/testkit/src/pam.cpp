#include "testkit/pam.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testkit {

namespace {

// The file of an installed package whose path ends with `suffix`, from its
// own list of files.
std::optional<std::string> package_file(const std::string& package, const std::string& suffix) {
  auto listed = run_program("dpkg", {"-L", package});
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(suffix)) return line;
  return std::nullopt;
}

// The sanitizer runtime this test runs with, which a child built the same
// way needs loaded before pam_wrapper.
std::optional<std::string> sanitizer_runtime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
  }
  return std::nullopt;
}

std::string own_user() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A folder pam_wrapper made for a test's child that has ended without
// removing it (killed, or gone through exec or _exit). pam_wrapper clears
// such folders itself only for process ids below 65536, so on a machine
// with more they would fill every letter and no child could start.
bool left_behind(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder / "portlark", ec)) return false;
  std::ifstream in(folder / "pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

PamTurn::PamTurn() {
  auto lock = pl::store::lock_exclusive("/tmp/portlark-tests-pam.lock");
  if (!lock) throw std::runtime_error("cannot lock /tmp/portlark-tests-pam.lock: " + lock.error().display());
  lock_ = std::move(*lock);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 5 && name.starts_with("pam.") && left_behind(entry.path())) fs::remove_all(entry.path(), ec);
  }
}

std::optional<Env> pam_wrapper_env(const PamTurn&, const fs::path& dir, std::string_view password, Env env,
                                   std::string_view shadow_field) {
  const auto wrapper = package_file("libpam-wrapper", "/libpam_wrapper.so");
  const auto matrix = package_file("libpam-wrapper", "/pam_matrix.so");
  const auto nss = package_file("libnss-wrapper", "/libnss_wrapper.so");
  if (!wrapper || !matrix || !nss) return std::nullopt;
  // The user's own shadow entry, so the test does not depend on this
  // machine's (root's is locked in a container).
  write_file(dir / "shadow", own_user() + ":" + std::string(shadow_field) + ":20000:0:99999:7:::\n");
  env["NSS_WRAPPER_SHADOW"] = (dir / "shadow").string();
  const fs::path passdb = dir / "passdb";
  write_file(passdb, own_user() + ":" + std::string(password) + ":portlark\n");
  const std::string rules = "auth required " + *matrix + " passdb=" + passdb.string() + "\naccount required " +
                            *matrix + " passdb=" + passdb.string() + "\n";
  // "other" too: pam_wrapper looks for it and would say so on standard error.
  write_file(dir / "services/portlark", rules);
  write_file(dir / "services/other", rules);
  env["PAM_WRAPPER"] = "1";
  env["PAM_WRAPPER_SERVICE_DIR"] = (dir / "services").string();
  if (auto asan = sanitizer_runtime()) {
    env["LD_PRELOAD"] = *asan + " " + *wrapper + " " + *nss;
    env["PAM_WRAPPER_DISABLE_DEEPBIND"] = "1";
  } else {
    env["LD_PRELOAD"] = *wrapper + " " + *nss;
  }
  return env;
}

}  // namespace testkit
