#include "pl/model/product.hpp"

#include "pl/model/host.hpp"

#include <algorithm>

#include <system_error>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"

namespace pl::model {

namespace {

std::optional<fs::path> git_top_of_root(const Product& p) {
  if (p.source.is_artifact()) return std::nullopt;
  return git_top_level(p.root);
}

}  // namespace

bool operator==(const Source::Artifact& a, const Source::Artifact& b) { return same_path(a.path, b.path); }

bool same_path(const fs::path& a, const fs::path& b) {
  // Empty elements come from doubled or trailing separators; "." inside a path
  // adds nothing. A leading "." stays meaningful.
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& e : p) {
      const auto& s = e.native();
      if (s.empty() || (s == "." && !out.empty())) continue;
      out.push_back(s);
    }
    return out;
  };
  return parts(a) == parts(b);
}

std::string Product::effective_tag_prefix() const {
  if (tag_prefix) {
    auto t = text::trim_unicode(*tag_prefix);
    if (!t.empty()) return std::string(t);
  }
  return "v";
}

std::string Product::tag_for(std::string_view version) const {
  auto v = text::trim_unicode(version);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return effective_tag_prefix() + std::string(v);
}

std::optional<std::string> filled_short_version(std::string_view text) {
  size_t fields = 0;
  for (std::string_view rest = text;;) {
    const size_t dot = rest.find('.');
    const std::string_view field = rest.substr(0, dot);
    const bool number = !field.empty() && std::ranges::all_of(field, [](char c) { return c >= '0' && c <= '9'; });
    if (!number || (field.size() > 1 && field.front() == '0') || ++fields > 2) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  std::string out(text);
  for (; fields < 3; ++fields) out += ".0";
  return out;
}

std::string release_form(std::string_view version) {
  return filled_short_version(version).value_or(std::string(version));
}

bool Product::has_stack(std::initializer_list<Stack::Kind> kinds) const {
  return std::ranges::any_of(stacks, [&](const Stack& s) { return std::ranges::find(kinds, s.kind()) != kinds.end(); });
}

bool Product::has_enabled(std::initializer_list<Platform> platforms) const {
  return std::ranges::any_of(
      targets, [&](const Target& t) { return t.enabled && std::ranges::find(platforms, t.platform) != platforms.end(); });
}

std::optional<std::string> Product::default_tag_prefix(const std::vector<Product>& library) const {
  auto mine = git_top_of_root(*this);
  if (!mine) return std::nullopt;
  for (const auto& other : library) {
    if (other.id == id || other.source.is_artifact()) continue;
    auto theirs = git_top_level(other.root);
    if (theirs && same_path(*theirs, *mine)) return id + "-v";
  }
  return std::nullopt;
}

std::vector<const Product*> Product::tag_clashes(const std::vector<Product>& library) const {
  std::vector<const Product*> out;
  auto mine = git_top_of_root(*this);
  if (!mine) return out;
  const std::string prefix = effective_tag_prefix();
  for (const auto& other : library) {
    if (other.id == id || other.source.is_artifact() || other.effective_tag_prefix() != prefix) continue;
    auto theirs = git_top_level(other.root);
    if (theirs && same_path(*theirs, *mine)) out.push_back(&other);
  }
  return out;
}

std::optional<fs::path> Product::missing_path() const {
  std::error_code ec;
  if (const auto* a = source.get_if<Source::Artifact>()) {
    // Present in any form, even replaced by a folder of the same name.
    auto st = fs::status(a->path, ec);
    if (!ec && fs::exists(st)) return std::nullopt;
    return a->path;
  }
  if (fs::is_directory(root, ec)) return std::nullopt;
  return root;
}

std::optional<std::string> Product::folder_not_found(std::string_view hint) const {
  auto missing = missing_path();
  if (!missing) return std::nullopt;
  return fmt::format("Folder not found: the {} of {} is not at {} any more (moved, renamed or deleted). {}",
                     source.is_artifact() ? "file" : "folder", name, missing->string(), hint);
}

std::string destination_name(const std::vector<std::string>& labels, size_t i) {
  const std::string& label = labels[i];
  return std::ranges::count(labels, label) > 1 ? fmt::format("{} (destination {})", label, i) : label;
}

std::string destination_name(const std::vector<DestinationConfig>& destinations, size_t i) {
  std::vector<std::string> labels;
  for (const auto& d : destinations) labels.push_back(d.label);
  return destination_name(labels, i);
}

std::string relink_hint(std::string_view id) {
  return fmt::format("Point Portlark at it again: portlark relink {} <folder>{}.", id,
                     app_here() ? ", or Locate folder in the app" : "");
}

std::string folder_hint(const Product& p, FrontEnd reader) {
  if (reader != FrontEnd::Desktop) return relink_hint(p.id);
  return fmt::format("Choose where it is now with Locate {}.", p.source.is_artifact() ? "file" : "folder");
}

std::optional<fs::path> git_top_level(const fs::path& path) {
  std::error_code ec;
  fs::path dir = fs::canonical(path, ec);
  if (ec) dir = path;
  while (!dir.empty()) {
    // status() follows links, so a dangling ".git" link does not count.
    auto st = fs::status(dir / ".git", ec);
    if (!ec && fs::exists(st)) return dir;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::nullopt;
}

Status check_paths(const Product& p) {
  PL_TRY(check_path(p.root));
  if (p.icon) PL_TRY(check_path(*p.icon));
  if (const auto* a = p.source.get_if<Source::Artifact>()) PL_TRY(check_path(a->path));
  return ok();
}

}  // namespace pl::model

namespace pl::json {

using model::Source;

Status Codec<Source>::read(In in, Source& out) {
  size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "Source"));
  // Every error of the variant's members is reported after the object.
  In body = in.pinned_after();
  switch (i) {
    case 0:
      out = Source::Local{};  // other members are ignored
      return ok();
    case 1:
      return read_tagged<Source::GitHub>(body, out);
    case 2:
      return read_tagged<Source::Git>(body, out);
    default:
      return read_tagged<Source::Artifact>(body, out);
  }
}

void Codec<Source>::write(Writer& w, const Source& s) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Source::Local>) {
          w.begin_object();
          w.key("kind");
          w.string(kinds[0]);
          w.end_object();
        } else {
          write_tagged(w, "kind", kinds[s.value.index()], v);
        }
      },
      s.value);
}

Value Codec<Source>::to_value(const Source& s) {
  return std::visit(
      [&](const auto& v) -> Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Source::Local>)
          return Value::object({{"kind", Value(kinds[0])}});
        else
          return tagged_to_value("kind", kinds[s.value.index()], v);
      },
      s.value);
}

}  // namespace pl::json
