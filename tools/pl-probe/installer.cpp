// pl-probe installer VERB ...: installer packages.
//   installer not-relocatable FILE     the component list with every bundle made
//                                      non-relocatable, as XML
//   installer product-command COMPONENT ID VERSION OUT [--identity X]
//                                      the productbuild CommandSpec, as compact JSON
//   installer make APP ID VERSION OUT [--identity X]
//                                      makes the package in a job (see in_job.hpp);
//                                      prints the job's lines, then the Artifact
#include <optional>
#include <string>

#include "in_job.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/package/pkg.hpp"
#include "probe.hpp"

namespace {

namespace pkg = pl::package::pkg;

int run(std::string_view verb, probe::Args a) {
  if (verb == "not-relocatable" && a.size() == 1) {
    auto bytes = pl::fsx::read_all(a[0]);
    if (!bytes) return probe::fail(bytes.error());
    auto xml = pkg::not_relocatable(*bytes);
    if (!xml) return probe::fail(xml.error());
    return probe::print(*xml);
  }
  const auto identity = probe::option(a, "--identity");
  if (verb == "product-command") {
    auto pos = probe::positional(a, {"--identity"});
    if (pos.size() != 4) return probe::usage("installer");
    return probe::println(pl::json::to_compact(pkg::product_command(pos[0], pos[1], pos[2], identity, pos[3])));
  }
  if (verb == "make") {
    auto pos = probe::positional(a, {"--identity", "--cancel-after-ms", "--vendor"});
    if (pos.size() != 4) return probe::usage("installer");
    return probe::in_job("installer", a, "Make the installer", [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
      return pl::json::to_compact(PL_TRY(pkg::make_pkg(pos[0], pos[1], pos[2], identity, pos[3], job)));
    });
  }
  return probe::usage("installer");
}

PL_PROBE_AREA("installer", run,
              "installer not-relocatable FILE | installer product-command COMPONENT ID VERSION OUT [--identity X] | "
              "installer make APP ID VERSION OUT [--identity X] [--cancel-after-ms N]");

}  // namespace
