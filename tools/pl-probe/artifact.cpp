// pl-probe artifact sha256 PATH | sha256-dir PATH: a built file's or folder's
// digest, which the hash benchmarks time against sha256sum and openssl.
#include "pl/detect/artifact.hpp"
#include "probe.hpp"

namespace {

namespace artifact = pl::detect::artifact;

}  // namespace

int probe::area::artifact(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (pos.size() != 1 || (verb != "sha256" && verb != "sha256-dir")) return probe::usage("artifact");
  auto r = verb == "sha256" ? artifact::sha256_file(pos[0]) : artifact::sha256_dir(pos[0]);
  return r ? probe::println(*r) : probe::fail(r.error());
}
