// The only user of toml++: it stays out of every header, and its errors come
// back as values (TOML_EXCEPTIONS=0, set by the build).
#include "pl/json/toml.hpp"

#include <algorithm>
#include <sstream>

#include <toml++/toml.h>

namespace pl::json {

namespace {

// toml++ limits nesting while parsing, so this recursion is bounded.
Value to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    // A table's keys are unique: appended as they come, so a table of many
    // keys costs no lookup for each of them.
    Object o;
    o.reserve(t->size());
    for (auto&& [key, value] : *t) o.push_back_unchecked(std::string(key.str()), to_json(value));
    if (object_order() == ObjectOrder::Sorted) o.sort_keys();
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

// Scalars only; arrays and objects are written by to_toml_text itself.
std::string scalar_text(const Value& value) {
  std::ostringstream text;
  auto write = [&](auto node) { text << toml::toml_formatter(node, toml::format_flags::none); };
  switch (value.type()) {
    case Value::Type::Bool: write(toml::value<bool>(*value.as_bool())); break;
    case Value::Type::Int:
    case Value::Type::UInt:
      if (auto i = value.as_i64()) write(toml::value<int64_t>(*i));
      else text << *value.as_u64();  // beyond TOML's integers, written as the number it is
      break;
    case Value::Type::Float: write(toml::value<double>(*value.as_f64())); break;
    case Value::Type::String: write(toml::value<std::string>(*value.as_string())); break;
    default: write(toml::value<std::string>(std::string())); break;
  }
  return text.str();
}

}  // namespace

std::string to_toml_text(const Value& value) {
  // Nesting is bounded by whatever made the value: a TOML document, whose
  // reader limits it.
  if (const Array* items = value.as_array()) {
    std::string out = "[";
    for (size_t i = 0; i < items->size(); ++i) out += (i ? ", " : "") + to_toml_text((*items)[i]);
    return out + "]";
  }
  if (const Object* members = value.as_object()) {
    if (members->empty()) return "{}";
    std::string out = "{ ";
    bool first = true;
    for (const auto& [key, member] : *members) {
      const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
      out += (first ? "" : ", ") + (bare ? key : scalar_text(Value(key))) + " = " + to_toml_text(member);
      first = false;
    }
    return out + " }";
  }
  return scalar_text(value);
}

Result<Value> from_toml(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::unexpected(msg(std::string(parsed.error().description())));
  return to_json(parsed.table());
}

}  // namespace pl::json
