// pl-probe product|source|platform|stack|channel|target|environment|artifact|
// destination|agent VERB ...: the product model records and their rules.
#include <algorithm>
#include <filesystem>

#include "pl/json/json.hpp"
#include "pl/model/actor.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/model/target.hpp"
#include "probe.hpp"

namespace probe {
// The verbs of what the person asks to add (parse, github, git-url, repo-name),
// in source.cpp; none for other verbs.
std::optional<int> add_source_verb(std::string_view verb, Args a);
}  // namespace probe

namespace {

namespace json = pl::json;
namespace model = pl::model;

// Reads T from text, or from an already parsed value with --tree (no positions).
template <class T>
pl::Result<T> read_arg(const std::string& text, probe::Args a) {
  if (!probe::flag(a, "--tree")) return json::from_text<T>(text);
  auto v = json::parse_value(text);
  if (!v) return std::unexpected(v.error());
  return json::from_value<T>(*v);
}

// Prints pretty by default; --compact for the compact writer, --value for the
// in-memory tree written pretty.
template <class T>
int print_record(const T& r, probe::Args a) {
  if (probe::flag(a, "--compact")) return probe::print(json::to_compact(r));
  if (probe::flag(a, "--value")) return probe::print(json::to_pretty(json::to_value(r)));
  return probe::print(json::to_pretty(r));
}

template <class T>
int read_and_print(const std::string& text, probe::Args a) {
  auto r = read_arg<T>(text, a);
  if (!r) return probe::fail(r.error());
  return print_record(*r, a);
}

// `read JSON [--list] [--tree] [--compact|--value]` for any record.
template <class T>
int read_verb(std::string_view area, std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb != "read" || pos.size() != 1) return probe::usage(area);
  if (probe::flag(a, "--list")) return read_and_print<std::vector<T>>(pos[0], a);
  return read_and_print<T>(pos[0], a);
}

int print_optional(const std::optional<std::string>& v) { return probe::print(json::to_pretty(v)); }

// The product of a verb: a JSON argument, or one made from --id, --name,
// --root and --artifact (a missing "/nope" folder of a product "Demo" unless told).
pl::Result<model::Product> product_arg(const std::vector<std::string>& pos, probe::Args a) {
  if (!pos.empty()) return read_arg<model::Product>(pos[0], a);
  model::Product p;
  p.id = probe::option(a, "--id").value_or("demo");
  p.name = probe::option(a, "--name").value_or("Demo");
  p.root = probe::option(a, "--root").value_or("/nope");
  if (auto file = probe::option(a, "--artifact")) p.source = model::Source::Artifact{*file};
  p.added = "2024-01-01T00:00:00Z";
  return p;
}

int product(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--id", "--name", "--root", "--artifact", "--hint"});
  if (verb == "read") return read_verb<model::Product>("product", verb, a);
  if (verb == "relink-hint" && pos.size() == 1) return probe::println(model::relink_hint(pos[0]));
  if (verb == "git-top-level" && pos.size() == 1) {
    auto top = model::git_top_level(pos[0]);
    return print_optional(top ? std::optional<std::string>(top->string()) : std::nullopt);
  }
  if (verb == "folder-not-found" && pos.size() <= 1) {
    auto p = product_arg(pos, a);
    if (!p) return probe::fail(p.error());
    auto text = p->folder_not_found(probe::option(a, "--hint").value_or(model::relink_hint(p->id)));
    if (!text) return probe::println("null");
    return probe::println(*text);
  }
  if (verb == "missing-path" && pos.size() <= 1) {
    auto p = product_arg(pos, a);
    if (!p) return probe::fail(p.error());
    auto missing = p->missing_path();
    return print_optional(missing ? std::optional<std::string>(missing->string()) : std::nullopt);
  }
  if ((verb == "tag-prefix" && pos.size() == 1) || (verb == "tag-for" && pos.size() == 2)) {
    auto p = read_arg<model::Product>(pos[0], a);
    if (!p) return probe::fail(p.error());
    return probe::println(verb == "tag-for" ? p->tag_for(pos[1]) : p->effective_tag_prefix());
  }
  if ((verb == "default-tag-prefix" || verb == "tag-clashes") && pos.size() == 2) {
    auto p = read_arg<model::Product>(pos[0], a);
    if (!p) return probe::fail(p.error());
    auto library = read_arg<std::vector<model::Product>>(pos[1], a);
    if (!library) return probe::fail(library.error());
    if (verb == "default-tag-prefix") return print_optional(p->default_tag_prefix(*library));
    std::vector<std::string> ids;
    for (const auto* other : p->tag_clashes(*library)) ids.push_back(other->id);
    return probe::print(json::to_pretty(ids));
  }
  if (verb == "check-paths" && pos.size() == 1) {
    auto p = read_arg<model::Product>(pos[0], a);
    if (!p) return probe::fail(p.error());
    auto checked = model::check_paths(*p);
    if (!checked) return probe::fail(checked.error());
    return probe::println("ok");
  }
  return probe::usage("product");
}

int source(std::string_view verb, probe::Args a) {
  if (auto handled = probe::add_source_verb(verb, a)) return *handled;
  auto pos = probe::positional(a, {});
  if (verb == "equal" && pos.size() == 2) {
    auto x = read_arg<model::Source>(pos[0], a);
    if (!x) return probe::fail(x.error());
    auto y = read_arg<model::Source>(pos[1], a);
    if (!y) return probe::fail(y.error());
    return probe::println(*x == *y ? "true" : "false");
  }
  return read_verb<model::Source>("source", verb, a);
}

int platform(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "sort") {
    // Each argument a JSON platform; printed in the platforms' order.
    std::vector<model::Platform> list;
    for (const auto& p : pos) {
      auto r = read_arg<model::Platform>(p, a);
      if (!r) return probe::fail(r.error());
      list.push_back(*r);
    }
    std::sort(list.begin(), list.end());
    return probe::print(json::to_compact(list));
  }
  return read_verb<model::Platform>("platform", verb, a);
}

int stack(std::string_view verb, probe::Args a) { return read_verb<model::Stack>("stack", verb, a); }
int channel(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {});
  if (verb == "display" && pos.size() == 1) {
    auto c = read_arg<model::Channel>(pos[0], a);
    if (!c) return probe::fail(c.error());
    return probe::println(model::display_name(*c));
  }
  return read_verb<model::Channel>("channel", verb, a);
}
int target(std::string_view verb, probe::Args a) { return read_verb<model::Target>("target", verb, a); }
int environment(std::string_view verb, probe::Args a) {
  return read_verb<model::Environment>("environment", verb, a);
}
int artifact(std::string_view verb, probe::Args a) { return read_verb<model::Artifact>("artifact", verb, a); }
int destination(std::string_view verb, probe::Args a) {
  return read_verb<model::DestinationConfig>("destination", verb, a);
}
int agent(std::string_view verb, probe::Args a) { return read_verb<model::AgentRef>("agent", verb, a); }

constexpr const char* kRead = " read JSON [--list] [--tree] [--compact|--value]";

PL_PROBE_AREA("product", product,
              "product read JSON [--list] [--tree] [--compact|--value] | folder-not-found [JSON] [--id ID] "
              "[--name NAME] [--root PATH] [--artifact FILE] [--hint TEXT] | missing-path [JSON] [...] | "
              "tag-prefix JSON | tag-for JSON VERSION | default-tag-prefix JSON LIBRARY | tag-clashes JSON LIBRARY | "
              "relink-hint ID | git-top-level PATH | check-paths JSON");
PL_PROBE_AREA("source", source, "source read JSON [--list] [--tree] [--compact|--value] | equal JSON JSON | "
              "parse TEXT [--branch B] | github TEXT | git-url TEXT | repo-name TEXT");
PL_PROBE_AREA("platform", platform, "platform read JSON [--list] [--tree] [--compact|--value] | sort JSON...");
PL_PROBE_AREA("stack", stack, std::string("stack") + kRead);
PL_PROBE_AREA("channel", channel, "channel read JSON [--list] [--tree] [--compact|--value] | display JSON");
PL_PROBE_AREA("target", target, std::string("target") + kRead);
PL_PROBE_AREA("environment", environment, std::string("environment") + kRead);
PL_PROBE_AREA("artifact", artifact, std::string("artifact") + kRead);
PL_PROBE_AREA("destination", destination, std::string("destination") + kRead);
PL_PROBE_AREA("agent", agent, std::string("agent") + kRead);

}  // namespace
