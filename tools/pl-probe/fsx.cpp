// pl-probe fsx VERB ...: the checked reading of project files.
#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "probe.hpp"

namespace {

namespace fsx = pl::fsx;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--limit"});
  uint64_t limit = fsx::project_string_limit;
  if (auto v = probe::option(a, "--limit")) limit = std::strtoull(v->c_str(), nullptr, 10);
  auto print = [](const pl::Result<std::string>& r) { return r ? probe::print(*r) : probe::fail(r.error()); };
  if (verb == "read-project" && pos.size() == 1) return print(fsx::read_project_file(pos[0], limit));
  if (verb == "read-text" && pos.size() == 1) return print(fsx::read_project_text(pos[0], limit));
  if (verb == "prefix" && pos.size() == 2) return print(fsx::read_project_prefix(pos[0], std::strtoull(pos[1].c_str(), nullptr, 10)));
  if (verb == "string" && pos.size() == 1) {
    auto s = fsx::read_project_string(pos[0]);
    return s ? probe::print(*s) : probe::fail("none");
  }
  if (verb == "lexical" && pos.size() == 1) return probe::println(fsx::lexical(pos[0]).string());
  return probe::usage("fsx");
}

PL_PROBE_AREA("fsx", run,
              "fsx read-project PATH [--limit N] | read-text PATH [--limit N] | prefix PATH COUNT | string PATH | "
              "lexical PATH");

}  // namespace
