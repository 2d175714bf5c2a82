// pl-probe checksum write PATH ARTIFACTS: merges the artifacts (a JSON list of
// Artifact records) into PATH's checksum file and prints its path; timed by
// bench/checksums_vs_sha256sum.sh.
#include <vector>

#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/checksum.hpp"
#include "probe.hpp"

int probe::area::checksum(std::string_view verb, probe::Args a) {
  if (verb != "write" || a.size() != 2) return probe::usage("checksum");
  auto artifacts = pl::json::from_text<std::vector<pl::model::Artifact>>(a[1]);
  if (!artifacts) return probe::fail(artifacts.error());
  auto file = pl::package::checksum::write_checksums(*artifacts, a[0]);
  if (!file) return probe::fail(file.error());
  return probe::println(file->native());
}
