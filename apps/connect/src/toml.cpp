// TOML configuration files read as JSON values. toml++ stays in this one file
// and reports errors as values (TOML_EXCEPTIONS=0, set by the build).
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "tovik/config.hpp"

namespace tovik::config {

namespace {

// toml++ limits nesting while parsing, so this recursion is bounded.
pl::json::Value to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    pl::json::Object o;
    for (auto&& [key, value] : *t) o.set(std::string(key.str()), to_json(value));
    return pl::json::Value(std::move(o));
  }
  if (const auto* a = node.as_array()) {
    pl::json::Array items;
    for (const auto& value : *a) items.push_back(to_json(value));
    return pl::json::Value(std::move(items));
  }
  if (const auto* s = node.as_string()) return pl::json::Value(s->get());
  if (const auto* i = node.as_integer()) return pl::json::Value(static_cast<long long>(i->get()));
  if (const auto* f = node.as_floating_point()) return pl::json::Value(f->get());
  if (const auto* b = node.as_boolean()) return pl::json::Value(b->get());
  std::ostringstream text;
  if (const auto* d = node.as_date()) text << d->get();
  else if (const auto* tm = node.as_time()) text << tm->get();
  else if (const auto* dt = node.as_date_time()) text << dt->get();
  return pl::json::Value(text.str());
}

}  // namespace

pl::Result<pl::json::Value> parse_toml_text(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed)
    return std::unexpected(
        pl::msg(fmt::format("is not valid TOML ({})", std::string(parsed.error().description()))));
  return to_json(parsed.table());
}

}  // namespace tovik::config
