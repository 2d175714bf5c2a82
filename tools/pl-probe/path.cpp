// pl-probe path ...: the person's merged PATH, which a process learns from
// its login shell once, so each case needs a fresh process.
#include "pl/tools/user_path.hpp"
#include "probe.hpp"

int probe::area::path(std::string_view verb, probe::Args a) {
  using namespace pl::tools;
  if (verb == "user") return probe::println(user_path());
  if (verb == "fallback") return probe::println(fallback_path());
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
