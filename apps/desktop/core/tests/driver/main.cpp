// pl-desktop-driver: the desktop core without a window, as the second process
// of tests; built only with the tests, never installed. The page's browser
// tests talk to its bridge and prepare their homes with its calls; the C++
// tests use it where a call must come from another process (fake programs on
// a private HOME, the exit path, what the next process reads back).
//   call [--resources DIR] [--bin DIR] CMD JSON   one call from the window
//                   "main": the answer's value, or the failure on standard
//                   error with status 1; --resources stands for the program's
//                   resources folder, --bin for the running program's folder
//   bridge          the headless host on standard input and output
//   assets          the carried interface files: key, stored size, size
//   page PATH       the key that answers, its content type, its policy
// A wrong command line prints the usage with status 2.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/paths.hpp"
#include "pl/base/process.hpp"
#include "pl/desktop/bridge.hpp"
#include "pl/desktop/page.hpp"
#include "pl/publish/testing.hpp"

namespace {

constexpr const char* kUsage =
    "usage: pl-desktop-driver call [--resources DIR] [--bin DIR] CMD JSON | bridge | assets | page PATH\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int call(std::vector<std::string> args) {
  std::optional<std::filesystem::path> resources, bin;
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--resources" || args[i] == "--bin") {
      if (i + 1 == args.size()) return usage();
      (args[i] == "--resources" ? resources : bin) = args[i + 1];
      ++i;
    } else {
      given.push_back(args[i]);
    }
  }
  if (given.size() != 2) return usage();
  if (resources) pl::paths::use_resources_dir(*resources);
  return pl::desktop::bridge::call_once(given[0], given[1], stdout, stderr, bin);
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& verb = args[0];
  if (verb == "call") return call({args.begin() + 1, args.end()});
  if (verb == "bridge" && args.size() == 1) return pl::desktop::bridge::serve(stdin, stdout);
  if (verb == "assets" && args.size() == 1) {
    for (const auto& e : pl::desktop::page::embedded().entries)
      fmt::print("{}\t{}\t{}\n", e.key, e.stored_size, e.size);
    return 0;
  }
  if (verb == "page" && args.size() == 2) {
    auto answer = pl::desktop::page::answer(pl::desktop::page::embedded(), args[1]);
    if (!answer) {
      fmt::print(stderr, "{}\n", answer.error().display());
      return 1;
    }
    fmt::print("{}\n{}\n{}\n", answer->key, answer->content_type, answer->csp);
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Desktop);
  // The scripted destination kind "test-kind" after the built ones, as the
  // tests' products use it.
  pl::publish::testing::install();
  int code = 1;
  const std::string crash = pl::catch_all([&] { code = run({argv + 1, argv + argc}); });
  if (!crash.empty()) {
    fmt::print(stderr, "{}\n", crash);
    code = 1;
  }
  pl::exit_now(code);
}
