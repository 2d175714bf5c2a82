#pragma once
// What the window's product commands share (module cmd_ship): pictures sent
// to the page as data URLs, the product check of commands that work in a
// product's folder, and the add-a-product request the page sends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pl/base/error.hpp"
#include "pl/detect/source.hpp"
#include "pl/json/record.hpp"
#include "pl/model/product.hpp"

namespace pl::store {
class Store;
}

namespace pl::desktop::cmd_ship {

namespace fs = std::filesystem;

// ---- Pictures -----------------------------------------------------------------

// The largest picture file sent to the page: 12 MiB.
inline constexpr uint64_t kMostPictureBytes = 12'582'912;

// "data:{mime};base64,{bytes in standard base64 with padding}".
std::string png_url_with(std::string_view mime, std::span<const uint8_t> bytes);
// The data URL of a picture file by its extension (png, jpg, jpeg, gif, tif,
// tiff in any ASCII case): a regular file of at most kMostPictureBytes. None
// for anything else or when it cannot be read; the contents are not checked.
std::optional<std::string> picture_data_url(const fs::path& path);

// ---- Products ---------------------------------------------------------------------

// The stored product, refused with the folder-not-found sentence (ending in the
// window's Locate hint, model::folder_hint) when its folder, or its file for a
// ready-made build, is gone.
Result<model::Product> product_in_place(const store::Store& store, std::string_view id);

// What the page asks to add, tagged by "kind": a project folder, a repository
// address (GitHub or another host, with an optional branch) or a ready-made build.
struct ImportRequest {
  struct Folder {
    std::string path;
  };
  struct GitHub {
    std::string url;
    std::optional<std::string> branch;
  };
  struct Artifact {
    std::string path;
  };
  std::variant<Folder, GitHub, Artifact> value;

  // The import's input: paths exactly as given; an address through the
  // source reader with the branch trimmed (blank: none), refused when it
  // names a folder or file here instead of a repository.
  Result<detect::source::ImportInput> into_input() const;
};

}  // namespace pl::desktop::cmd_ship

template <>
struct pl::json::Record<pl::desktop::cmd_ship::ImportRequest::Folder> {
  using T = pl::desktop::cmd_ship::ImportRequest::Folder;
  static constexpr std::string_view name = "ImportRequest::Folder";
  static constexpr auto fields = std::make_tuple(Field<&T::path>{"path", Need::Required});
};

template <>
struct pl::json::Record<pl::desktop::cmd_ship::ImportRequest::GitHub> {
  using T = pl::desktop::cmd_ship::ImportRequest::GitHub;
  static constexpr std::string_view name = "ImportRequest::GitHub";
  static constexpr auto fields =
      std::make_tuple(Field<&T::url>{"url", Need::Required}, Field<&T::branch>{"branch", Need::Optional});
};

template <>
struct pl::json::Record<pl::desktop::cmd_ship::ImportRequest::Artifact> {
  using T = pl::desktop::cmd_ship::ImportRequest::Artifact;
  static constexpr std::string_view name = "ImportRequest::Artifact";
  static constexpr auto fields = std::make_tuple(Field<&T::path>{"path", Need::Required});
};

// Tagged by "kind" ("folder", "github", "artifact"), written first.
template <>
struct pl::json::Codec<pl::desktop::cmd_ship::ImportRequest> {
  static constexpr std::array<std::string_view, 3> kinds = {"folder", "github", "artifact"};
  static Status read(In in, pl::desktop::cmd_ship::ImportRequest& out);
  static void write(Writer& w, const pl::desktop::cmd_ship::ImportRequest& v);
  static Value to_value(const pl::desktop::cmd_ship::ImportRequest& v);
};
