// The maker's shared app registry.
#include "pl/eco/shared/family.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/json/older_keys.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::eco::family {

namespace {

constexpr std::array<json::OlderKey, 1> kOlder{{{"bundle_id", "bundleId"}}};
constexpr std::array<std::string_view, 5> kNamed{"name", "root", "bundle_id", "apps", "updated"};
constexpr std::string_view kLeftAlone = "Portlark leaves it as it is. Fix or move it, then try again.";

fs::path file_in(const fs::path& folder) { return folder / "registry.json"; }

// An element as an entry: the record's keys (older spelling included), the rest as `extra`.
Result<RegistryEntry> read_entry(const json::Document& doc, uint32_t node) {
  json::Value tree = PL_TRY(json::with_older_keys(doc, node, kOlder, json::record_ops<RegistryEntry>()));
  RegistryEntry entry = PL_TRY(json::from_value<RegistryEntry>(tree));
  for (auto& [key, value] : *tree.as_object())
    if (std::ranges::find(kNamed, key) == kNamed.end()) entry.extra.push_back_unchecked(key, value);
  return entry;
}

// The element nodes: the top-level array, or the array under `products`.
std::vector<uint32_t> element_nodes(const json::Document& doc) {
  uint32_t list = doc.root();
  const auto& top = doc.node(list);
  if (top.kind == json::Kind::Object) {
    list = UINT32_MAX;
    for (uint32_t k = doc.root() + 1; k < top.next; k = doc.node(k + 1).next)
      if (doc.str(doc.node(k)) == "products") list = k + 1;  // the last of repeated keys counts
    if (list == UINT32_MAX) return {};
  }
  const auto& n = doc.node(list);
  if (n.kind != json::Kind::Array) return {};
  std::vector<uint32_t> out;
  for (uint32_t c = list + 1; c < n.next; c = doc.node(c).next) out.push_back(c);
  return out;
}

// The list register_in changes, or the refusal naming the file.
Result<json::Array*> list_of(json::Value& doc, const fs::path& path) {
  if (auto* list = doc.as_array()) return list;
  auto* object = doc.as_object();
  if (!object) return std::unexpected(msg(fmt::format("{} is neither a list nor an object; {}", path.string(), kLeftAlone)));
  json::Value* products = object->find("products");
  if (!products) {
    object->push_back_unchecked("products", json::Array());
    products = object->find("products");
  }
  if (auto* list = products->as_array()) return list;
  return std::unexpected(
      msg(fmt::format("{} has a \"products\" field that is not a list; {}", path.string(), kLeftAlone)));
}

void update_element(json::Object& element, const RegistryEntry& entry, const std::string& now) {
  json::set_in_place(element, "name", entry.name);
  json::Value* apps = element.find("apps");
  if (!apps) {
    element.push_back_unchecked("apps", json::Array());
    apps = element.find("apps");
  } else if (!apps->as_array()) {
    *apps = json::Array();
  }
  json::Array& words = *apps->as_array();
  for (const auto& app : entry.apps) {
    const bool there =
        std::ranges::any_of(words, [&](const json::Value& w) { return w.as_string() && *w.as_string() == app; });
    if (!there) words.emplace_back(app);
  }
  // The id stays under the spelling the element already uses.
  if (entry.bundle_id)
    json::set_in_place(element, element.contains("bundleId") ? "bundleId" : "bundle_id", *entry.bundle_id);
  json::set_in_place(element, "updated", now);
  for (const auto& [key, value] : entry.extra) json::set_in_place(element, key, value);
}

}  // namespace

fs::path tovik_home() {
  if (const char* set = std::getenv("TOVIKLABS_HOME"); set != nullptr && *set != '\0') return fs::path(set);
  return store::family_dir_under(store::home_dir());
}

std::vector<RegistryEntry> registry_in(const fs::path& folder) {
  auto bytes = fsx::read_all(file_in(folder));
  if (!bytes) return {};
  auto doc = json::parse(*bytes);
  if (!doc) return {};
  std::vector<RegistryEntry> out;
  for (uint32_t node : element_nodes(*doc))
    if (auto entry = read_entry(*doc, node)) out.push_back(std::move(*entry));
  return out;
}

std::vector<RegistryEntry> registry() { return registry_in(tovik_home()); }

Status register_in(const fs::path& folder, RegistryEntry entry) {
  const fs::path path = file_in(folder);
  auto bytes = PL_TRY(fsx::read_if_exists(path));
  json::Value doc = json::Value::object({});
  if (bytes) {
    auto parsed = json::parse_in_order(*bytes);
    if (!parsed)
      return std::unexpected(
          msg(fmt::format("{} is not valid JSON ({}); {}", path.string(), parsed.error().display(), kLeftAlone)));
    doc = std::move(*parsed);
  }
  json::Array& list = *PL_TRY(list_of(doc, path));
  entry.updated = store::now_rfc3339();

  auto match = std::ranges::find_if(list, [&](const json::Value& element) {
    const json::Value* root = element.find("root");
    return root && root->as_string() && same_root(*root->as_string(), entry.root);
  });
  if (match != list.end()) {
    update_element(*match->as_object(), entry, entry.updated);
  } else {
    // The writer would put U+FFFD for the bad bytes: a root that names no folder.
    if (!text::is_utf8(entry.root))
      return std::unexpected(msg(fmt::format("The project folder {} is not valid UTF-8, so it cannot be written to {}.",
                                             text::from_utf8_lossy(entry.root), path.string())));
    list.push_back(entry_value(entry));
  }
  return store::write_atomic(path, json::to_pretty(doc));
}

Status register_(RegistryEntry entry) { return register_in(tovik_home(), std::move(entry)); }

bool same_root(const fs::path& a, const fs::path& b) {
  auto form = [](const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    // same_components leaves trailing "/" out of the comparison.
    return ec ? fs::path(text::from_utf8_lossy(p.native())) : real;
  };
  return fsx::same_components(form(a), form(b));
}

json::Value entry_value(const RegistryEntry& entry) {
  json::Value out = json::to_value_in_order(entry);
  for (const auto& [key, value] : entry.extra) json::set_in_place(*out.as_object(), key, value);
  return out;
}

Result<RegistryEntry> entry_from_text(std::string_view text) {
  json::Document doc = PL_TRY(json::parse(text));
  return read_entry(doc, doc.root());
}

}  // namespace pl::eco::family
