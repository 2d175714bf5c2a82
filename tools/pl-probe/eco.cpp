// pl-probe eco registry|manifest|guide ...: the files shared with the maker's
// other apps (the app registry, a project's manifest, the getting-started guide).
#include "pl/eco/shared/family.hpp"
#include "pl/eco/shared/guide.hpp"
#include "pl/eco/shared/manifest.hpp"
#include "pl/json/json.hpp"
#include "probe.hpp"

namespace {

namespace family = pl::eco::family;
namespace guide = pl::eco::guide;
namespace fs = std::filesystem;

int registry_verb(probe::Args a) {
  if (a.empty()) return probe::usage("eco");
  const std::string_view verb = a[0];
  if (verb == "list" && a.size() <= 2) {
    const fs::path folder = a.size() == 2 ? fs::path(a[1]) : family::tovik_home();
    pl::json::Array list;
    for (const auto& entry : family::registry_in(folder)) list.push_back(family::entry_value(entry));
    return probe::println(pl::json::to_compact(pl::json::Value(std::move(list))));
  }
  if (verb == "register" && (a.size() == 2 || a.size() == 3)) {
    auto entry = family::entry_from_text(a[1]);
    if (!entry) return probe::fail(entry.error());
    auto done = family::register_in(a.size() == 3 ? fs::path(a[2]) : family::tovik_home(), std::move(*entry));
    return done ? 0 : probe::fail(done.error());
  }
  if (verb == "same-root" && a.size() == 3) return probe::println(family::same_root(a[1], a[2]) ? "true" : "false");
  return probe::usage("eco");
}

int manifest_verb(probe::Args a) {
  if (a.size() == 2 && a[0] == "read") {
    auto m = pl::eco::read_manifest(a[1]);
    return probe::println(m ? pl::json::to_compact(*m) : "none");
  }
  if (a.size() == 3 && a[0] == "write") {
    auto m = pl::eco::manifest_from_text(a[2]);
    if (!m) return probe::fail(m.error());
    auto done = pl::eco::write_manifest(a[1], *m);
    return done ? 0 : probe::fail(done.error());
  }
  return probe::usage("eco");
}

int guide_verb(probe::Args a) {
  if (a.empty()) return probe::usage("eco");
  const std::string_view verb = a[0];
  const probe::Args rest = a.subspan(1);
  if (verb == "agents" && rest.size() == 1) {
    for (const auto& id : guide::agents(rest[0])) probe::println(id);
    return 0;
  }
  if (verb == "sample-id" && rest.size() == 1) return probe::println(guide::sample_id(rest[0]).value_or("none"));
  if (!probe::positional(rest, {"--dir", "--sample", "--step", "--state"}).empty()) return probe::usage("eco");
  const fs::path dir = probe::option(rest, "--dir").value_or(guide::dir().string());
  const auto sample = probe::option(rest, "--sample");
  std::optional<guide::Step> step;
  if (auto s = probe::option(rest, "--step")) {
    const auto eq = s->find('=');
    if (eq == std::string::npos) return probe::usage("eco");
    step = guide::Step{s->substr(0, eq), s->substr(eq + 1)};
  }
  pl::Result<guide::Guide> g;
  if (verb == "read")
    g = guide::read(dir);
  else if (verb == "open")
    g = guide::open(dir, probe::flag(rest, "--skip"), sample);
  else if (verb == "reopen")
    g = guide::reopen(dir, sample);
  else if (verb == "update")
    g = guide::update(dir, step, probe::option(rest, "--state"));
  else
    return probe::usage("eco");
  if (!g) return probe::fail(g.error());
  return probe::println(pl::json::to_compact(*g));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "registry") return registry_verb(a);
  if (verb == "manifest") return manifest_verb(a);
  if (verb == "guide") return guide_verb(a);
  return probe::usage("eco");
}

PL_PROBE_AREA("eco", run,
              "eco registry list [FOLDER] | eco registry register ENTRY_JSON [FOLDER] | eco registry same-root A B | "
              "eco manifest read ROOT | eco manifest write ROOT MANIFEST_JSON | "
              "eco guide read|open|reopen|update [--dir DIR] [--skip] [--sample ID] [--step ID=STATE] [--state STATE] | "
              "eco guide agents DIR | eco guide sample-id FOLDER");

}  // namespace
