// pl-probe import dmg-check PATH [--limit-ms N]: the disk-image warning, or
// nothing; pl-probe import existing ROOT: the release settings a project's
// files already name, as compact JSON. Other `import` verbs live in their own files.
#include <chrono>
#include <cstdlib>

#include "pl/detect/dmg_check.hpp"
#include "pl/detect/existing.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace import = pl::detect::import;
using std::chrono::milliseconds;

int dmg_check(std::string_view, probe::Args a) {
  auto pos = probe::positional(a, {"--limit-ms"});
  if (pos.size() != 1) return probe::usage("import");
  milliseconds limit = import::kDmgCheckLimit;
  if (auto v = probe::option(a, "--limit-ms")) limit = milliseconds(std::strtoull(v->c_str(), nullptr, 10));
  if (auto warning = import::check_dmg(pos[0], limit)) return probe::println(*warning);
  return 0;
}

int existing(std::string_view, probe::Args a) {
  if (a.size() != 1) return probe::usage("import");
  return probe::println(pl::json::to_compact(pl::detect::existing::existing_setup(a[0])));
}

PL_PROBE_VERBS("import", "dmg-check", dmg_check, "dmg-check PATH [--limit-ms N]");
PL_PROBE_VERBS("import", "existing", existing, "existing ROOT");

}  // namespace
