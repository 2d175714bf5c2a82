// The in-process ZIP writer (zip::list_for_zip and zip::write_zip on every
// core, as make_zip runs it off macOS) on a generated app-like tree against
// `zip -r -q -y` of the same folder (-y: links stored as links, as ours are).
// Goal: at most 1.0 times zip's time. Page cache warm, best of 3; both
// archives are written anew each round.
//
//   zip_bench [--files N] [--large K] [--large-mb M] [--runs R] [--dir DIR]
//
// Defaults: 20,000 small files (200 bytes to 9 KB of code-like text), 3 large
// files of 50 MB (half text, half noise that does not deflate), a few links.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "pl/package/zip_write.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
namespace zip = pl::package::zip;

namespace {

std::string text_of(size_t n, unsigned seed) {
  static const char* words[] = {"let ", "const ", "function ", "return ", "value", "(", ")", "{\n", "}\n",
                                "  ", "import ", "export ", "=", ";\n", "this.", "render", "state", "props"};
  std::mt19937 gen(seed);
  std::string out;
  out.reserve(n);
  while (out.size() < n) out += words[gen() % std::size(words)];
  out.resize(n);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void write_app(const fs::path& app, size_t files, size_t large, size_t large_mb) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path dir = app / "Contents/Resources" / ("area" + std::to_string(i % 16)) /
                         ("mod" + std::to_string(i % 113));
    const char* ext[] = {".js", ".css", ".json", ".html", ".strings"};
    write(dir / ("f" + std::to_string(i) + ext[i % 5]), text_of(200 + (i * 7919) % 8800, static_cast<unsigned>(i)));
  }
  std::mt19937_64 gen(42);
  for (size_t i = 0; i < large; ++i) {
    const size_t half = large_mb * 1024 * 1024 / 2;
    std::string bytes = text_of(half, static_cast<unsigned>(1000 + i));
    bytes.reserve(2 * half);
    while (bytes.size() < 2 * half) {
      const uint64_t v = gen();
      bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    write(app / "Contents/Frameworks" / ("Big" + std::to_string(i) + ".dylib"), bytes);
  }
  fs::create_directories(app / "Contents/Frameworks/Lib.framework/Versions/A");
  write(app / "Contents/Frameworks/Lib.framework/Versions/A/Lib", text_of(4000, 7));
  fs::create_directory_symlink("A", app / "Contents/Frameworks/Lib.framework/Versions/Current");
  fs::create_symlink("Versions/Current/Lib", app / "Contents/Frameworks/Lib.framework/Lib");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Scratch dir(argc, argv, "zip-bench");
  if (dir.path().empty()) return 1;
  const size_t files = bench::option_size(argc, argv, "--files", 20'000);
  const size_t large = bench::option_size(argc, argv, "--large", 3);
  const size_t large_mb = bench::option_size(argc, argv, "--large-mb", 50);
  const int runs = static_cast<int>(bench::option_size(argc, argv, "--runs", 3));
  const fs::path app = dir.path() / "Notes.app";
  const fs::path ours = dir.path() / "ours.zip", theirs = dir.path() / "zip.zip";
  if (!fs::exists(app)) write_app(app, files, large, large_mb);
  std::system(("cat -- $(find '" + app.string() + "' -type f) >/dev/null 2>&1").c_str());

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  bool failed = false;
  const double t_ours = bench::best_of(
      runs,
      [&] {
        auto listing = zip::list_for_zip(app, zip::Top::folder);
        if (!listing || !zip::write_zip(*listing, ours, cores)) failed = true;
      },
      [&] { fs::remove(ours); });
  const std::string command = "cd '" + dir.path().string() + "' && zip -r -q -y '" + theirs.string() + "' Notes.app";
  int status = 0;
  const double t_zip = bench::best_of(runs, [&] { status |= std::system(command.c_str()); }, [&] { fs::remove(theirs); });
  if (failed || status != 0) {
    std::fprintf(stderr, "%s failed\n", failed ? "write_zip" : "zip");
    return 1;
  }
  if (std::system(("unzip -tq '" + ours.string() + "' >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "unzip -t rejects our archive\n");
    return 1;
  }
  std::printf("tree: %zu small files, %zu of %zu MB, %u cores\n", files, large, large_mb, cores);
  std::printf("write_zip      %8.3f s  %12llu bytes\n", t_ours, static_cast<unsigned long long>(fs::file_size(ours)));
  std::printf("zip -r -q -y   %8.3f s  %12llu bytes\n", t_zip, static_cast<unsigned long long>(fs::file_size(theirs)));
  std::printf("ratio (ours / zip): %.2f\n", t_ours / t_zip);
  return 0;
}
