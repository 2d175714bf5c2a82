#pragma once
// The project manifest the maker's apps share: ".toviklabs/product.json" in a
// product's project folder. Written merged into what the file holds, so the
// keys of other apps stay.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"

namespace pl::eco {

namespace fs = std::filesystem;

struct TovikManifest {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> bundle_id;
  std::optional<std::string> summary;
  std::optional<std::string> icon;
  std::optional<std::string> ramplark_report;
  std::optional<std::string> showlark_project;
  std::vector<std::string> apps;
};

fs::path manifest_path(const fs::path& root);
// The manifest of the project folder; none when it is missing or does not read.
std::optional<TovikManifest> read_manifest(const fs::path& root);
// Merges the manifest into the file: older spellings and the manifest's
// absent optional keys removed (the last member taking each removed one's
// place), its keys set in place or appended. A file that is not a JSON object
// is replaced; one that cannot be read fails and is left alone.
Status write_manifest(const fs::path& root, const TovikManifest& manifest);
// Parses a manifest from JSON text, older spellings included.
Result<TovikManifest> manifest_from_text(std::string_view text);

}  // namespace pl::eco

template <>
struct pl::json::Record<pl::eco::TovikManifest> {
  using M = pl::eco::TovikManifest;
  static constexpr std::string_view name = "TovikManifest";
  static constexpr auto fields =
      std::make_tuple(Field<&M::name>{"name", Need::Required},
                      Field<&M::version>{"version", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::bundle_id>{"bundle_id", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::summary>{"summary", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::icon>{"icon", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::ramplark_report>{"ramplark_report", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::showlark_project>{"showlark_project", Need::Optional, Emit::OmitIfAbsent},
                      Field<&M::apps>{"apps", Need::Default});
};
