// pl-probe sbom write [--sorted] ROOT NAME VERSION OUT: writes a project's bill
// of materials and prints its path. The CycloneDX schema check
// (tests/sbom-schema) validates the written file; no command writes one for a
// bare folder.
#include <string>

#include "pl/json/json.hpp"
#include "pl/package/sbom.hpp"
#include "probe.hpp"

int probe::area::sbom(std::string_view verb, probe::Args a) {
  // The object order of the command-line program, set before anything is built.
  if (probe::flag(a, "--sorted")) pl::json::set_object_order(pl::json::ObjectOrder::Sorted);
  const auto pos = probe::positional(a, {});
  if (verb != "write" || pos.size() != 4) return probe::usage("sbom");
  auto path = pl::package::sbom::write_sbom(pos[0], pos[1], pos[2], pos[3]);
  return path ? probe::println(path->string()) : probe::fail(path.error());
}
