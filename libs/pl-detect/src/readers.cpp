// Capped readers of project files: text, JSON, JSON with comments and JSON5.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "pl/detect/stacks/acc.hpp"
#include "pl/detect/stacks/guard.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/json/json5.hpp"

namespace pl::detect::stacks {

namespace {

// Why a file that is there did not read, in a few words.
std::string why_not_read(const fs::path& path, const Error& error) {
  std::error_code ec;
  if (const auto st = fs::symlink_status(path, ec); !ec && !fs::is_regular_file(st))
    return "it is a link or not a plain file";
  if (const auto size = fs::file_size(path, ec); !ec && size > kProjectFileLimit) return "it is larger than 8 MiB";
  return error.display();
}

// A file that is there but did not read, told to the walk's guard; a file
// that is not there is simply absent.
void not_read(const fs::path& path, const Error& error) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  unreadable(path, why_not_read(path, error));
}

}  // namespace

std::optional<std::string> read(const fs::path& path) {
  reading(path);
  auto text = fsx::read_project_text(path, kProjectFileLimit);
  if (!text) {
    not_read(path, text.error());
    return std::nullopt;
  }
  // No project text holds one: a binary file, or one cut into by something else.
  if (text->find('\0') != std::string::npos) {
    unreadable(path, "it holds a NUL byte, so it is no text file");
    return std::nullopt;
  }
  // Both sides of an unfinished merge are no project file: nothing of it is taken.
  if (auto conflict = text::conflict_words(*text)) {
    unreadable(path, std::move(*conflict));
    return std::nullopt;
  }
  return std::move(*text);
}

std::string shown_in(std::string_view rel, std::string_view file) {
  return rel.empty() ? std::string(file) : fmt::format("{}/{}", rel, file);
}

std::optional<std::string> read_noted(Acc& acc, const fs::path& folder, std::string_view rel, std::string_view file,
                                      std::string_view left_out) {
  const fs::path path = folder / file;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  reading(path);
  auto text = fsx::read_project_text(path, kProjectFileLimit);
  if (text && text->find('\0') == std::string::npos) return std::move(*text);
  acc.note(fmt::format("{} could not be read ({}), so {}.", shown_in(rel, file),
                       text ? std::string("it holds a NUL byte, so it is no text file") : why_not_read(path, text.error()),
                       left_out));
  return std::nullopt;
}

std::optional<json::Value> read_json(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  auto v = json::parse_value(*text);
  if (!v) {
    unreadable(path, fmt::format("it is not JSON ({})", v.error().display()));
    return std::nullopt;
  }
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
  auto v = json::parse_value(strip_json_comments(*text));
  if (!v) {
    unreadable(path, fmt::format("it is not JSON ({})", v.error().display()));
    return std::nullopt;
  }
  return std::move(*v);
}

std::optional<Result<json::Value>> read_json5(const fs::path& path) {
  auto text = read(path);
  if (!text) return std::nullopt;
  return json::parse_json5(*text);
}

const std::string* text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* found = v.at_path(keys);
  return found ? found->as_string() : nullptr;
}

}  // namespace pl::detect::stacks
