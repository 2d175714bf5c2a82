// pl-probe zip VERB ...: ditto commands, platforms and the extension's package.
//   zip command SRC DEST            the CommandSpec that archives SRC, as compact JSON
//   zip contents-command DIR DEST   the CommandSpec that archives DIR's entries
//   zip platform PATH               the platform's stored name
//   zip copy-extension DIR DEST [--leave-out DIR]
//                                   copies the extension; prints the count
//   zip extension DIR ZIP           packs the extension in a job (see in_job.hpp);
//                                   prints the job's lines, then the Artifact
#include <string>

#include <fmt/format.h>

#include "in_job.hpp"
#include "pl/json/json.hpp"
#include "pl/package/zip.hpp"
#include "probe.hpp"

namespace {

namespace zip = pl::package::zip;

int run(std::string_view verb, probe::Args a) {
  if ((verb == "command" || verb == "contents-command") && a.size() == 2) {
    auto c = verb == "command" ? zip::zip_command(a[0], a[1]) : zip::zip_contents_command(a[0], a[1]);
    return probe::println(pl::json::to_compact(c));
  }
  if (verb == "platform" && a.size() == 1) return probe::println(pl::model::name(zip::platform_of(a[0])));
  if (verb == "copy-extension") {
    auto pos = probe::positional(a, {"--leave-out"});
    if (pos.size() != 2) return probe::usage("zip");
    std::optional<std::filesystem::path> leave_out;
    if (auto dir = probe::option(a, "--leave-out")) leave_out = *dir;
    auto n = zip::copy_extension(pos[0], pos[1], leave_out);
    if (!n) return probe::fail(n.error());
    return probe::println(std::to_string(*n));
  }
  if (verb == "extension") {
    auto pos = probe::job_args(a);
    if (pos.size() != 2) return probe::usage("zip");
    return probe::in_job("zip", a, "Pack the extension", [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
      return pl::json::to_compact(PL_TRY(zip::make_extension_zip(pos[0], pos[1], job)));
    });
  }
  return probe::usage("zip");
}

PL_PROBE_AREA("zip", run,
              "zip command SRC DEST | zip contents-command DIR DEST | zip platform PATH | "
              "zip copy-extension DIR DEST [--leave-out DIR] | zip extension DIR ZIP [--cancel-after-ms N]");

}  // namespace
