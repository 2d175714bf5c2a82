#include "pl/model/webext.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "pl/base/text.hpp"

namespace pl::webext {

namespace {

constexpr std::string_view kLeftOutDirs[] = {"build",        "dist",           "out",
                                             "target",       "node_modules",   "bower_components",
                                             "web-ext-artifacts", "store-assets", "__MACOSX"};
constexpr std::string_view kOwnPackages = "dist/portlark";
constexpr std::string_view kLeftOutExtensions[] = {"zip", "xpi", "crx", "pem", "tgz", "7z", "rar"};

bool is_left_out_dir(std::string_view name) {
  return std::ranges::find(kLeftOutDirs, name) != std::end(kLeftOutDirs);
}

void visit_strings(const json::Value& v, Referenced& out) {
  if (const std::string* s = v.as_string()) {
    std::string_view t = *s;
    if (t.find("://") != std::string_view::npos || t.starts_with("__MSG_")) return;
    while (t.starts_with("./")) t.remove_prefix(2);
    while (t.starts_with('/')) t.remove_prefix(1);
    auto slash = t.find('/');
    if (slash == std::string_view::npos) return;
    std::string_view top = t.substr(0, slash);
    if (top != "..") out.emplace(top);
  } else if (const json::Array* a = v.as_array()) {
    for (const auto& item : *a) visit_strings(item, out);
  } else if (const json::Object* o = v.as_object()) {
    for (const auto& [key, item] : *o) visit_strings(item, out);
  }
}

// A file's extension: the text after the last dot of its name, none for a name
// whose only dot is its first character.
std::string_view extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

Referenced referenced_dirs(const json::Value& manifest) {
  Referenced out;
  visit_strings(manifest, out);
  return out;
}

std::vector<std::string> zip_excludes(const Referenced& referenced) {
  std::vector<std::string> out = {".*", "*/.*"};
  for (std::string_view d : kLeftOutDirs) {
    if (!referenced.contains(std::string(d))) out.push_back(fmt::format("{}/*", d));
    out.push_back(fmt::format("*/{}/*", d));
  }
  out.push_back(fmt::format("{}/*", kOwnPackages));
  for (std::string_view e : kLeftOutExtensions) out.push_back(fmt::format("*.{}", e));
  return out;
}

std::vector<std::string> web_ext_ignores(const Referenced& referenced) {
  std::vector<std::string> out;
  for (std::string_view d : kLeftOutDirs) {
    if (!referenced.contains(std::string(d))) {
      out.emplace_back(d);
      out.push_back(fmt::format("{}/**/*", d));
    }
    out.push_back(fmt::format("*/**/{}", d));
    out.push_back(fmt::format("*/**/{}/**/*", d));
  }
  out.emplace_back(kOwnPackages);
  out.push_back(fmt::format("{}/**/*", kOwnPackages));
  for (std::string_view e : kLeftOutExtensions) out.push_back(fmt::format("**/*.{}", e));
  return out;
}

bool leave_out(const fs::path& rel, bool is_dir, const Referenced& referenced) {
  std::vector<std::string> parts;
  for (const auto& c : rel) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || s == "/") continue;
    parts.push_back(s);
  }
  if (parts.empty()) return false;
  if (parts.size() >= 2 && parts[0] == "dist" && parts[1] == "portlark") return true;
  if (std::ranges::any_of(parts, [](const std::string& p) { return p.starts_with('.'); })) return true;

  bool top_left_out = is_left_out_dir(parts[0]) && !referenced.contains(parts[0]);
  // A folder's own name counts; a file's own name is never a folder name.
  size_t folders = is_dir ? parts.size() : parts.size() - 1;
  if (folders >= 1 && top_left_out) return true;
  for (size_t i = 1; i < folders; ++i)
    if (is_left_out_dir(parts[i])) return true;
  if (is_dir) return false;

  std::string ext = text::to_ascii_lower(extension(parts.back()));
  return std::ranges::find(kLeftOutExtensions, ext) != std::end(kLeftOutExtensions);
}

}  // namespace pl::webext
