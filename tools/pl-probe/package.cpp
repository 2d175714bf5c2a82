// pl-probe pkg VERB ...: job steps, partial files, report lines, the project
// walk and made files of the packaging library.
//   pkg probe DIR COMMAND    runs COMMAND (a CommandSpec as JSON) in DIR as a
//                            job step; prints the job's lines, then
//                            {"stdout","stderr","code","text"}
//   pkg step DIR COMMAND     the same, or the failed command's error
//   pkg tail TEXT N          the last N lines of TEXT
//   pkg run-dir PATH         the folder a command writing PATH runs in
//   pkg build-into TARGET write TEXT|fail TEXT|none
//                            the work prints "partial {name}", then writes TEXT,
//                            writes TEXT and fails with it, or writes nothing;
//                            "ok" after the rename
//   pkg check ID LEVEL TITLE DETAIL [--fix TEXT]
//   pkg files ROOT DEPTH NAME...
//   pkg artifact PATH KIND PLATFORM
//   pkg vendor-dir [--vendor DIR]
// probe and step run in a job (see in_job.hpp) and take its options.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "in_job.hpp"
#include "pl/json/json.hpp"
#include "pl/model/command.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/build_into.hpp"
#include "pl/package/check.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/project_files.hpp"
#include "pl/package/vendor.hpp"
#include "pl/base/text.hpp"
#include "probe.hpp"

namespace {

namespace package = pl::package;
namespace exec = pl::package::exec;
namespace fs = std::filesystem;

// What `pkg probe` prints of a probe, keys in this order.
struct ProbeAnswer {
  std::string stdout;
  std::string stderr;
  std::optional<int32_t> code;
  std::string text;
};

}  // namespace

template <>
struct pl::json::Record<ProbeAnswer> {
  using T = ProbeAnswer;
  static constexpr std::string_view name = "ProbeAnswer";
  static constexpr auto fields = std::make_tuple(
      Field<&T::stdout>{"stdout", Need::Required}, Field<&T::stderr>{"stderr", Need::Required},
      Field<&T::code>{"code", Need::Optional, Emit::NullIfAbsent}, Field<&T::text>{"text", Need::Required});
};

namespace {

int step(std::string_view verb, probe::Args a) {
  auto pos = probe::job_args(a);
  if (pos.size() != 2) return probe::usage("pkg");
  auto command = pl::json::from_text<pl::model::CommandSpec>(pos[1]);
  if (!command) return probe::fail(command.error());
  const fs::path dir = pos[0];
  const bool judge = verb == "step";
  return probe::in_job("pkg", a, fmt::format("Step {}", command->program),
                       [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                         auto p = PL_TRY(judge ? exec::step(*command, dir, job) : exec::probe(*command, dir, job));
                         std::string text = p.text();
                         return pl::json::to_compact(
                             ProbeAnswer{std::move(p.stdout), std::move(p.stderr), p.code, std::move(text)});
                       });
}

pl::Status write_text(const fs::path& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (f == nullptr) return std::unexpected(pl::last_os_error());
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  auto error = pl::last_os_error();
  if (std::fclose(f) != 0 || !written) return std::unexpected(written ? pl::last_os_error() : error);
  return pl::ok();
}

int build_into(probe::Args a) {
  if (a.size() < 2) return probe::usage("pkg");
  const std::string& what = a[1];
  const bool with_text = what == "write" || what == "fail";
  if (!(with_text ? a.size() == 3 : what == "none" && a.size() == 2)) return probe::usage("pkg");
  const std::string text = with_text ? a[2] : std::string();
  auto done = package::build_into(a[0], [&](const fs::path& partial) -> pl::Status {
    probe::println("partial " + pl::text::from_utf8_lossy(partial.filename().native()));
    std::fflush(stdout);
    if (what == "none") return pl::ok();
    PL_TRY(write_text(partial, text));
    if (what == "fail") return std::unexpected(pl::msg(text));
    return pl::ok();
  });
  if (!done) return probe::fail(done.error());
  return probe::println("ok");
}

int check(probe::Args a) {
  auto pos = probe::positional(a, {"--fix"});
  if (pos.size() != 4) return probe::usage("pkg");
  auto level = pl::json::from_value<package::Level>(pl::json::Value(pos[1]));
  if (!level) return probe::fail(level.error());
  package::Check c(pos[0], *level, pos[2], pos[3]);
  if (auto fix = probe::option(a, "--fix")) c = std::move(c).with_fix(*fix);
  return probe::println(pl::json::to_compact(c));
}

int files(probe::Args a) {
  if (a.size() < 3) return probe::usage("pkg");
  auto depth = pl::text::read_u64(a[1]);
  if (!depth) return probe::usage("pkg");
  std::vector<std::string_view> names(a.begin() + 2, a.end());
  std::string out;
  for (const auto& p : package::project_files(a[0], names, *depth)) {
    out += p.native();
    out += '\n';
  }
  return probe::print(out);
}

int artifact(probe::Args a) {
  if (a.size() != 3) return probe::usage("pkg");
  auto platform = pl::model::platform_from_name(a[2]);
  if (!platform) return probe::fail(fmt::format("unknown platform: {}", a[2]));
  auto made = package::artifact(a[0], a[1], *platform);
  if (!made) return probe::fail(made.error());
  return probe::println(pl::json::to_compact(*made));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "probe" || verb == "step") return step(verb, a);
  if (verb == "build-into") return build_into(a);
  if (verb == "check") return check(a);
  if (verb == "files") return files(a);
  if (verb == "artifact") return artifact(a);
  if (verb == "tail") {
    auto n = a.size() == 2 ? pl::text::read_u64(a[1]) : std::nullopt;
    if (!n) return probe::usage("pkg");
    return probe::println(exec::tail(a[0], *n));
  }
  if (verb == "run-dir") {
    if (a.size() != 1) return probe::usage("pkg");
    return probe::println(exec::run_dir(a[0]).native());
  }
  if (verb == "vendor-dir") {
    if (auto dir = probe::option(a, "--vendor")) package::set_vendor_dir_for_tests(*dir);
    if (!probe::positional(a, {"--vendor"}).empty()) return probe::usage("pkg");
    return probe::println(package::vendor_dir().native());
  }
  return probe::usage("pkg");
}

PL_PROBE_AREA("pkg", run,
              "pkg probe|step DIR COMMAND_JSON [--cancel-after-ms N] [--vendor DIR] | pkg tail TEXT N | "
              "pkg run-dir PATH | pkg build-into TARGET write TEXT|fail TEXT|none | "
              "pkg check ID LEVEL TITLE DETAIL [--fix TEXT] | pkg files ROOT DEPTH NAME... | "
              "pkg artifact PATH KIND PLATFORM | pkg vendor-dir [--vendor DIR]");

}  // namespace
