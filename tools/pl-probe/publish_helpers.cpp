// pl-probe publish npm-public: npm's public registry, asked of the npm found
// from the child's HOME once per process, and the website it names.
#include "pl/publish/hosts.hpp"
#include "probe.hpp"

int probe::area::publish_npm_public(std::string_view verb, probe::Args a) {
  if (verb == "npm-public" && a.empty()) {
    auto registry = pl::publish::hosts::npm_public_registry();
    if (!registry) return probe::println("none");
    probe::println(*registry);
    auto site = pl::publish::hosts::npm_website();
    return probe::println(site ? *site : "none");
  }
  return probe::usage("publish");
}
