// Two measurements of the file pins:
//
// 1. own_pins::sha256_file on one large file against `sha256sum` on the same
//    file (page cache warm for both). Goal: at least 0.95 times its throughput.
// 2. own_pins::pins_for on a generated project of 20,000 files (workspaces,
//    node_modules, .git, target, a linked folder) against
//    `find -maxdepth 4 -type f` over the same tree.
//
//   pins_bench [--mb N] [--files N] [--dir DIR]   (default 1024 MB, 20000 files)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pl/runner/own_pins.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using bench::Clock;
using bench::capture;
using bench::seconds_since;
using pl::model::CommandSpec;

namespace {

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void make_big_file(const fs::path& p, size_t mb) {
  std::mt19937_64 rng(42);
  // One block is 1 MiB (131072 words of 8 bytes) and is refilled for each unit of mb, so the
  // default of 1024 writes 1 GiB while memory stays at one block. The fixed seed gives the same
  // bytes in every run.
  std::vector<uint64_t> block(1024 * 1024 / 8);
  std::ofstream out(p, std::ios::binary);
  for (size_t i = 0; i < mb; ++i) {
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// A JavaScript monorepo with a Rust part and infrastructure: about `files`
// files, most of them in node_modules, .git and target as in real projects.
void make_tree(const fs::path& root, size_t files) {
  // Counts files only, not folders or the link. The fixed part below makes 7 + 20 * 31 + 10 * 20 =
  // 827.
  size_t made = 0;
  auto add = [&](const fs::path& rel, const std::string& text) {
    write_file(root / rel, text);
    ++made;
  };
  add("package.json", R"({"name":"mono","workspaces":["packages/*"]})");
  add("package-lock.json", "{}");
  add("Makefile", "all:\n\techo hi\n");
  add("Cargo.toml", "[workspace]\n");
  add("infra/main.tf", "terraform {}\n");
  add("infra/vars.tfvars", "x = 1\n");
  add("scripts/deploy.sh", "echo deploy\n");
  for (int p = 0; p < 20; ++p) {
    fs::path pkg = fs::path("packages") / ("p" + std::to_string(p));
    add(pkg / "package.json", R"({"name":"p"})");
    for (int f = 0; f < 30; ++f) add(pkg / "src" / ("m" + std::to_string(f) + ".ts"), "export {}\n");
  }
  for (int c = 0; c < 10; ++c)
    for (int f = 0; f < 20; ++f) add(fs::path("crates") / ("c" + std::to_string(c)) / "src" / (std::to_string(f) + ".rs"), "fn x() {}\n");
  // The test keeps the unsigned subtraction from wrapping when fewer than 827 files are asked for;
  // the tree then has 827. The default of 20000 leaves 19173, or 6391 for each case of the switch.
  size_t left = files > made ? files - made : 0;
  for (size_t i = 0; i < left; ++i) {
    std::string n = std::to_string(i);
    fs::path where;
    switch (i % 3) {
      case 0: where = fs::path("node_modules") / ("dep" + std::to_string(i % 400)) / "lib" / (n + ".js"); break;
      // Grouped by the leading two digits: i = 4567 becomes .git/objects/45/4567. For a single
      // digit substr returns what there is, so i = 1 becomes .git/objects/1/1.
      case 1: where = fs::path(".git/objects") / n.substr(0, 2) / n; break;
      default: where = fs::path("target/debug/deps") / (n + ".o"); break;
    }
    add(where, "x\n");
  }
  // Throws if the link already exists, so root has to be a fresh folder. Plain find does not
  // follow it, which keeps the package files from being counted twice.
  fs::create_directory_symlink(root / "packages", root / "linked-packages");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = bench::option_size(argc, argv, "--mb", 1024);
  const size_t files = bench::option_size(argc, argv, "--files", 20000);
  const bench::Scratch scratch(argc, argv, "pins-bench");
  if (scratch.path().empty()) return 1;
  const fs::path& dir = scratch.path();

  // ---- 1. Hashing ----
  fs::path big = dir / "big.bin";
  make_big_file(big, mb);
  std::string quoted = "'" + big.string() + "'";
  capture("cat " + quoted + " > /dev/null");  // warm the page cache for both
  std::string own_digest, tool_digest;
  // A failed hash turns into "error", which cannot equal a digest and so prints as DIFFER below.
  const double best_own = bench::best_of(3, [&] { own_digest = pl::own_pins::sha256_file(big).value_or("error"); });
  // sha256sum prints the file name after the digest; 64 hex digits are the 256 bits. The time
  // includes starting the tool.
  const double best_tool = bench::best_of(3, [&] { tool_digest = capture("sha256sum " + quoted).substr(0, 64); });
  // mb cancels out of the printed ratio, leaving best_tool / best_own: above 1 means the own hash
  // is faster, and 0.95 allows it about 5% more time.
  double rate_own = static_cast<double>(mb) / best_own, rate_tool = static_cast<double>(mb) / best_tool;
  std::printf("sha256 of %zu MB (best of 3)\n", mb);
  std::printf("  own_pins::sha256_file  %.3f s  %.0f MB/s\n", best_own, rate_own);
  std::printf("  sha256sum              %.3f s  %.0f MB/s\n", best_tool, rate_tool);
  std::printf("  ratio %.2f (goal >= 0.95), digests %s\n", rate_own / rate_tool,
              own_digest == tool_digest ? "equal" : "DIFFER");
  fs::remove(big);

  // ---- 2. Pin discovery ----
  fs::path project = dir / "project";
  make_tree(project, files);
  // The paths come as separate option values, joined with "=" and as bare arguments. They name
  // files and folders that make_tree writes, so change the two together.
  std::vector<CommandSpec> commands = {
      {"npm", {"run", "build", "--workspace", "packages/p3", "--prefix=packages/p4"}},
      {"make", {"-C", "packages/p1"}},
      {"cargo", {"build", "--manifest-path", "Cargo.toml"}},
      {"terraform", {"-chdir=infra", "apply"}},
      {"bash", {"scripts/deploy.sh", "--config=package.json"}},
      {"node", {"packages/p2"}},
  };
  constexpr int kRounds = 200;
  auto t0 = Clock::now();
  size_t pins = 0;
  for (int i = 0; i < kRounds; ++i) pins = pl::own_pins::pins_for(project, commands).size();
  // A mean that includes the first round, unlike the best-of figure for find: 0.4 s over 200
  // rounds would give 2 ms.
  double per_pins = seconds_since(t0) / kRounds;

  std::string q = "'" + project.string() + "'";
  // The deepest files make_tree writes, such as packages/p0/src/m0.ts, sit exactly four levels
  // down, so the limit still lets find reach every one.
  std::string find_cmd = "find " + q + " -maxdepth 4 -type f | wc -l";
  std::string found;
  const double best_find = bench::best_of(5, [&] { found = capture(find_cmd); });
  // Drops the newline that wc prints: "20000\n" is cut from index 5. With nothing but blanks, npos
  // + 1 wraps to 0 and the string is emptied.
  found.erase(found.find_last_not_of(" \n") + 1);
  std::printf("pin discovery on %zu files\n", files);
  std::printf("  own_pins::pins_for (6 commands)  %.3f ms  (%zu pins, mean of %d)\n", per_pins * 1000, pins, kRounds);
  std::printf("  find -maxdepth 4 -type f         %.3f ms  (%s files, best of 5)\n", best_find * 1000, found.c_str());

  return 0;
}
