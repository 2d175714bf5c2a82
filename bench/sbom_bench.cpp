// The lockfile readers on a large package-lock.json, and the licence report
// on a node_modules folder of 2,000 packages.
//   sbom_bench --write-sample DIR   writes DIR/lock/package-lock.json (about 50 MB)
//                                   and DIR/modules/node_modules
//   sbom_bench DIR                  times dependencies and licence_report_with
//                                   (best of 5) and prints the peak memory
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pl/package/licences.hpp"
#include "pl/package/sbom.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

void write_sample(const fs::path& dir) {
  fs::create_directories(dir / "lock");
  std::ofstream lock(dir / "lock/package-lock.json", std::ios::binary);
  lock << "{\n  \"name\": \"big\",\n  \"lockfileVersion\": 3,\n  \"packages\": {\n    \"\": {\"name\": \"big\"}";
  for (int i = 0; i < 160'000; ++i) {
    lock << ",\n    \"node_modules/pkg-" << i << "/node_modules/@scope/dep-" << i << "\": {\n"
         << "      \"version\": \"1." << i % 97 << "." << i % 13 << "\",\n"
         << "      \"resolved\": \"https://registry.npm.example/@scope/dep-" << i << "/-/dep-" << i << ".tgz\",\n"
         << "      \"integrity\": \"sha512-" << std::string(88, 'A' + i % 26) << "\",\n"
         << "      \"dev\": true,\n      \"license\": \"MIT\"\n    }";
  }
  lock << "\n  }\n}\n";
  for (int i = 0; i < 2000; ++i) {
    const fs::path pkg = dir / "modules/node_modules" / (i % 10 == 0 ? "@s/p" + std::to_string(i) : "p" + std::to_string(i));
    fs::create_directories(pkg);
    std::ofstream(pkg / "package.json") << "{\"name\":\"p" << i << "\",\"version\":\"1.0." << i
                                        << "\",\"license\":\"" << (i % 50 == 0 ? "GPL-3.0" : "MIT") << "\"}\n";
  }
}

double best_of_5(const auto& fn) { return bench::best_of(5, fn); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-sample") {
    write_sample(argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: sbom_bench --write-sample DIR | sbom_bench DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  size_t deps = 0;
  const double d = best_of_5([&] { deps = pl::package::sbom::dependencies(dir / "lock").deps.size(); });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("dependencies: %.3f s, %zu packages, peak memory %ld MB, file %ju MB\n", d, deps,
              usage.ru_maxrss / 1024, static_cast<uintmax_t>(fs::file_size(dir / "lock/package-lock.json") >> 20));
  size_t rows = 0;
  const double l = best_of_5([&] { rows = pl::package::licences::licence_report_with(dir / "modules", std::nullopt).size(); });
  std::printf("licence_report_with: %.3f s, %zu rows\n", l, rows);
  return 0;
}
