// pl-probe sbom VERB ... and licences VERB ...: the lockfile readers, the bill
// of materials and the dependency licence report.
//   sbom deps ROOT                           {"deps":[...],"lockfiles":[...]}
//   sbom purl ECOSYSTEM NAME [VERSION]       the package URL
//   sbom doc ROOT NAME VERSION [--sorted]    the document, pretty
//   sbom write ROOT NAME VERSION OUT [--sorted]  the written path
//   licences report ROOT [--crates DIR]      the rows, one compact JSON array
//   licences classify [TEXT]                 the note, or nothing
#include <optional>
#include <string>

#include "pl/json/json.hpp"
#include "pl/package/licences.hpp"
#include "pl/package/sbom.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace sbom = pl::package::sbom;
namespace licences = pl::package::licences;
namespace fs = std::filesystem;

json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

int run_sbom(std::string_view verb, probe::Args a) {
  // The object order of the command-line program, set before anything is built.
  if (probe::flag(a, "--sorted")) json::set_object_order(json::ObjectOrder::Sorted);
  const auto pos = probe::positional(a, {});
  if (verb == "deps" && pos.size() == 1) {
    const sbom::Found found = sbom::dependencies(pos[0]);
    json::Array deps;
    for (const sbom::Dep& d : found.deps) {
      json::Value o;
      o["ecosystem"] = d.ecosystem;
      o["name"] = d.name;
      o["version"] = opt(d.version);
      o["purl"] = d.purl();
      deps.push_back(std::move(o));
    }
    json::Array lockfiles(found.lockfiles.begin(), found.lockfiles.end());
    json::Value out;
    out["deps"] = std::move(deps);
    out["lockfiles"] = std::move(lockfiles);
    return probe::println(json::to_compact(out));
  }
  if (verb == "purl" && (pos.size() == 2 || pos.size() == 3)) {
    const auto version = pos.size() == 3 ? std::optional<std::string_view>(pos[2]) : std::nullopt;
    return probe::println(sbom::Dep::make(pos[0], pos[1], version).purl());
  }
  if (verb == "doc" && pos.size() == 3) return probe::println(json::to_pretty(sbom::sbom(pos[0], pos[1], pos[2])));
  if (verb == "write" && pos.size() == 4) {
    auto path = sbom::write_sbom(pos[0], pos[1], pos[2], pos[3]);
    return path ? probe::println(path->string()) : probe::fail(path.error());
  }
  return probe::usage("sbom");
}

int run_licences(std::string_view verb, probe::Args a) {
  if (verb == "report") {
    const auto crates = probe::option(a, "--crates");
    const auto pos = probe::positional(a, {"--crates"});
    if (pos.size() != 1) return probe::usage("licences");
    const auto rows = crates ? licences::licence_report_with(pos[0], fs::path(*crates))
                             : licences::licence_report(pos[0]);
    json::Array out;
    for (const auto& r : rows) {
      json::Value o;
      o["name"] = r.name;
      o["ecosystem"] = r.ecosystem;
      o["version"] = opt(r.version);
      o["licence"] = opt(r.licence);
      o["note"] = opt(r.note);
      o["flagged"] = r.flagged;
      o["missing"] = r.missing;
      out.push_back(std::move(o));
    }
    return probe::println(json::to_compact(json::Value(std::move(out))));
  }
  if (verb == "classify" && a.size() <= 1) {
    const auto note = licences::classify(a.empty() ? std::nullopt : std::optional<std::string_view>(a[0]));
    return note ? probe::println(*note) : 0;
  }
  return probe::usage("licences");
}

PL_PROBE_AREA("sbom", run_sbom,
              "sbom deps ROOT | purl ECOSYSTEM NAME [VERSION] | doc ROOT NAME VERSION [--sorted] | "
              "write ROOT NAME VERSION OUT [--sorted]");
PL_PROBE_AREA("licences", run_licences, "licences report ROOT [--crates DIR] | classify [TEXT]");

}  // namespace
