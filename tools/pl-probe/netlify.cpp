// pl-probe netlify known-site INPUT | publish-dir INPUT: the Netlify site a
// PublishInput (read from the file INPUT) deploys to without making one
// (nothing printed when there is none), and the folder it deploys.
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/netlify.hpp"
#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (p.size() != 1 || (verb != "known-site" && verb != "publish-dir")) return probe::usage("netlify");
  auto text = pl::fsx::read_all(p[0]);
  if (!text) return probe::fail(text.error());
  auto input = pl::json::from_text<pl::publish::PublishInput>(*text);
  if (!input) return probe::fail(input.error());
  if (verb == "publish-dir") return probe::println(pl::publish::netlify::publish_dir(*input));
  auto site = pl::publish::netlify::known_site(*input);
  return site ? probe::println(*site) : 0;
}

PL_PROBE_AREA("netlify", run, "known-site INPUT | publish-dir INPUT");

}  // namespace
