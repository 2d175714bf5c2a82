#include "pl/runner/git_overrides.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/child.hpp"
#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"

namespace pl::runner {

namespace {

using Override = std::pair<std::string, std::string>;

void overrides_for(std::string_view name, std::vector<Override>& out) {
  auto first = name.find('.');
  if (first == std::string_view::npos) return;
  auto last = name.rfind('.');
  std::string_view section = name.substr(0, first);
  std::string_view key = name.substr(last + 1);
  std::string_view sub = last > first ? name.substr(first + 1, last - first - 1) : std::string_view{};
  auto same = [&](std::string value) { out.emplace_back(std::string(name), std::move(value)); };

  if (section == "credential") {
    if (key == "helper") same("");
  } else if (section == "filter") {
    for (const char* k : {"clean", "smudge", "process"}) out.emplace_back(fmt::format("filter.{}.{}", sub, k), "");
    out.emplace_back(fmt::format("filter.{}.required", sub), "false");
  } else if (section == "remote") {
    if (key == "receivepack") same("git-receive-pack");
    if (key == "uploadpack") same("git-upload-pack");
  } else if (section == "gpg") {
    if (key == "program") same("false");
  } else if (section == "log") {
    if (key == "showsignature") same("false");
  } else if (section == "core") {
    if (key == "askpass" || key == "gitproxy" || key == "alternaterefscommand") same("");
    if (key == "sshcommand") same("ssh");
  } else if (section == "diff") {
    if (key == "command" || key == "external" || key == "textconv") same("");
  }
}

}  // namespace

EnvPairs git_overrides_from(std::string_view listing) {
  std::string text = text::from_utf8_lossy(listing);
  std::vector<Override> ovs{{"protocol.ext.allow", "never"}};
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;  // a scope without a name ends the listing
    std::string_view scope = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
    if (rest.empty()) break;
    nul = rest.find('\0');
    std::string_view name = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    if (scope == "local" || scope == "worktree") overrides_for(name, ovs);
  }
  EnvPairs env;
  env.reserve(1 + 2 * ovs.size());
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(ovs.size()));
  for (size_t i = 0; i < ovs.size(); ++i) {
    env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", i), std::move(ovs[i].first));
    env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", i), std::move(ovs[i].second));
  }
  return env;
}

EnvPairs git_overrides(const std::filesystem::path& git, const std::filesystem::path& cwd) {
  return *git_overrides_until(git, cwd, std::nullopt);
}

std::optional<EnvPairs> git_overrides_until(const std::filesystem::path& git, const std::filesystem::path& cwd,
                                            std::optional<std::chrono::steady_clock::time_point> deadline,
                                            int cancel_fd) {
  std::string listing;
  auto pipe = child::make_pipe();
  if (!pipe) return git_overrides_from(listing);
  child::Spec spec{.path = git.string(),
                   .args = {"config", "--list", "--show-scope", "--name-only", "-z"},
                   .cwd = cwd.string(),
                   .out = pipe->write.get(),
                   .new_group = true};
  auto pid = child::spawn(spec);
  if (!pid) return git_overrides_from(listing);
  pipe->write.reset();
  bool stopped = false;
  char buf[16384];
  while (true) {
    int wait_ms = -1;
    if (deadline) {
      const auto now = clock::steady_now();
      if (now >= *deadline) {
        stopped = true;
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    pollfd fds[2] = {{pipe->read.get(), POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN)) {
      stopped = true;
      break;
    }
    if (n == 0) continue;  // the deadline is checked at the top
    const ssize_t got = ::read(pipe->read.get(), buf, sizeof buf);
    if (got > 0) {
      listing.append(buf, static_cast<size_t>(got));
    } else if (!(got < 0 && errno == EINTR)) {
      break;
    }
  }
  if (stopped && *pid > 1) ::kill(-*pid, SIGKILL);
  child::wait_blocking(*pid);
  if (stopped) return std::nullopt;
  return git_overrides_from(listing);
}

bool is_git_command(const std::vector<std::string>& args) {
  return args.size() >= 4 && args[0] == "-c" && args[1] == "core.fsmonitor=false" && args[2] == "-c" &&
         args[3] == "core.hooksPath=/dev/null";
}

}  // namespace pl::runner
