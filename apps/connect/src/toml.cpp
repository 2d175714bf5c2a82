// TOML configuration files read as JSON values. toml++ stays in this one file
// and reports errors as values (TOML_EXCEPTIONS=0, set by the build).
#include <cctype>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "pl/json/json.hpp"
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

bool bare(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string toml_key(std::string_view key) {
  if (bare(key)) return std::string(key);
  std::string out;
  pl::json::escape_string(out, key);
  return out;
}

// A JSON value as TOML; none for null (left out of lists and tables).
std::optional<std::string> to_toml(const pl::json::Value& v) {
  using T = pl::json::Value::Type;
  switch (v.type()) {
    case T::Null: return std::nullopt;
    case T::Bool: return *v.as_bool() ? "true" : "false";
    case T::Int: return std::to_string(*v.as_i64());
    case T::UInt:
      if (auto i = v.as_i64()) return std::to_string(*i);
      return fmt::format("{:.1f}", static_cast<double>(*v.as_u64()));
    case T::Float: {
      std::string out;
      pl::json::append_number(out, *v.as_f64());
      if (out.find_first_of(".eE") == std::string::npos) out += ".0";
      return out;
    }
    case T::String: {
      std::string out;
      pl::json::escape_string(out, *v.as_string());
      return out;
    }
    case T::Array: {
      std::string out = "[";
      for (const auto& item : *v.as_array())
        if (auto t = to_toml(item)) out += (out.size() > 1 ? ", " : "") + *t;
      return out + "]";
    }
    case T::Object: {
      std::string out = "{";
      for (const auto& [k, m] : *v.as_object())
        if (auto t = to_toml(m)) out += (out.size() > 1 ? ", " : " ") + toml_key(k) + " = " + *t;
      return out + (out.size() > 1 ? " }" : "}");
    }
  }
  return std::nullopt;
}

}  // namespace

pl::Result<std::string> edit_toml(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed)
    return std::unexpected(
        pl::msg(fmt::format("is not valid TOML ({})", std::string(parsed.error().description()))));
  const toml::node* section = parsed.table().get(key);
  const toml::table* table = section ? section->as_table() : nullptr;
  if (!fields) {
    if (!table || !table->get(name)) return std::string(text);
    return std::unexpected(pl::msg("cannot be edited by this build of the connector yet"));
  }
  if (section && (!table || table->is_inline()))
    return std::unexpected(pl::msg(fmt::format("has {} written inline; edit it by hand", key)));
  const toml::node* entry = table ? table->get(name) : nullptr;
  if (entry && !entry->as_table()) return std::unexpected(pl::msg("has an entry that is not a table"));
  std::vector<std::string> lines;
  for (const auto& [field, value] : *fields) {
    auto t = to_toml(value);
    if (!t) return std::unexpected(pl::msg("cannot hold an empty value"));
    lines.push_back(toml_key(field) + " = " + *t);
  }
  if (entry) return std::unexpected(pl::msg("cannot be edited by this build of the connector yet"));
  // A new entry is a section of its own at the end of the file.
  std::string out(text);
  const std::string nl = out.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  if (!out.empty() && !out.ends_with('\n')) out += nl;
  if (out.find_first_not_of(" \t\r\n") != std::string::npos) out += nl;
  out += "[" + toml_key(key) + "." + toml_key(name) + "]" + nl;
  for (const auto& line : lines) out += line + nl;
  return out;
}

pl::Result<pl::json::Value> parse_toml_text(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed)
    return std::unexpected(
        pl::msg(fmt::format("is not valid TOML ({})", std::string(parsed.error().description()))));
  return to_json(parsed.table());
}

}  // namespace tovik::config
