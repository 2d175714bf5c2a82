// Capped readers of project files: text, JSON, JSON with comments and JSON5.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/json/json5.hpp"

namespace pl::detect::stacks {

std::optional<std::string> read(const fs::path& path) {
  auto text = fsx::read_project_text(path, kProjectFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<json::Value> read_json(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  auto v = json::parse_value(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '"') {
      // A string runs to the next unescaped quote; an escape copies the next byte as it is.
      out += c;
      ++i;
      while (i < n) {
        char s = text[i++];
        out += s;
        if (s == '\\') {
          if (i < n) out += text[i++];
        } else if (s == '"') {
          break;
        }
      }
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos) break;
      // The line break stays; a "\r" before it belongs to the comment.
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<json::Value> parse_jsonc(std::string_view text) {
  auto v = json::parse_value(strip_json_comments(text));
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<json::Value> read_jsonc(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return parse_jsonc(*text);
}

std::optional<Result<json::Value>> read_json5(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return json::parse_json5(*text);
}

namespace {

// The end of the braced text that opens at `open` (on its "{"), passing over
// strings, template strings and comments; npos when it never closes.
size_t object_end(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return i;
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// JavaScript without its comments; strings of all three quotes kept whole.
std::string without_js_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      i = std::min(i + 1, text.size());
      out.append(text, start, i - start);
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<Result<json::Value>> parse_exported_object(std::string_view text) {
  auto not_plain = [](std::string_view why) -> Result<json::Value> {
    return std::unexpected(msg(std::string(why)));
  };
  // What follows the export, comments kept out of the way first.
  const std::string plain = without_js_comments(text);
  std::string_view code = plain;
  size_t at = std::string_view::npos;
  for (std::string_view marker : {"module.exports", "export default"}) {
    for (size_t from = 0; (from = code.find(marker, from)) != std::string_view::npos; from += marker.size()) {
      if (from > 0 && ident_char(code[from - 1])) continue;
      at = from + marker.size();
      break;
    }
    if (at != std::string_view::npos) break;
  }
  if (at == std::string_view::npos) return not_plain("it exports nothing Portlark can find");
  std::string_view rest = skip_space(code.substr(at));
  if (rest.starts_with('=')) rest = skip_space(rest.substr(1));
  if (rest.starts_with("defineConfig")) {
    rest = skip_space(rest.substr(12));
    if (rest.starts_with('(')) rest = skip_space(rest.substr(1));
  }
  if (!rest.starts_with('{')) {
    // A name exported: the object it was declared with.
    size_t n = 0;
    while (n < rest.size() && ident_char(rest[n])) ++n;
    const std::string_view name = rest.substr(0, n);
    if (name.empty() || name == "function" || name == "async" || name == "class")
      return not_plain("it exports a function or an expression, not a plain object");
    rest = {};
    for (std::string_view decl : {"const ", "let ", "var "}) {
      for (size_t from = 0; (from = code.find(decl, from)) != std::string_view::npos; from += decl.size()) {
        std::string_view after = skip_space(code.substr(from + decl.size()));
        if (!after.starts_with(name) || (after.size() > name.size() && ident_char(after[name.size()]))) continue;
        after = after.substr(name.size());
        const size_t eq = after.find('=');
        if (eq == std::string_view::npos) continue;
        rest = skip_space(after.substr(eq + 1));
        break;
      }
      if (!rest.empty()) break;
    }
    if (!rest.starts_with('{')) return not_plain("it exports a function or an expression, not a plain object");
  }
  const size_t open = static_cast<size_t>(rest.data() - code.data());
  const size_t close = object_end(code, open);
  if (close == std::string_view::npos) return not_plain("its exported object never closes");
  auto value = json::parse_json5(code.substr(open, close - open + 1));
  if (!value) return not_plain(fmt::format("its object is not plain data: {}", value.error().display()));
  return std::move(*value);
}

std::optional<Result<json::Value>> read_exported_object(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return parse_exported_object(*text);
}

const std::string* text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* found = v.at_path(keys);
  return found ? found->as_string() : nullptr;
}

}  // namespace pl::detect::stacks
