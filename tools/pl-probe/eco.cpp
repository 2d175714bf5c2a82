// pl-probe eco registry|manifest|guide ...: the files shared with the maker's
// other apps (the app registry, a project's manifest, the getting-started
// guide); eco redact|visible|secret-shape|rules: problem-report redaction;
// eco audit|showlark: the site-audit and demo-film imports.
#include <cstdio>

#include "given_secrets.hpp"
#include "pl/base/fsx.hpp"
#include "pl/eco/imports/ramplark.hpp"
#include "pl/eco/imports/showlark.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/eco/report/rules.hpp"
#include "pl/eco/shared/family.hpp"
#include "pl/eco/shared/guide.hpp"
#include "pl/eco/shared/manifest.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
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
  if (verb == "open")
    g = guide::open(dir, probe::flag(rest, "--skip"), sample);
  else if (verb == "update")
    g = guide::update(dir, step, probe::option(rest, "--state"));
  else
    return probe::usage("eco");
  if (!g) return probe::fail(g.error());
  return probe::println(pl::json::to_compact(*g));
}

// redact FILE [--home HOME] [--known VALUE]... [--keychain] [--secret ACCOUNT=VALUE]...
int redact_verb(probe::Args a) {
  auto pos = probe::positional(a, {"--home", "--known", "--secret"});
  if (pos.size() != 1) return probe::usage("eco");
  auto text = pl::fsx::read_all(pos[0]);
  if (!text) return probe::fail(text.error());
  std::vector<std::string> values;
  for (const auto& known : probe::options(a, "--known"))
    for (auto& part : pl::runner::secret_parts(known)) values.push_back(std::move(part));
  if (probe::flag(a, "--keychain")) {
    auto ctx = probe::open_context();
    if (!ctx) return probe::fail(ctx.error());
    probe::GivenSecrets given(a, ctx->secrets);
    if (given.status() != 0) return given.status();
    auto saved = pl::eco::report::known_secrets_checked(*ctx);
    std::fprintf(stderr, "unreadable %zu\n", saved.unreadable);
    for (const auto& v : saved.masker.values()) values.push_back(v);
  }
  const std::string home = probe::option(a, "--home").value_or(pl::store::home_dir().string());
  return probe::print(
      pl::eco::report::redact_text(*text, home, pl::runner::Redactor::for_report(std::move(values))));
}

namespace ramplark = pl::eco::ramplark;
namespace showlark = pl::eco::showlark;

int audit_verb(probe::Args a) {
  if (a.empty()) return probe::usage("eco");
  const std::string_view verb = a[0];
  if (verb == "import" && a.size() == 2) {
    auto s = ramplark::import_ramplark(a[1]);
    if (!s) return probe::fail(s.error());
    return probe::println(pl::json::to_compact(*s));
  }
  if (verb == "ready" && a.size() == 2) {
    auto s = pl::json::from_text<ramplark::AuditSummary>(a[1]);
    if (!s) return probe::fail(s.error());
    return probe::println(pl::json::to_compact(ramplark::ready_from_audit(*s)));
  }
  if (verb == "priority-word" && a.size() == 2) {
    auto word = ramplark::priority_word(a[1]);
    return word ? probe::println(*word) : 0;
  }
  return probe::usage("eco");
}

int showlark_verb(probe::Args a) {
  if (a.empty()) return probe::usage("eco");
  const std::string_view verb = a[0];
  if (verb == "projects") {
    const auto found = a.size() == 1 ? showlark::showlark_projects()
                                     : showlark::projects_in(std::vector<std::filesystem::path>(a.begin() + 1, a.end()));
    return probe::println(pl::json::to_compact(found));
  }
  if (verb == "import" && a.size() == 3) {
    auto written = showlark::import_showlark(a[1], a[2]);
    if (!written) return probe::fail(written.error());
    for (const auto& path : *written) probe::println(path.string());
    return 0;
  }
  return probe::usage("eco");
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "audit") return audit_verb(a);
  if (verb == "showlark") return showlark_verb(a);
  if (verb == "redact") return redact_verb(a);
  if (verb == "visible" && a.size() == 1) {
    auto text = pl::fsx::read_all(a[0]);
    if (!text) return probe::fail(text.error());
    return probe::print(pl::eco::report::visible(*text));
  }
  if (verb == "secret-shape" && a.size() == 1) return probe::println(pl::eco::report::secret_shape(a[0]) ? "true" : "false");
  if (verb == "rules" && a.empty()) {
    for (const auto& r : pl::eco::report::rules()) probe::println(r.name);
    return 0;
  }
  if (verb == "registry") return registry_verb(a);
  if (verb == "manifest") return manifest_verb(a);
  if (verb == "guide") return guide_verb(a);
  return probe::usage("eco");
}

PL_PROBE_AREA("eco", run,
              "eco registry list [FOLDER] | eco registry register ENTRY_JSON [FOLDER] | "
              "eco manifest read ROOT | eco manifest write ROOT MANIFEST_JSON | "
              "eco guide open|update [--dir DIR] [--skip] [--sample ID] [--step ID=STATE] [--state STATE] | "
              "eco redact FILE [--home HOME] [--known VALUE]... [--keychain] [--secret ACCOUNT=VALUE]... | "
              "eco visible FILE | eco secret-shape TEXT | eco rules | "
              "eco audit import PATH | eco audit ready SUMMARY_JSON | eco audit priority-word KEY | "
              "eco showlark projects [LIBRARY...] | eco showlark import PROJECT_DIR ASSETS_DIR");

}  // namespace
