// pl-probe path ...: the person's merged PATH.
#include "pl/tools/user_path.hpp"
#include "probe.hpp"

namespace {

int path(std::string_view verb, probe::Args a) {
  using namespace pl::tools;
  if (verb == "user") return probe::println(user_path());
  if (verb == "quick") return probe::println(quick_path());
  if (verb == "fallback") return probe::println(fallback_path());
  if (verb == "merge")
    return probe::println(merge_path(probe::option(a, "--login"), probe::option(a, "--process"),
                                     probe::option(a, "--home").value_or(home_dir())));
  if (verb == "nvm") {
    auto bin = newest_nvm_bin(home_dir());
    return probe::println(bin.value_or("none"));
  }
  if (verb == "probe") {
    ShellProbeLimits limits;
    if (auto v = probe::option(a, "--limit-ms")) limits.total = std::chrono::milliseconds(std::atoll(v->c_str()));
    auto o = login_shell_probe(limits);
    switch (o.kind) {
      case ShellOutcome::Kind::Off: return probe::println("off");
      case ShellOutcome::Kind::Failed: return probe::println("failed");
      case ShellOutcome::Kind::Found: return probe::println("found: " + o.text);
    }
  }
  return probe::usage("path");
}

PL_PROBE_AREA("path", path,
              "path user | quick | fallback | nvm | probe [--limit-ms N] | "
              "merge [--login PATH] [--process PATH] [--home DIR]");

}  // namespace
