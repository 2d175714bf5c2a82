#include "pl/runner/git_overrides.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "child.hpp"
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

std::string read_all(int fd) {
  std::string out;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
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
  std::string listing;
  if (auto pipe = child::make_pipe()) {
    child::Spec spec{.path = git.string(),
                     .args = {"config", "--list", "--show-scope", "--name-only", "-z"},
                     .cwd = cwd.string(),
                     .out = pipe->write.get()};
    if (auto pid = child::spawn(spec)) {
      pipe->write.reset();
      listing = read_all(pipe->read.get());
      child::wait_blocking(*pid);
    }
  }
  return git_overrides_from(listing);
}

bool is_git_command(const std::vector<std::string>& args) {
  return args.size() >= 4 && args[0] == "-c" && args[1] == "core.fsmonitor=false" && args[2] == "-c" &&
         args[3] == "core.hooksPath=/dev/null";
}

}  // namespace pl::runner
