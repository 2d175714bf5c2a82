// pl-probe this-mac folder-name TEXT: the folder name the release folder
// gives a product or version.
#include "pl/publish/kinds/this_mac.hpp"
#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "folder-name" && p.size() == 1) return probe::println(pl::publish::this_mac::folder_name(p[0]));
  return probe::usage("this-mac");
}

PL_PROBE_AREA("this-mac", run, "folder-name TEXT");

}  // namespace
