// pl-probe's package-making steps and verification, each in a job (see
// in_job.hpp; --vendor DIR and --cancel-after-ms N after the arguments):
//   verify FILE [--identity X]      the checks of FILE as a JSON array
//   dmg make APP LAYOUT_JSON OUT    writes the disk image; prints its Artifact
//   zip app INPUT OUT               archives the built input; prints its Artifact
#include <optional>
#include <string>

#include "in_job.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/dmg/make.hpp"
#include "pl/package/sign/verify.hpp"
#include "pl/package/zip.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace package = pl::package;

std::string name_of(const fs::path& path) { return pl::text::from_utf8_lossy(path.filename().native()); }

int verify(std::string_view file, probe::Args a) {
  if (!probe::positional(a, {"--identity", "--cancel-after-ms", "--vendor"}).empty()) return probe::usage("verify");
  const fs::path path(file);
  const std::optional<std::string> identity = probe::option(a, "--identity");
  return probe::in_job("verify", a, "Verify " + name_of(path),
                       [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                         return pl::json::to_compact(PL_TRY(package::sign::verify(path, identity, job)));
                       });
}

int dmg_make(std::string_view, probe::Args a) {
  auto pos = probe::job_args(a);
  if (pos.size() != 3) return probe::usage("dmg");
  auto layout = pl::json::from_text<package::DmgLayout>(pos[1]);
  if (!layout) return probe::fail(layout.error());
  return probe::in_job("dmg", a, "Make " + name_of(pos[2]), [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
    return pl::json::to_compact(PL_TRY(package::dmg::make_dmg(pos[0], *layout, pos[2], job)));
  });
}

int zip_app(std::string_view, probe::Args a) {
  auto pos = probe::job_args(a);
  if (pos.size() != 2) return probe::usage("zip");
  return probe::in_job("zip", a, "Make " + name_of(pos[1]), [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
    return pl::json::to_compact(PL_TRY(package::zip::make_app_zip(pos[0], pos[1], job)));
  });
}

PL_PROBE_AREA("verify", verify, "verify FILE [--identity X] [--cancel-after-ms N]");
PL_PROBE_VERBS("dmg", "make", dmg_make, "dmg make APP LAYOUT_JSON OUT [--vendor DIR] [--cancel-after-ms N]");
PL_PROBE_VERBS("zip", "app", zip_app, "zip app INPUT OUT [--cancel-after-ms N]");

}  // namespace
