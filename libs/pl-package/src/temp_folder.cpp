/*
 * Creates a uniquely named folder under the system's temporary directory and removes it when its
 * TempFolder is destroyed or assigned over.
 */
#include "pl/package/temp_folder.hpp"

#include <stdlib.h>

#include <string>

#include "pl/runner/own_pins.hpp"

namespace pl::package {

Result<TempFolder> TempFolder::make(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string name = (base / prefix).string() + "XXXXXX";
  // mkdtemp makes the folder 0700 under a name nobody else holds.
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_os_error());
  return TempFolder(fs::path(std::move(name)));
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes first; emptying the other's path then leaves one owner, so the
    // other's destructor removes nothing.
    if (!path_.empty()) own_pins::remove_all(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempFolder::~TempFolder() {
  if (!path_.empty()) own_pins::remove_all(path_);
}

}  // namespace pl::package
