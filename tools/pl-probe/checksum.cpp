// pl-probe checksum VERB ...: file digests and checksum files.
//   checksum sha256 PATH            the file's SHA-256
//   checksum write PATH ARTIFACTS   merges the artifacts (a JSON list of
//                                   Artifact records) into PATH's checksum
//                                   file; prints its path
#include <vector>

#include "pl/json/json.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/checksum.hpp"
#include "probe.hpp"

namespace {

namespace checksum = pl::package::checksum;

int run(std::string_view verb, probe::Args a) {
  if (verb == "sha256" && a.size() == 1) {
    auto digest = checksum::sha256_file(a[0]);
    if (!digest) return probe::fail(digest.error());
    return probe::println(*digest);
  }
  if (verb == "write" && a.size() == 2) {
    auto artifacts = pl::json::from_text<std::vector<pl::model::Artifact>>(a[1]);
    if (!artifacts) return probe::fail(artifacts.error());
    auto file = checksum::write_checksums(*artifacts, a[0]);
    if (!file) return probe::fail(file.error());
    return probe::println(file->native());
  }
  return probe::usage("checksum");
}

PL_PROBE_AREA("checksum", run, "checksum sha256 PATH | checksum write PATH ARTIFACTS_JSON");

}  // namespace
