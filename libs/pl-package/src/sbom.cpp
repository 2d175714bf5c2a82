#include "pl/package/sbom.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/json.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/project_files.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::sbom {

namespace {

using text::trim_unicode;

constexpr std::string_view kNoLockfile =
    "No dependencies listed: Portlark found no lockfile (Cargo.lock, package-lock.json, pnpm-lock.yaml, "
    "yarn.lock, go.sum, Podfile.lock, pubspec.lock, requirements.txt or uv.lock) in this project. Install the "
    "dependencies once so the lockfile exists, then make the SBOM again.";
constexpr std::string_view kNoGoRequires =
    "No dependencies listed: go.mod requires no other module, so there is no go.sum to read.";
constexpr std::string_view kEmptyLockfiles = "No dependencies listed: the lockfiles Portlark found hold none.";
constexpr std::string_view kGradleNote =
    "Gradle dependencies are not included: Gradle has no lockfile Portlark reads. Run ./gradlew dependencies for "
    "the full list.";

// Calls fn for each line, without its line feed and one carriage return before it.
template <typename Fn>
void each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

bool starts_with_space(std::string_view line) { return !line.empty() && line.front() == ' '; }

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view trim_end(std::string_view s) { return text::trim_unicode_end(s); }

bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

std::string_view cut_at(std::string_view s, std::string_view sep) { return s.substr(0, s.find(sep)); }

const std::string* string_at(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f ? f->as_string() : nullptr;
}

std::optional<std::string_view> opt(const std::string* s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// ---- The JSON lockfile, read from the parsed arena without building a tree ----

const json::Document::Node* member(const json::Document& doc, uint32_t obj, std::string_view key,
                                   uint32_t* index = nullptr) {
  const auto& n = doc.node(obj);
  if (n.kind != json::Kind::Object) return nullptr;
  uint32_t k = obj + 1;
  for (uint32_t m = 0; m < n.count; ++m) {
    const uint32_t v = doc.node(k).next;
    if (doc.str(doc.node(k)) == key) {
      if (index) *index = v;
      return &doc.node(v);
    }
    k = doc.node(v).next;
  }
  return nullptr;
}

}  // namespace

Dep Dep::make(std::string_view ecosystem, std::string_view name, std::optional<std::string_view> version) {
  Dep d{std::string(ecosystem), std::string(trim_unicode(name)), std::nullopt};
  if (version) {
    const std::string_view v = trim_unicode(*version);
    if (!v.empty()) d.version = std::string(v);
  }
  return d;
}

std::string Dep::purl() const {
  const std::string suffix = version ? "@" + *version : std::string();
  if (ecosystem == "npm") {
    std::string n = name;
    if (const size_t at = n.find('@'); at != std::string::npos) n.replace(at, 1, "%40");
    return "pkg:npm/" + n + suffix;
  }
  if (ecosystem == "pypi") {
    std::string n = text::to_ascii_lower(name);
    for (char& c : n)
      if (c == '_') c = '-';
    return "pkg:pypi/" + n + suffix;
  }
  if (ecosystem == "cocoapods") {
    if (const size_t slash = name.find('/'); slash != std::string::npos)
      return "pkg:cocoapods/" + name.substr(0, slash) + suffix + "#" + name.substr(slash + 1);
    return "pkg:cocoapods/" + name + suffix;
  }
  return "pkg:" + ecosystem + "/" + name + suffix;
}

std::vector<json::Value> toml_packages(std::string_view text) {
  auto doc = detect::stacks::parse_toml(text);
  if (!doc) return {};
  json::Value* packages = doc->as_object() ? doc->as_object()->find("package") : nullptr;
  if (!packages || !packages->as_array()) return {};
  return std::move(*packages->as_array());
}

namespace {
// The `package` elements that `keep` accepts and whose `name` is a string.
template <typename Keep>
std::vector<Dep> toml_deps(std::string_view text, std::string_view ecosystem, Keep&& keep) {
  std::vector<Dep> out;
  for (const json::Value& p : toml_packages(text)) {
    const std::string* name = string_at(p, "name");
    if (!keep(p) || !name) continue;
    out.push_back(Dep::make(ecosystem, *name, opt(string_at(p, "version"))));
  }
  return out;
}
}  // namespace

std::vector<Dep> cargo_lock(std::string_view text) {
  // The project's own crates have no source.
  return toml_deps(text, "cargo", [](const json::Value& p) { return p.find("source") != nullptr; });
}

std::vector<Dep> uv_lock(std::string_view text) {
  // Registry and git packages; the project itself and path, editable and URL sources are left out.
  return toml_deps(text, "pypi", [](const json::Value& p) {
    const json::Value* source = p.find("source");
    return source && source->as_object() && (source->find("registry") || source->find("git"));
  });
}

std::vector<Dep> go_sum(std::string_view text) {
  std::vector<Dep> out;
  each_line(text, [&](std::string_view line) {
    std::string_view words[2];
    size_t n = 0;
    size_t i = 0;
    while (n < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i == line.size()) break;
      const size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      words[n++] = line.substr(start, i - start);
    }
    if (n < 2 || words[1].ends_with("/go.mod")) return;
    out.push_back(Dep::make("golang", words[0], words[1]));
  });
  return out;
}

std::vector<Dep> requirements(std::string_view text) {
  std::vector<Dep> out;
  each_line(text, [&](std::string_view line) {
    line = trim_unicode(cut_at(cut_at(line, "#"), ";"));
    if (line.empty() || line.front() == '-') return;
    if (const size_t eq = line.find("=="); eq != std::string_view::npos) {
      out.push_back(Dep::make("pypi", cut_at(line.substr(0, eq), "["), line.substr(eq + 2)));
      return;
    }
    size_t n = 0;
    while (n < line.size() && (std::isalnum(static_cast<unsigned char>(line[n])) || line[n] == '.' ||
                               line[n] == '_' || line[n] == '-'))
      ++n;
    if (n > 0) out.push_back(Dep::make("pypi", line.substr(0, n), std::nullopt));
  });
  return out;
}

namespace package_lock {
void walk(const json::Value& dependencies, std::vector<Dep>& out) {
  const json::Object* o = dependencies.as_object();
  if (!o) return;
  for (const auto& [name, value] : *o) {
    if (!value.as_object()) continue;
    if (const std::string* v = string_at(value, "version")) out.push_back(Dep::make("npm", name, *v));
    if (const json::Value* nested = value.find("dependencies")) walk(*nested, out);
  }
}
}  // namespace package_lock

std::vector<Dep> npm_lock(std::string_view text) {
  std::vector<Dep> out;
  auto parsed = json::parse(text);
  if (!parsed) return out;
  const json::Document& doc = *parsed;
  uint32_t packages = 0;
  const auto* p = member(doc, doc.root(), "packages", &packages);
  if (p && p->kind == json::Kind::Object) {
    uint32_t k = packages + 1;
    for (uint32_t m = 0; m < p->count; ++m) {
      const std::string_view key = doc.str(doc.node(k));
      const uint32_t v = doc.node(k).next;
      k = doc.node(v).next;
      const size_t last = key.rfind("node_modules/");
      if (last == std::string_view::npos) continue;
      const auto* link = member(doc, v, "link");
      if (link && link->kind == json::Kind::Bool && link->flag) continue;
      const auto* version = member(doc, v, "version");
      if (!version || version->kind != json::Kind::String) continue;
      out.push_back(Dep::make("npm", key.substr(last + 13), doc.str(*version)));
    }
    return out;
  }
  uint32_t deps = 0;
  if (member(doc, doc.root(), "dependencies", &deps)) package_lock::walk(doc.to_value(deps), out);
  return out;
}

namespace {
// "name" or "@scope/name": no slash, or one after a leading at sign.
bool npm_name_shaped(std::string_view name) {
  const auto slashes = std::ranges::count(name, '/');
  return name.starts_with('@') ? slashes == 1 : slashes == 0;
}
}  // namespace

std::vector<Dep> pnpm_lock(std::string_view text) {
  std::vector<Dep> out;
  bool in_packages = false;
  each_line(text, [&](std::string_view line) {
    if (!is_blank(line) && !starts_with_space(line)) {
      in_packages = trim_end(line) == "packages:";
      return;
    }
    if (!in_packages || !line.starts_with("  ") || line.starts_with("   ")) return;
    std::string_view key = trim_unicode(line);
    if (!key.ends_with(':')) return;
    key.remove_suffix(1);
    key = trim_chars(key, "'\"");
    if (key.starts_with('/')) key.remove_prefix(1);
    key = cut_at(key, "(");
    // "name@version" only when the part before the last at sign is shaped like
    // a package name: the older "/name/version_peer@x" keys hold an at sign too.
    const size_t at = key.rfind('@');
    if (at != std::string_view::npos && at != 0 && npm_name_shaped(key.substr(0, at))) {
      out.push_back(Dep::make("npm", key.substr(0, at), key.substr(at + 1)));
    } else if (const size_t slash = key.rfind('/'); slash != std::string_view::npos) {
      out.push_back(Dep::make("npm", key.substr(0, slash), cut_at(key.substr(slash + 1), "_")));
    }
  });
  return out;
}

std::vector<Dep> yarn_lock(std::string_view text) {
  std::vector<Dep> out;
  std::optional<std::string_view> pending;
  each_line(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (starts_with_space(line)) {
      const std::string_view t = trim_unicode(line);
      if (!pending || !t.starts_with("version")) return;
      std::string_view v = t.substr(7);
      v.remove_prefix(std::min(v.find_first_not_of(':'), v.size()));
      out.push_back(Dep::make("npm", *pending, trim_chars(trim_unicode(v), "\"")));
      pending.reset();
      return;
    }
    pending.reset();
    std::string_view key = trim_end(line);
    if (!key.ends_with(':')) return;
    key.remove_suffix(1);
    key = trim_chars(cut_at(key, ", "), "\"");
    if (key == "__metadata") return;
    for (std::string_view kind : {"@workspace:", "@link:", "@portal:", "@patch:", "@file:"})
      if (key.find(kind) != std::string_view::npos) return;
    if (const size_t at = key.rfind('@'); at != std::string_view::npos && at != 0) pending = key.substr(0, at);
  });
  return out;
}

std::vector<Dep> podfile_lock(std::string_view text) {
  std::vector<Dep> out;
  bool in_pods = false;
  each_line(text, [&](std::string_view line) {
    if (line.empty() || !starts_with_space(line)) {
      in_pods = trim_end(line) == "PODS:";
      return;
    }
    if (!in_pods || !line.starts_with("  - ")) return;
    std::string_view pod = trim_end(line.substr(4));
    while (pod.ends_with(':')) pod.remove_suffix(1);
    pod = trim_chars(pod, "\"");
    const size_t open = pod.find(" (");
    if (open == std::string_view::npos) return;
    std::string_view version = pod.substr(open + 2);
    while (version.ends_with(')')) version.remove_suffix(1);
    out.push_back(Dep::make("cocoapods", pod.substr(0, open), version));
  });
  return out;
}

std::vector<Dep> pubspec_lock(std::string_view text) {
  std::vector<Dep> out;
  bool in_packages = false;
  struct Pending {
    std::string_view name;
    std::optional<std::string_view> version;
    bool sdk = false;
  };
  std::optional<Pending> pending;
  auto flush = [&] {
    if (pending && !pending->sdk) out.push_back(Dep::make("pub", pending->name, pending->version));
    pending.reset();
  };
  each_line(text, [&](std::string_view line) {
    if (!starts_with_space(line) && !is_blank(line)) {
      flush();
      in_packages = trim_end(line) == "packages:";
      return;
    }
    if (!in_packages) return;
    const std::string_view t = trim_unicode(line);
    if (line.starts_with("  ") && !line.starts_with("   ")) {
      flush();
      if (t.ends_with(':')) pending = Pending{t.substr(0, t.size() - 1), std::nullopt, false};
      return;
    }
    if (!pending) return;
    if (t.starts_with("version:")) pending->version = trim_chars(trim_unicode(t.substr(8)), "\"");
    else if (t == "source: sdk") pending->sdk = true;
  });
  flush();
  return out;
}

Found dependencies(const fs::path& root) {
  using Reader = std::vector<Dep> (*)(std::string_view);
  static constexpr std::pair<std::string_view, Reader> kReaders[] = {
      {"Cargo.lock", cargo_lock},     {"package-lock.json", npm_lock}, {"pnpm-lock.yaml", pnpm_lock},
      {"yarn.lock", yarn_lock},       {"go.sum", go_sum},              {"Podfile.lock", podfile_lock},
      {"pubspec.lock", pubspec_lock}, {"requirements.txt", requirements}, {"uv.lock", uv_lock}};
  std::vector<std::string_view> names;
  for (const auto& [n, r] : kReaders) names.push_back(n);

  Found found;
  std::map<std::string, Dep> held;
  for (const fs::path& file : project_files(root, names, 4)) {
    auto content = fsx::read_project_text(file, kLockfileLimit);
    if (!content) continue;
    const std::string name = file.filename().string();
    Reader reader = nullptr;
    for (const auto& [n, r] : kReaders)
      if (n == name) reader = r;
    if (!reader) continue;
    std::vector<Dep> deps = reader(*content);
    fs::path rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") rel = file;
    found.lockfiles.push_back(text::from_utf8_lossy(rel.string()));
    for (Dep& d : deps) {
      std::string key = d.purl();
      held.try_emplace(std::move(key), std::move(d));
    }
  }
  found.deps.reserve(held.size());
  for (auto& [purl, d] : held) found.deps.push_back(std::move(d));
  return found;
}

namespace {

json::Value property(std::string_view name, std::string_view value) {
  json::Value p;
  p["name"] = name;
  p["value"] = value;
  return p;
}

std::string hyphenated_uuid() {
  const std::string h = ids::uuid_v4_hex32();
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

// A go.mod with no require line: a module without dependencies, which has no
// go.sum to be made.
bool go_mod_without_requires(const fs::path& root) {
  const auto mods = project_files(root, {"go.mod"}, 4);
  if (mods.empty()) return false;
  return std::ranges::none_of(mods, [](const fs::path& mod) {
    auto text = fsx::read_project_text(mod, kLockfileLimit);
    if (!text) return true;  // unread, it may well require something
    bool requires_any = false;
    each_line(*text, [&](std::string_view line) {
      const std::string_view t = trim_unicode(line);
      if (t.starts_with("require") && (t.size() == 7 || t[7] == ' ' || t[7] == '\t' || t[7] == '('))
        requires_any = true;
    });
    return requires_any;
  });
}

}  // namespace

json::Value sbom(const fs::path& root, std::string_view name, std::string_view version) {
  const Found found = dependencies(root);

  json::Array properties;
  for (const std::string& lockfile : found.lockfiles) properties.push_back(property("portlark:lockfile", lockfile));
  if (!project_files(root, {"build.gradle", "build.gradle.kts"}, 4).empty())
    properties.push_back(property("portlark:note", kGradleNote));
  if (found.deps.empty())
    properties.push_back(property("portlark:note", !found.lockfiles.empty()        ? kEmptyLockfiles
                                                   : go_mod_without_requires(root) ? kNoGoRequires
                                                                                   : kNoLockfile));

  json::Array components;
  components.reserve(found.deps.size());
  for (const Dep& d : found.deps) {
    const std::string purl = d.purl();
    json::Value c;
    c["type"] = "library";
    c["bom-ref"] = purl;
    c["name"] = d.name;
    c["purl"] = purl;
    if (d.version) c["version"] = *d.version;
    components.push_back(std::move(c));
  }

  json::Value tool;
  tool["type"] = "application";
  tool["name"] = "Portlark";
  tool["version"] = "0.1.0";
  json::Value tools;
  tools["components"] = json::Array{std::move(tool)};
  json::Value product;
  product["type"] = "application";
  product["bom-ref"] = "product";
  product["name"] = name;
  product["version"] = version;

  json::Value doc;
  doc["bomFormat"] = "CycloneDX";
  doc["specVersion"] = "1.5";
  doc["serialNumber"] = "urn:uuid:" + hyphenated_uuid();
  doc["version"] = 1;
  json::Value& metadata = doc["metadata"];
  metadata["timestamp"] = dates::now_rfc3339();
  metadata["tools"] = std::move(tools);
  metadata["component"] = std::move(product);
  metadata["properties"] = std::move(properties);
  doc["components"] = std::move(components);
  return doc;
}

Result<fs::path> write_sbom(const fs::path& root, std::string_view name, std::string_view version,
                            const fs::path& out_dir) {
  const json::Value doc = sbom(root, name, version);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  const fs::path file = out_dir / (formats::file_base_for(name, version) + " sbom.cdx.json");
  PL_TRY(store::write_atomic(file, json::to_pretty(doc)));
  return file;
}

}  // namespace pl::package::sbom
