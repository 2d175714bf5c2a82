// pl-probe gitlab download-base|feed-url|links: the public addresses of files
// on GitLab Releases and the asset links read from glab's answers. CONFIG is a
// DestinationConfig as JSON text; an absent result prints nothing.
#include "pl/json/json.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "probe.hpp"

namespace {

namespace gitlab = pl::publish::gitlab;
namespace json = pl::json;

int print_if(const std::optional<std::string>& value) { return value ? probe::println(*value) : 0; }

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "links" && p.size() == 1) {
    auto value = json::parse_value(p[0]);
    if (!value) return probe::fail(value.error());
    return probe::println(json::to_compact(gitlab::links_of(*value)));
  }
  if ((verb == "download-base" && p.size() == 3) || (verb == "feed-url" && p.size() == 2)) {
    auto config = json::from_text<pl::model::DestinationConfig>(p[0]);
    if (!config) return probe::fail(config.error());
    return print_if(verb == "feed-url" ? gitlab::feed_url(*config, p[1]) : gitlab::download_base(*config, p[1], p[2]));
  }
  return probe::usage("gitlab");
}

PL_PROBE_AREA("gitlab", run, "download-base CONFIG PREFIX VERSION | feed-url CONFIG FILE | links JSON");

}  // namespace
