#pragma once
// The private temporary folders of packaging, disk images, installers,
// notarization, extensions and icons: made fresh in the system's temporary
// folder and removed with everything in them however the step ends.

#include <filesystem>
#include <string_view>
#include <utility>

#include "pl/base/error.hpp"

namespace pl::package {

namespace fs = std::filesystem;

// The names' beginnings; six letters and digits follow. A packaging start
// clears old folders of the first four kinds.
inline constexpr std::string_view kTempPackage = "portlark-package";
inline constexpr std::string_view kTempDmg = "portlark-dmg";
inline constexpr std::string_view kTempPkg = "portlark-pkg";
inline constexpr std::string_view kTempNotarize = "portlark-notarize";
inline constexpr std::string_view kTempExtension = "portlark-extension";
inline constexpr std::string_view kTempIcons = "portlark-icons";
inline constexpr std::string_view kTempOther = "portlark-";

class TempFolder {
 public:
  // "{prefix}XXXXXX" (mode 0700) in TMPDIR, else /tmp.
  static Result<TempFolder> make(std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // Removes the folder, making read-only parts writable first.
  ~TempFolder();

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace pl::package
