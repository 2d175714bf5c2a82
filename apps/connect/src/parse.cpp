// Reading an agent's configuration file, whatever its format, into one JSON
// value whose objects are sorted by key.
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <yaml.h>

#include "pl/base/replace.hpp"
#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

pl::Result<pl::json::Value> parse_toml_text(std::string_view text);  // toml.cpp

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// JSON with comments and trailing commas: both are taken out (strings left
// alone, every other byte kept in place) and the rest read strictly.
pl::Result<std::string> without_comments(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += (t[j] == '\\') ? 2 : 1;
      if (j >= t.size()) return std::unexpected(pl::msg("a string is not closed"));
      out.append(t.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t end = t.find("*/", i + 2);
      if (end == std::string_view::npos) return std::unexpected(pl::msg("a comment is not closed"));
      out.push_back(' ');
      i = end + 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  // Trailing commas: a comma whose next non-space byte closes a list or object.
  std::string clean;
  clean.reserve(out.size());
  bool in_string = false;
  for (size_t k = 0; k < out.size(); ++k) {
    char c = out[k];
    if (in_string) {
      clean.push_back(c);
      if (c == '\\' && k + 1 < out.size()) clean.push_back(out[++k]);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      size_t n = out.find_first_not_of(" \t\r\n", k + 1);
      if (n != std::string::npos && (out[n] == '}' || out[n] == ']')) continue;
    }
    clean.push_back(c);
  }
  return clean;
}

}  // namespace

std::string quoted(const pl::json::Value& value) {
  // A raw DEL can only stand inside a string of the compact text.
  return pl::text::replace_all(pl::json::to_compact(value), "\x7f", "\\u007F");
}

namespace {

pl::Result<pl::json::Value> parse_json(std::string_view text) {
  // Editors on Windows start a file with a byte-order mark; the value is after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (auto strict = pl::json::parse_value(text)) return std::move(*strict);
  auto clean = without_comments(text);
  if (!clean) return std::unexpected(pl::msg(fmt::format("is not valid JSON ({})", clean.error().display())));
  auto lenient = pl::json::parse_value(*clean);
  if (!lenient) return std::unexpected(pl::msg(fmt::format("is not valid JSON ({})", lenient.error().display())));
  return std::move(*lenient);
}

// Core-schema typing of a plain scalar.
pl::json::Value plain_scalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return {};
  if (s == "true" || s == "True" || s == "TRUE") return pl::json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return pl::json::Value(false);
  const char* b = s.c_str();
  char* e = nullptr;
  errno = 0;
  long long i = std::strtoll(b, &e, 10);
  if (e && *e == '\0' && errno == 0 && (std::isdigit(static_cast<unsigned char>(s.back())))) return pl::json::Value(i);
  double d = std::strtod(b, &e);
  if (e && *e == '\0' && std::isfinite(d) && s.find_first_of("0123456789") != std::string::npos &&
      s.find_first_of("xXnN") == std::string::npos)
    return pl::json::Value(d);
  return pl::json::Value(s);
}

struct YamlParser {
  yaml_parser_t p{};
  YamlParser() { yaml_parser_initialize(&p); }
  ~YamlParser() { yaml_parser_delete(&p); }
};
struct YamlEvent {
  yaml_event_t e{};
  ~YamlEvent() { yaml_event_delete(&e); }
};

// Builds values from events; the first document is kept, the rest only checked.
class YamlReader {
 public:
  explicit YamlReader(std::string_view text) {
    yaml_parser_set_input_string(&parser_.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  pl::Result<std::optional<pl::json::Value>> run() {
    std::optional<pl::json::Value> first;
    for (;;) {
      YamlEvent ev;
      if (!next(ev)) return std::unexpected(error());
      if (ev.e.type == YAML_STREAM_END_EVENT) break;
      if (ev.e.type != YAML_DOCUMENT_START_EVENT) continue;
      YamlEvent body;
      if (!next(body)) return std::unexpected(error());
      auto v = node(body, 0);
      if (!v) return std::unexpected(v.error());
      if (!first) first = std::move(*v);
    }
    return first;
  }

 private:
  bool next(YamlEvent& ev) { return yaml_parser_parse(&parser_.p, &ev.e) != 0; }
  pl::Error error() const {
    return pl::msg(fmt::format("is not valid YAML ({})", parser_.p.problem ? parser_.p.problem : "unreadable"));
  }
  pl::Result<pl::json::Value> node(YamlEvent& ev, int depth) {
    if (depth > 128) return std::unexpected(pl::msg("is not valid YAML (nesting too deep)"));
    switch (ev.e.type) {
      case YAML_ALIAS_EVENT:
        return pl::json::Value();
      case YAML_SCALAR_EVENT: {
        std::string s(reinterpret_cast<const char*>(ev.e.data.scalar.value), ev.e.data.scalar.length);
        if (ev.e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !ev.e.data.scalar.tag) return plain_scalar(s);
        return pl::json::Value(std::move(s));
      }
      case YAML_SEQUENCE_START_EVENT: {
        pl::json::Array items;
        for (;;) {
          YamlEvent item;
          if (!next(item)) return std::unexpected(error());
          if (item.e.type == YAML_SEQUENCE_END_EVENT) break;
          auto v = node(item, depth + 1);
          if (!v) return v;
          items.push_back(std::move(*v));
        }
        return pl::json::Value(std::move(items));
      }
      case YAML_MAPPING_START_EVENT: {
        pl::json::Object members;
        for (;;) {
          YamlEvent k;
          if (!next(k)) return std::unexpected(error());
          if (k.e.type == YAML_MAPPING_END_EVENT) break;
          auto key = node(k, depth + 1);
          if (!key) return key;
          YamlEvent val;
          if (!next(val)) return std::unexpected(error());
          auto value = node(val, depth + 1);
          if (!value) return value;
          std::string name = key->as_string() ? *key->as_string() : pl::json::to_compact(*key);
          members.set(std::move(name), std::move(*value));
        }
        return pl::json::Value(std::move(members));
      }
      default:
        return pl::json::Value();
    }
  }
  YamlParser parser_;
};

}  // namespace

pl::Result<pl::json::Value> parse(table::Format format, std::string_view text) {
  if (blank(text)) return pl::json::Value(pl::json::Object());
  pl::Result<pl::json::Value> out = pl::json::Value();
  switch (format) {
    case table::Format::json:
      out = parse_json(text);
      break;
    case table::Format::toml:
      out = parse_toml_text(text);
      break;
    case table::Format::yaml: {
      auto doc = YamlReader(text).run();
      if (!doc) return std::unexpected(doc.error());
      out = *doc ? std::move(**doc) : pl::json::Value(pl::json::Object());
      break;
    }
  }
  if (!out) return out;
  return pl::json::sorted_deep(std::move(*out));
}

}  // namespace tovik::config
