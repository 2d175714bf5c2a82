#include "pl/flow/github_remote.hpp"

#include <string>

namespace pl::flow::destinations {

std::optional<detect::source::GitHubRepo> github_remote(std::string_view address) {
  using detect::source::kGitHubHost;
  const std::string ssh = "git@" + std::string(kGitHubHost) + ":";
  const std::string ssh_scheme = "ssh://git@" + std::string(kGitHubHost) + "/";
  std::string_view rest;
  if (address.starts_with(ssh)) {
    rest = address.substr(ssh.size());
  } else if (address.starts_with(ssh_scheme)) {
    rest = address.substr(ssh_scheme.size());
  } else {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view after = address.substr(scheme + 3);
    if (auto at = after.rfind('@'); at != std::string_view::npos) after.remove_prefix(at + 1);
    const std::string host = std::string(kGitHubHost) + "/";
    if (!after.starts_with(host) || after.size() == host.size()) return std::nullopt;
    rest = after.substr(host.size());
  }
  auto repo = detect::source::parse_github(rest);
  if (!repo) return std::nullopt;
  return std::move(*repo);
}

}  // namespace pl::flow::destinations
