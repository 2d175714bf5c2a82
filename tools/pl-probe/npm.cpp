// pl-probe npm VERB: the npm kind's package and registry resolution and its
// private user configuration.
//   steps INPUT                            the resolved package of the PublishInput in the file INPUT
//   npmrc ADDRESS                          the private .npmrc text for a registry
//   registry-for PACKAGE_JSON SOURCES KEY  PACKAGE_JSON a JSON text or null; SOURCES [[label, text], ...]
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/npm.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace npm = pl::publish::npm;

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

int steps(const std::string& file) {
  auto text = pl::fsx::read_all(file);
  if (!text) return probe::fail(text.error());
  auto input = json::from_text<pl::publish::PublishInput>(*text);
  if (!input) return probe::fail(input.error());
  auto st = npm::steps(*input);
  if (!st) return probe::fail(st.error());
  json::Object o;
  o["package"] = st->package;
  o["registry"] = st->registry;
  o["dir"] = st->dir;
  o["scope"] = text_or_null(st->scope);
  o["tarball"] = text_or_null(st->tarball);
  return probe::println(json::to_compact(json::Value(std::move(o))));
}

int registry_for(const std::string& package_json, const std::string& sources_text, const std::string& key) {
  auto pkg = json::parse_value(package_json);
  if (!pkg) return probe::fail(pkg.error());
  auto list = json::parse_value(sources_text);
  if (!list) return probe::fail(list.error());
  std::vector<npm::Source> sources;
  if (const auto* items = list->as_array())
    for (const json::Value& item : *items) {
      const auto* pair = item.as_array();
      if (!pair || pair->size() != 2 || !(*pair)[0].as_string() || !(*pair)[1].as_string())
        return probe::fail("SOURCES is a JSON array of [label, text] pairs.");
      sources.push_back(npm::Source{*(*pair)[0].as_string(), *(*pair)[1].as_string()});
    }
  const json::Value* given = pkg->is_null() ? nullptr : &*pkg;
  auto found = npm::registry_for(given, sources, key);
  return probe::println(found ? found->label + "|" + found->value : "none");
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "steps" && p.size() == 1) return steps(p[0]);
  if (verb == "npmrc" && p.size() == 1) {
    auto text = npm::npmrc(p[0]);
    return text ? probe::print(*text) : probe::fail(text.error());
  }
  if (verb == "registry-for" && p.size() == 3) return registry_for(p[0], p[1], p[2]);
  return probe::usage("npm");
}

PL_PROBE_AREA("npm", run, "steps INPUT | npmrc ADDRESS | registry-for PACKAGE_JSON SOURCES KEY");

}  // namespace
