// pl-probe build VERB ...: a build's environment for a product in the store at
// PORTLARK_HOME, and what a build made under a folder.
#include <cstdlib>

#include <fmt/format.h>

#include "pl/build/artifacts.hpp"
#include "pl/build/env.hpp"
#include "pl/library/context.hpp"
#include "pl/json/json.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace build = pl::build;
namespace fs = std::filesystem;

// What `build env` prints: names only, never a secret's value.
struct EnvReport {
  std::map<std::string, std::string> vars;
  std::vector<std::string> secrets;
  std::vector<std::string> missing;
  std::vector<std::string> lines;
  std::vector<build::Diagnostic> diagnostics;
};

}  // namespace

template <>
struct pl::json::Record<EnvReport> {
  static constexpr std::string_view name = "EnvReport";
  static constexpr auto fields = std::make_tuple(
      Field<&EnvReport::vars>{"vars", Need::Default}, Field<&EnvReport::secrets>{"secrets", Need::Default},
      Field<&EnvReport::missing>{"missing", Need::Default}, Field<&EnvReport::lines>{"lines", Need::Default},
      Field<&EnvReport::diagnostics>{"diagnostics", Need::Default});
};

namespace {

// env PRODUCT_ID [ENV] [--secret ACCOUNT=VALUE]...: the values go into this
// process's in-memory secret store first, so they never reach the keyring.
int env(probe::Args a) {
  auto pos = probe::positional(a, {"--secret"});
  if (pos.empty() || pos.size() > 2) return probe::usage("build");
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(pos[0]);
  if (!product) return probe::fail(product.error());
  std::optional<std::string> name;
  if (pos.size() == 2) name = pos[1];
  auto got = build::environment(*ctx, *product, name);
  if (!got) return probe::fail(got.error());
  EnvReport report{got->vars, {}, got->missing, {}, {}};
  for (const auto& [key, value] : got->secrets) report.secrets.push_back(key);
  auto missing = build::report_missing(name.value_or(""), got->missing);
  report.lines = std::move(missing.lines);
  report.diagnostics = std::move(missing.diagnostics);
  return probe::println(pl::json::to_compact(report));
}

// Unix seconds with an optional fraction ("1700000000.25"), to the nanosecond.
std::optional<pl::clock::SystemTime> start_time(const std::string& text) {
  auto dot = text.find('.');
  std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  if (whole.empty() || whole.size() > 12 || !digits(whole) || !digits(frac) || (dot != std::string::npos && frac.empty()))
    return std::nullopt;
  frac = (frac + "000000000").substr(0, 9);
  auto since = std::chrono::seconds(std::stoll(whole)) + std::chrono::nanoseconds(std::stoll(frac));
  return pl::clock::SystemTime(std::chrono::duration_cast<pl::clock::SystemTime::duration>(since));
}

int collect(probe::Args a) {
  auto target = pl::json::from_text<pl::model::Target>(a[1]);
  if (!target) return probe::fail(target.error());
  auto start = start_time(a[2]);
  if (!start) return probe::usage("build");
  return probe::println(pl::json::to_compact(build::collect_artifacts(a[0], *target, *start)));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "env") return env(a);
  if (verb == "collect" && a.size() == 3) return collect(a);
  if (verb == "written-folder" && a.size() == 2) {
    auto start = start_time(a[1]);
    if (!start) return probe::usage("build");
    auto name = build::written_output_folder(a[0], *start);
    return name ? probe::println(*name) : 0;
  }
  if (verb == "built-what" && !a.empty()) {
    std::vector<pl::model::Artifact> files;
    for (size_t i = 1; i < a.size(); ++i) {
      pl::model::Artifact f;
      f.path = a[i];
      files.push_back(std::move(f));
    }
    return probe::println(build::built_what(a[0], files));
  }
  if (verb == "off-host" && a.size() == 1) {
    auto target = pl::json::from_text<pl::model::Target>(a[0]);
    if (!target) return probe::fail(target.error());
    auto sentence = build::off_for_this_host(*target);
    return sentence ? probe::println(*sentence) : 0;
  }
  return probe::usage("build");
}

PL_PROBE_VERBS("build", "env collect written-folder built-what off-host", run,
               "env PRODUCT_ID [ENV] [--secret ACCOUNT=VALUE]... | collect ROOT TARGET_JSON START | "
               "written-folder ROOT START | built-what ROOT [PATH...] | off-host TARGET_JSON");

}  // namespace
