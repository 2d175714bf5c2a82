// TOML project files as JSON values, so recognisers look values up the same
// way in both. The only user of toml++: it stays out of every header, and its
// errors come back as values (TOML_EXCEPTIONS=0, set by the build).
#include <sstream>

#include <toml++/toml.h>

#include "pl/detect/stacks/helpers.hpp"

namespace pl::detect::stacks {

namespace {

// toml++ limits nesting while parsing, so this recursion is bounded.
json::Value to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    json::Object o;
    for (auto&& [key, value] : *t) o.set(std::string(key.str()), to_json(value));
    return json::Value(std::move(o));
  }
  if (const auto* a = node.as_array()) {
    json::Array items;
    items.reserve(a->size());
    for (const auto& value : *a) items.push_back(to_json(value));
    return json::Value(std::move(items));
  }
  if (const auto* s = node.as_string()) return json::Value(s->get());
  if (const auto* i = node.as_integer()) return json::Value(static_cast<long long>(i->get()));
  if (const auto* f = node.as_floating_point()) return json::Value(f->get());
  if (const auto* b = node.as_boolean()) return json::Value(b->get());
  // Dates and times keep their TOML text.
  std::ostringstream text;
  if (const auto* d = node.as_date())
    text << d->get();
  else if (const auto* tm = node.as_time())
    text << tm->get();
  else if (const auto* dt = node.as_date_time())
    text << dt->get();
  return json::Value(text.str());
}

}  // namespace

std::optional<json::Value> parse_toml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  return to_json(parsed.table());
}

std::optional<json::Value> read_toml(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return parse_toml(*text);
}

}  // namespace pl::detect::stacks
