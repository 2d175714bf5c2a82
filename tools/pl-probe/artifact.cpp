// pl-probe artifact VERB ...: built-file identification, sizes and digests.
#include <charconv>

#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace artifact = pl::detect::artifact;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (pos.size() != 1) return probe::usage("artifact");
  const std::string& arg = pos[0];
  if (verb == "identify") {
    auto found = artifact::identify_artifact(arg);
    return probe::println(found ? json::to_compact(*found) : "none");
  }
  if (verb == "os-arch") return probe::println(json::to_compact(artifact::os_arch_of_name(arg)));
  if (verb == "zip-contents") {
    auto p = artifact::zip_contents_platform(arg);
    return probe::println(p ? pl::model::name(*p) : "unknown");
  }
  if (verb == "app-info") return probe::println(json::to_compact(artifact::app_info(arg)));
  if (verb == "human-size") {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (ec != std::errc() || end != arg.data() + arg.size()) return probe::fail("not a byte count: " + arg);
    return probe::println(artifact::human_size(n));
  }
  if (verb == "sha256" || verb == "sha256-dir") {
    auto r = verb == "sha256" ? artifact::sha256_file(arg) : artifact::sha256_dir(arg);
    return r ? probe::println(*r) : probe::fail(r.error());
  }
  return probe::usage("artifact");
}

}  // namespace

PL_PROBE_AREA("artifact", run,
              "identify PATH | os-arch NAME | zip-contents PATH | app-info PATH | human-size N | sha256 PATH | "
              "sha256-dir PATH");
