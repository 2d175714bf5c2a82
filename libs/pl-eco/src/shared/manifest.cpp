// The shared project manifest.
#include "pl/eco/shared/manifest.hpp"

#include <array>
#include <cerrno>

#include "pl/base/fsx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json.hpp"
#include "pl/json/older_keys.hpp"
#include "pl/store/durable.hpp"

namespace pl::eco {

namespace {

constexpr std::array<json::OlderKey, 3> kOlder{{{"bundle_id", "bundleId"},
                                                {"ramplark_report", "ramplarkReport"},
                                                {"showlark_project", "showlarkProject"}}};
// The keys an absent field clears from the file, in this order (each removal
// moves the last member, so the order shows in the file).
constexpr std::array<std::string_view, 6> kOptional{"version", "bundle_id", "summary", "icon", "ramplark_report",
                                                    "showlark_project"};

bool is_missing(const Error& e) {
  const auto* io = e.get_if<error::Io>();
  return io && io->errnum == ENOENT;
}

}  // namespace

fs::path manifest_path(const fs::path& root) { return root / ".toviklabs" / "product.json"; }

Result<TovikManifest> manifest_from_text(std::string_view text) {
  json::Document doc = PL_TRY(json::parse(text));
  return json::read_with_older_keys<TovikManifest>(doc, doc.root(), kOlder);
}

std::optional<TovikManifest> read_manifest(const fs::path& root) {
  auto bytes = fsx::read_project_file(manifest_path(root), fsx::project_string_limit);
  if (!bytes) return std::nullopt;
  auto manifest = manifest_from_text(*bytes);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Status write_manifest(const fs::path& root, const TovikManifest& manifest) {
  const fs::path path = manifest_path(root);
  json::Object map;
  // Only a missing file or content that is no JSON object starts empty: a file
  // that cannot be read may hold the other apps' keys.
  auto bytes = fsx::read_project_file(path, fsx::project_string_limit);
  if (bytes) {
    if (auto parsed = json::parse_in_order(*bytes); parsed && parsed->as_object()) map = std::move(*parsed->as_object());
  } else if (!is_missing(bytes.error())) {
    return std::unexpected(bytes.error());
  }
  for (const auto& older : kOlder) json::erase_moving_last(map, older.older);
  json::Value mine = json::to_value_in_order(manifest);
  for (auto key : kOptional)
    if (!mine.as_object()->contains(key)) json::erase_moving_last(map, key);
  for (auto& [key, value] : *mine.as_object()) json::set_in_place(map, key, std::move(value));
  return store::write_atomic(path, json::to_pretty(json::Value(std::move(map))));
}

}  // namespace pl::eco
