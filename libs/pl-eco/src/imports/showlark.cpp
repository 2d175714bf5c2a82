// Demo-film import: finding projects and copying one into a product.
#include "pl/eco/imports/showlark.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <set>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/model/host.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"

namespace pl::eco::showlark {

namespace {

bool all_digits(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// "Title-YYYYMMDD-HHMMSS": the title and the time, when the name has that form.
std::pair<std::string, std::optional<std::string>> title_and_time(const std::string& name) {
  const size_t second = name.rfind('-');
  const size_t first = second == std::string::npos || second == 0 ? std::string::npos : name.rfind('-', second - 1);
  if (first != std::string::npos) {
    const std::string_view title = std::string_view(name).substr(0, first);
    const std::string_view date = std::string_view(name).substr(first + 1, second - first - 1);
    const std::string_view time = std::string_view(name).substr(second + 1);
    if (!title.empty() && date.size() == 8 && all_digits(date) && time.size() == 6 && all_digits(time))
      return {std::string(title), fmt::format("{}-{}-{}T{}:{}:{}", date.substr(0, 4), date.substr(4, 2),
                                              date.substr(6, 2), time.substr(0, 2), time.substr(2, 2),
                                              time.substr(4, 2))};
  }
  return {name, std::nullopt};
}

// The folder's own name ("b" of "a/b" and of "a/b/"); empty for none ("/", "a/..").
fs::path own_name(const fs::path& dir) {
  fs::path name = dir.filename();
  if (name.empty()) name = dir.parent_path().filename();
  return name == ".." || name == "." ? fs::path() : name;
}

// Copies one file into `folder`, keeping its permission bits.
Result<fs::path> copy_into(const fs::path& source, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(msg(ec.message()));
  if (!source.has_filename()) return std::unexpected(msg("file has no name"));
  const fs::path dest = folder / source.filename();
  const auto failed = [&](const std::error_code& e) {
    return std::unexpected(msg(fmt::format("Cannot copy {}: {}", source.string(), e.message())));
  };
  if (!fs::copy_file(source, dest, fs::copy_options::overwrite_existing, ec) || ec) return failed(ec);
  const auto perms = fs::status(source, ec).permissions();
  if (!ec) fs::permissions(dest, perms, fs::perm_options::replace, ec);
  if (ec) return failed(ec);
  return dest;
}

}  // namespace

std::vector<fs::path> libraries() {
  std::vector<fs::path> out;
  if (const char* set = std::getenv("SHOWLARK_LIBRARY")) out.emplace_back(set);
  const fs::path home = store::home_dir();
  // The films folder of this machine: Movies on a Mac, Videos elsewhere.
  out.push_back(home / model::videos_folder() / "Showlark");
  out.push_back(home / model::videos_folder() / "Reel Crate");
  return out;
}

std::vector<fs::path> pngs(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& name : fsx::entry_names(dir).value_or(std::vector<std::string>())) {
    const fs::path p = dir / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && text::eq_ignore_ascii_case(p.extension().native(), ".png")) out.push_back(p);
  }
  std::ranges::sort(out);  // fs::path compares component by component
  return out;
}

std::optional<DemoProject> project(const fs::path& dir) {
  DemoProject p;
  std::error_code ec;
  if (fs::is_regular_file(dir / "demo.mp4", ec)) p.video = dir / "demo.mp4";
  p.stills = pngs(dir / "stills");
  p.social = pngs(dir / "social");
  if (!p.video && p.stills.empty() && p.social.empty()) return std::nullopt;
  const fs::path name = own_name(dir);
  if (name.empty()) return std::nullopt;
  std::tie(p.title, p.created) = title_and_time(text::from_utf8_lossy(name.native()));
  p.dir = dir;
  return p;
}

std::vector<DemoProject> projects_in(const std::vector<fs::path>& libraries) {
  std::vector<DemoProject> out;
  std::set<fs::path> seen;
  for (const auto& library : libraries) {
    // A library that cannot be listed is passed over.
    for (const auto& name : fsx::entry_names(library).value_or(std::vector<std::string>())) {
      const fs::path entry = library / name;
      std::error_code ec;
      if (!fs::is_directory(entry, ec)) continue;
      if (!seen.insert(fsx::canonical_or_self(entry)).second) continue;
      if (auto p = project(entry)) out.push_back(std::move(*p));
    }
  }
  std::ranges::stable_sort(out, [](const DemoProject& a, const DemoProject& b) {
    if (a.created && b.created && *a.created != *b.created) return *a.created > *b.created;
    if (a.created.has_value() != b.created.has_value()) return a.created.has_value();
    return a.title < b.title;
  });
  return out;
}

std::vector<DemoProject> showlark_projects() { return projects_in(libraries()); }

fs::path assets_dir(const store::Store& store, std::string_view product_id) {
  return store.product_dir(product_id) / "assets" / "showlark";
}

Result<std::vector<fs::path>> import_showlark(const fs::path& project_dir, const fs::path& assets_dir) {
  auto p = project(project_dir);
  if (!p)
    return std::unexpected(
        msg(fmt::format("{} has no demo.mp4, stills or social images to import.", project_dir.string())));
  const fs::path name = own_name(project_dir);
  if (name.empty()) return std::unexpected(msg("project folder has no name"));
  const fs::path target = assets_dir / store::sanitize(text::from_utf8_lossy(name.native()));
  std::vector<fs::path> written;
  if (p->video) written.push_back(PL_TRY(copy_into(*p->video, target)));
  for (const auto& still : p->stills) written.push_back(PL_TRY(copy_into(still, target / "stills")));
  for (const auto& image : p->social) written.push_back(PL_TRY(copy_into(image, target / "social")));
  return written;
}

}  // namespace pl::eco::showlark
