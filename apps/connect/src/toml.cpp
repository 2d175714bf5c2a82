// TOML configuration files read as JSON values. toml++ stays in this one file
// and reports errors as values (TOML_EXCEPTIONS=0, set by the build).
#include <algorithm>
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

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Whether the line is the entry's own "[key.name]" header (spaces and a comment allowed).
bool is_header(std::string_view line, std::string_view key, std::string_view name) {
  std::string bare_line;
  bool in_quote = false;
  for (char c : line) {
    if (c == '"') in_quote = !in_quote;
    if (!in_quote && c == '#') break;
    if (in_quote || (c != ' ' && c != '\t' && c != '\r' && c != '\n')) bare_line += c;
  }
  for (const std::string& k : {std::string(key), toml_key(key), "\"" + std::string(key) + "\""})
    for (const std::string& n : {std::string(name), toml_key(name), "\"" + std::string(name) + "\""})
      if (bare_line == "[" + k + "." + n + "]") return true;
  return false;
}

bool is_any_header(std::string_view line) {
  size_t b = line.find_first_not_of(" \t");
  return b != std::string_view::npos && line[b] == '[';
}

// An entry written as its own section: its lines are changed in place.
pl::Result<std::string> in_section(std::string_view text, std::string_view key, std::string_view name,
                                   const toml::node& entry, const Fields* fields) {
  const auto* table = entry.as_table();
  auto not_here = [] { return std::unexpected(pl::msg("cannot be edited by this build of the connector yet")); };
  if (!table || table->is_inline()) return not_here();
  auto lines = split_lines(text);
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_header(lines[i], key, name)) {
      header = i;
      break;
    }
  if (header == lines.size()) return not_here();
  size_t end = header + 1;
  while (end < lines.size() && !is_any_header(lines[end])) ++end;
  const auto pos = [](size_t i) { return static_cast<std::ptrdiff_t>(i); };
  if (!fields) {
    lines.erase(lines.begin() + pos(header), lines.begin() + pos(end));
    return joined(lines);
  }
  const std::string nl = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // Edits go from the bottom up so that earlier line numbers stay right.
  struct Change {
    size_t line;
    size_t col_begin, line_end, col_end;  // replace a value, or insert a line when line_end is 0
    std::string text;
  };
  size_t last_member = header;
  for (auto&& [k, v] : *table) {
    const auto& src = v.source();
    if (src.end.line >= 1) last_member = std::max<size_t>(last_member, src.end.line - 1);
  }
  if (last_member >= end) return not_here();
  std::vector<std::string> inserted;
  std::vector<Change> changes;
  bool names_enabled = false;
  for (const auto& [field, value] : *fields) {
    names_enabled = names_enabled || field == "enabled";
    std::string t = *to_toml(value);
    const toml::node* old = table->get(field);
    if (old && !old->is_table() && !old->is_array_of_tables()) {
      const auto& src = old->source();
      if (src.begin.line < 1 || src.end.line < src.begin.line) return not_here();
      changes.push_back({src.begin.line - 1, src.begin.column - 1, src.end.line - 1, src.end.column - 1, t});
    } else if (old) {
      return not_here();
    } else {
      inserted.push_back(toml_key(field) + " = " + t + nl);
    }
  }
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.line > b.line; });
  std::optional<size_t> drop;
  if (!names_enabled)
    if (const auto* en = table->get("enabled"); en && en->value<bool>() == false && en->source().begin.line >= 1)
      drop = en->source().begin.line - 1;
  lines.insert(lines.begin() + pos(last_member + 1), inserted.begin(), inserted.end());
  for (const auto& c : changes) {
    std::string& first = lines[c.line];
    const std::string tail = lines[c.line_end].substr(std::min(c.col_end, lines[c.line_end].size()));
    first = first.substr(0, c.col_begin) + c.text + tail;
    if (c.line_end > c.line) lines.erase(lines.begin() + pos(c.line + 1), lines.begin() + pos(c.line_end + 1));
    if (drop && *drop > c.line) *drop -= c.line_end - c.line;
  }
  if (drop) lines.erase(lines.begin() + pos(*drop));
  return joined(lines);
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
    if (!table || !table->is_table() || table->is_inline() || !table->get(name)) return std::string(text);
    return in_section(text, key, name, *table->get(name), nullptr);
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
  if (entry) return in_section(text, key, name, *entry, &*fields);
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
