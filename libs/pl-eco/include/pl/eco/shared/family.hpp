#pragma once
// The maker's shared app registry: "registry.json", the list of products the
// maker's apps know, read tolerantly and changed only at the entry of the
// product being registered. Every key another app wrote stays where it was.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::eco::family {

namespace fs = std::filesystem;

struct RegistryEntry {
  std::string name;
  std::string root;  // the project folder
  std::optional<std::string> bundle_id;
  std::vector<std::string> apps;
  std::string updated;  // RFC 3339 UTC of the last registration
  json::Object extra;   // every other key of the entry, in the order met
};

// TOVIKLABS_HOME when set, else the registry's folder under the home folder
// (store::family_dir_under).
fs::path tovik_home();
// The readable entries of `folder`/"registry.json" in file order; a missing,
// damaged or oddly shaped file reads as none, and bad elements are skipped.
std::vector<RegistryEntry> registry_in(const fs::path& folder);
std::vector<RegistryEntry> registry();
// Adds the entry, or updates the first element whose root names the same
// folder; `updated` becomes now. A file it cannot understand is left alone.
Status register_in(const fs::path& folder, RegistryEntry entry);
Status register_(RegistryEntry entry);
// Whether two roots name the same folder: canonical paths when they resolve,
// else their texts, compared component by component.
bool same_root(const fs::path& a, const fs::path& b);

// One entry as an object: the five named keys, then `extra`.
json::Value entry_value(const RegistryEntry& entry);
// An entry read from JSON text, with the older key spelling and `extra`.
Result<RegistryEntry> entry_from_text(std::string_view text);

}  // namespace pl::eco::family

template <>
struct pl::json::Record<pl::eco::family::RegistryEntry> {
  using E = pl::eco::family::RegistryEntry;
  static constexpr std::string_view name = "RegistryEntry";
  static constexpr auto fields = std::make_tuple(Field<&E::name>{"name", Need::Required},
                                                 Field<&E::root>{"root", Need::Required},
                                                 Field<&E::bundle_id>{"bundle_id", Need::Optional},
                                                 Field<&E::apps>{"apps", Need::Default},
                                                 Field<&E::updated>{"updated", Need::Default});
};
