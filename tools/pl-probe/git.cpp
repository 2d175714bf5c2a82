// pl-probe git overrides [DIR]: the configuration overrides a git command in DIR gets.
#include <filesystem>

#include "pl/runner/git_overrides.hpp"
#include "pl/tools/known.hpp"
#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  if (verb == "overrides" && a.size() <= 1) {
    auto git = pl::tools::find("git");
    if (!git) return probe::fail(pl::not_installed("git"));
    std::filesystem::path dir = a.empty() ? std::filesystem::current_path() : std::filesystem::path(a[0]);
    for (const auto& [name, value] : pl::runner::git_overrides(*git, dir)) probe::println(name + "=" + value);
    return 0;
  }
  return probe::usage("git");
}

PL_PROBE_AREA("git", run, "git overrides [DIR]");

}  // namespace
