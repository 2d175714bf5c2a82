#pragma once
// Where the running app bundle lies and the careful placing of a copy into a
// folder: the file-system and program queries behind the offer to move the
// app into the Applications folder. Nothing here keeps state; every function
// may block (programs, copying) and may run on any thread. The queries never
// fail: what cannot be read counts as absent.

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::desktop::updater {

namespace fs = std::filesystem;

// The reasons placing a copy stops on its own (beside the file system's errors).
inline constexpr std::string_view kNoBundleId = "the app has no bundle id";
inline constexpr std::string_view kAnotherApp = "another app has that name";
inline constexpr std::string_view kNotTheApp = "the copy is not the app";
inline constexpr std::string_view kDamaged = "the copy is damaged";

// The signature checker a Mac carries; a port may give another path.
inline constexpr std::string_view kCodesign = "/usr/bin/codesign";
// The disk-image tool whose "info -plist" lists the attached images.
inline constexpr std::string_view kHdiutil = "/usr/bin/hdiutil";

// The outcome of placing: a fresh copy at the target, or the copy already
// there left as it was.
struct Placed {
  enum class How { copied, kept };
  How how = How::copied;
  fs::path target;
};

// A string value of the bundle's "Contents/Info.plist" (XML or binary); none
// when the list cannot be read or the value is missing or no string.
std::optional<std::string> info(const fs::path& bundle, std::string_view key);

// Starts the program by its path with the arguments, output to the null
// device, and waits for it without a limit: true only for exit status 0;
// false when it cannot be started.
bool succeeds(const fs::path& program, const std::vector<std::string>& args);
// `codesign --verify --deep --strict BUNDLE` through `codesign`.
bool signature_valid(const fs::path& codesign, const fs::path& bundle);

// Version strings compared as the system's numeric comparison does: runs of
// digits compare as numbers ("1.10" after "1.9"), other bytes as bytes.
std::strong_ordering numeric_order(std::string_view a, std::string_view b);

// The path with the links of its existing part resolved.
fs::path resolved(const fs::path& path);

// Inside "/Applications/" or "HOME/Applications/" once links are resolved
// (in the home folder's path too); the folders themselves do not count.
bool is_installed(const fs::path& bundle, const fs::path& home);

// The mount points in `hdiutil info -plist` output (any property-list
// format), image by image; empty for bytes that do not read as that listing.
std::vector<std::string> mount_points_from_hdiutil_info(std::string_view bytes);
// The mount points of the attached disk images, from `hdiutil info -plist`
// at `hdiutil`; empty when it cannot be started or prints nothing usable
// (always so where there is no such tool).
std::vector<std::string> disk_image_mounts(const fs::path& hdiutil = fs::path(kHdiutil));

// The first mount point, as listed, whose resolved path followed by "/"
// begins the resolved path of `path`; a volume "Tool" never claims "Tool 2".
std::optional<std::string> mount_containing(const fs::path& path, const std::vector<std::string>& mounts);

// Where a download leaves an app: inside an attached disk image, a
// translocated copy ("/AppTranslocation/"), or "HOME/Downloads/" (links
// resolved on both sides).
bool is_download_place(const fs::path& bundle, const std::vector<std::string>& mounts, const fs::path& home);

// The folders an installed copy is looked for in: "/Applications", then
// "HOME/Applications".
std::vector<fs::path> application_folders(const fs::path& home);

// An installed copy of the running bundle with the same identifier, an equal
// or higher version and, when the running bundle passes the signature check,
// a copy that passes it too. Folders in order, within each the names in
// order; none when the running bundle has no identifier or no version.
std::optional<fs::path> installed_cover(const fs::path& bundle, const std::vector<std::string>& names,
                                        const std::vector<fs::path>& folders,
                                        const fs::path& codesign = fs::path(kCodesign));

// Removes the download quarantine from the bundle and everything in it, not
// following links; failures are ignored. Only a file system with such an
// attribute has one to remove.
void clear_quarantine(const fs::path& bundle);

// The name of the temporary item a placing of `name` makes beside its target:
// ".NAME.UUID.moving", the UUID upper-case in its 8-4-4-4-12 form.
std::string moving_name(std::string_view name);

struct PlaceChecks {
  fs::path codesign = fs::path(kCodesign);
  // Whether the copy at a path is the one running; none is by default.
  std::function<bool(const fs::path&)> is_running;
};

// Places a copy of the source bundle into the folder under its own name:
// leftovers of earlier placings removed first, a same-named app of another
// identifier refused, a running or equal-or-newer copy kept, else a copy
// made beside the target, checked (identifier, version, signature) and then
// moved or swapped in with one rename. The target is never half-written; any
// failure after the copy began removes the temporary item first.
Result<Placed> place(const fs::path& source, const fs::path& folder, const PlaceChecks& checks = {});

}  // namespace pl::desktop::updater
