// sign::nested_code on a generated app bundle of 50,000 files (Mach-O
// libraries and tools in one of every 50 files, the rest resources, with
// nested frameworks, plug-ins and helper apps) against
// `find BUNDLE -type f -exec head -c 4 {} + >/dev/null`, which reads the same
// four bytes of every file. Goal: at most find's time. Page cache warm, best
// of 5.
//
//   sign_nested_bench [--files N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "pl/package/sign/codesign.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes << "some more bytes of a file";
}

// 100 files a folder; every tenth folder inside a framework, plug-in or helper app.
void make_bundle(const fs::path& app, size_t files) {
  fs::create_directories(app / "Contents/MacOS");
  write(app / "Contents/MacOS/App", "\xCF\xFA\xED\xFE");
  std::ofstream(app / "Contents/Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                "<key>CFBundleExecutable</key><string>App</string></dict></plist>";
  static const char* kinds[] = {"framework", "plugin", "app"};
  for (size_t i = 0; i < files; ++i) {
    const size_t folder = i / 100;
    fs::path dir = app / "Contents/Resources" / fmt::format("r{}", folder / 10) / fmt::format("d{}", folder);
    if (folder % 10 == 0)
      dir = app / "Contents/PlugIns" / fmt::format("B{}.{}", folder, kinds[folder / 10 % 3]) / "Contents/Resources";
    if (i % 100 == 0) fs::create_directories(dir);
    const bool code = i % 50 == 0;
    write(dir / fmt::format("f{}.{}", i, code ? "dylib" : "png"), code ? "\xCA\xFE\xBA\xBE" : "\x89PNG");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = bench::option_size(argc, argv, "--files", 50000);
  const bench::Scratch dir(argc, argv, "sign-nested-bench");
  if (dir.path().empty()) return 1;
  const fs::path app = dir.path() / "Big.app";
  make_bundle(app, files);
  const std::string find_cmd = "find '" + app.string() + "' -type f -exec head -c 4 {} + >/dev/null";

  size_t found = 0;
  const double best_nested = bench::best_of(5, [&] { found = pl::package::sign::nested_code(app).size(); });
  int status = 0;
  const double best_find = bench::best_of(5, [&] { status |= std::system(find_cmd.c_str()); });
  if (status != 0) return 1;
  std::printf("files %zu, nested code %zu\n", files, found);
  std::printf("nested_code               %8.1f ms\n", best_nested * 1e3);
  std::printf("find -exec head -c 4      %8.1f ms\n", best_find * 1e3);
  std::printf("ratio nested_code / find  %8.2f (goal at most 1)\n", best_nested / best_find);
  return 0;
}
