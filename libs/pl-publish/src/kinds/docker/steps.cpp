#include "pl/publish/kinds/docker.hpp"

#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"

namespace pl::publish::docker {

std::string registry_of(std::string_view image) {
  auto slash = image.find('/');
  if (slash != std::string_view::npos) {
    std::string_view first = image.substr(0, slash);
    if (!first.empty() && (first.find_first_of(".:") != std::string_view::npos || first == "localhost"))
      return std::string(first);
  }
  return std::string(hosts::kDockerHubHost);
}

std::string account(const model::DestinationConfig& config) {
  auto image = common::opt(config, "image");
  return "docker:" + (image ? registry_of(*image) : std::string(hosts::kDockerHubHost));
}

std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config) {
  return daemon_requirement(config, kDaemonLimit);
}

std::optional<Requirement> daemon_requirement(const model::DestinationConfig& config,
                                              std::chrono::milliseconds limit) {
  const std::string program = common::tool(config, "docker");
  if (!tools::find(program)) return std::nullopt;
  std::string said;
  auto sink = [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::info) return;
    said += line.text;
    said += '\n';
  };
  runner::RunOptions opts;
  opts.timeout = limit;
  auto outcome = runner::run(common::cmd(program, {"info"}, ""), store::home_dir(), std::move(opts), sink);
  if (!outcome || outcome->ok()) return std::nullopt;
  const std::string lower = text::to_ascii_lower(said);
  const bool down = outcome->timed_out || lower.find("daemon") != std::string::npos ||
                    lower.find("connect") != std::string::npos || lower.find("socket") != std::string::npos;
  if (!down) return std::nullopt;
  return Requirement::tool("docker_running", "Docker is not running",
                           model::start_docker() + ", wait until it says it is running, then try again");
}

}  // namespace pl::publish::docker
