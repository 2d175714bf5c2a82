#pragma once
// Demo-film import: the project folders of the maker's demo-film app found in
// its libraries, and one project's film and images copied into a product's
// assets folder. The app's own folders are only read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/path.hpp"
#include "pl/json/record.hpp"

namespace pl::store {
class Store;
}

namespace pl::eco::showlark {

namespace fs = std::filesystem;

struct DemoProject {
  fs::path dir;  // as found in the library
  std::string title;
  std::optional<std::string> created;  // "2025-03-01T10:15:00" from the folder name
  std::optional<fs::path> video;
  std::vector<fs::path> stills;
  std::vector<fs::path> social;
};

// SHOWLARK_LIBRARY when set (even empty), then "Showlark" and "Reel Crate"
// in the films folder under the home folder (Movies on a Mac, else Videos).
std::vector<fs::path> libraries();
// The projects directly inside the libraries, each folder once, newest first,
// undated ones after by title.
std::vector<DemoProject> projects_in(const std::vector<fs::path>& libraries);
std::vector<DemoProject> showlark_projects();
// The folder's project; none when it holds no film, still or social image.
std::optional<DemoProject> project(const fs::path& dir);
// The PNG files directly inside a folder (any letter case), sorted.
std::vector<fs::path> pngs(const fs::path& dir);
// The product's folder "assets/showlark"; only computed.
fs::path assets_dir(const store::Store& store, std::string_view product_id);
// Copies the project's film, stills and social images into its own folder of
// `assets_dir`; the destinations written, in order. Earlier copies stay when
// a later one fails.
Result<std::vector<fs::path>> import_showlark(const fs::path& project_dir, const fs::path& assets_dir);

}  // namespace pl::eco::showlark

template <>
struct pl::json::Record<pl::eco::showlark::DemoProject> {
  using D = pl::eco::showlark::DemoProject;
  static constexpr std::string_view name = "DemoProject";
  static constexpr auto fields = std::make_tuple(
      Field<&D::dir>{"dir", Need::Required}, Field<&D::title>{"title", Need::Required},
      Field<&D::created>{"created", Need::Optional}, Field<&D::video>{"video", Need::Optional},
      Field<&D::stills>{"stills", Need::Default}, Field<&D::social>{"social", Need::Default});
};
