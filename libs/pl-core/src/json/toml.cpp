// The only user of toml++: it stays out of every header, and its errors come
// back as values (TOML_EXCEPTIONS=0, set by the build).
#include "pl/json/toml.hpp"

#include <sstream>

#include <toml++/toml.h>

namespace pl::json {

namespace {

// toml++ limits nesting while parsing, so this recursion is bounded.
Value to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    Object o;
    for (auto&& [key, value] : *t) o.set(std::string(key.str()), to_json(value));
    return Value(std::move(o));
  }
  if (const auto* a = node.as_array()) {
    Array items;
    items.reserve(a->size());
    for (const auto& value : *a) items.push_back(to_json(value));
    return Value(std::move(items));
  }
  if (const auto* s = node.as_string()) return Value(s->get());
  if (const auto* i = node.as_integer()) return Value(static_cast<long long>(i->get()));
  if (const auto* f = node.as_floating_point()) return Value(f->get());
  if (const auto* b = node.as_boolean()) return Value(b->get());
  std::ostringstream text;
  if (const auto* d = node.as_date())
    text << d->get();
  else if (const auto* tm = node.as_time())
    text << tm->get();
  else if (const auto* dt = node.as_date_time())
    text << dt->get();
  return Value(text.str());
}

}  // namespace

Result<Value> from_toml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::unexpected(msg(std::string(parsed.error().description())));
  return to_json(parsed.table());
}

}  // namespace pl::json
