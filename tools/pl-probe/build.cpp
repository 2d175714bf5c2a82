// pl-probe build VERB ...: the build-log diagnosis, missing tools, install
// hints and the diagnostics of stopped builds.
#include <charconv>

#include "pl/build/build.hpp"
#include "pl/build/diagnose.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"
#include "log_lines.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace build = pl::build;
namespace runner = pl::runner;

std::optional<uint64_t> seconds(const std::string& s) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

int missing_tools(probe::Args a) {
  auto pos = probe::positional(a, {"--project", "--rustup", "--host"});
  const auto host = probe::host_option(a);
  if (pos.size() != 1 || !host) return probe::usage("build");
  auto target = pl::json::from_text<pl::model::Target>(pos[0]);
  if (!target) return probe::fail(target.error());
  std::optional<fs::path> project, rustup;
  if (auto p = probe::option(a, "--project")) project = *p;
  if (auto r = probe::option(a, "--rustup")) rustup = *r;
  auto missing = build::missing_tools_in(*target, [] { return build::xcode_ready(); }, rustup, project, *host);
  if (!probe::flag(a, "--diag")) return probe::println(pl::json::to_compact(missing));
  std::vector<build::Diagnostic> diags;
  for (const auto& m : missing) diags.push_back(build::missing_diag(m));
  return probe::println(pl::json::to_compact(diags));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "diagnose" && a.size() == 1) {
    auto text = pl::fsx::read_all(a[0]);
    if (!text) return probe::fail(text.error());
    auto log = probe::read_log_lines(pl::text::from_utf8_lossy(*text));
    return probe::println(pl::json::to_compact(build::diagnose(log)));
  }
  if (verb == "missing-tools") return missing_tools(a);
  if (verb == "stopped-diag" && a.size() == 3 && (a[0] == "silence" || a[0] == "total")) {
    auto idle = seconds(a[1]), max = seconds(a[2]);
    if (!idle || !max) return probe::usage("build");
    return probe::println(pl::json::to_compact(build::stopped_diag(a[0] == "silence", *idle, *max)));
  }
  if (verb == "install-hint" && a.size() == 1) {
    auto hint = build::install_hint(a[0]);
    return hint ? probe::println(*hint) : 0;
  }
  if (verb == "not-found-hint" && a.size() == 1) return probe::println(build::not_found_hint(a[0]));
  if (verb == "short" && a.size() == 1) return probe::println(build::short_(a[0]));
  if (verb == "xcode-ready" && a.empty()) {
    auto problem = build::xcode_ready();
    return problem ? probe::println(*problem) : 0;
  }
  return probe::usage("build");
}

PL_PROBE_AREA("build", run,
              "build diagnose LOGFILE | missing-tools TARGET_JSON [--project DIR] [--rustup DIR] [--host WORD] [--diag] | "
              "stopped-diag silence|total IDLE_SECONDS MAX_SECONDS | install-hint NAME | not-found-hint NAME | "
              "short TEXT | xcode-ready");

}  // namespace
