#include "pl/publish/kinds/docker.hpp"

#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"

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

}  // namespace pl::publish::docker
