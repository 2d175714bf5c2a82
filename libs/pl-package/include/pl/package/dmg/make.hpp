#pragma once
// The disk-image step of a packaging job: the app laid out in a window by the
// disk-image builder, the written image checked with `hdiutil verify`, both
// as job steps, the image written under a partial name first.

#include <filesystem>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/artifact.hpp"
#include "pl/package/dmg/layout.hpp"

namespace pl::package::dmg {

// What the step needs of the builder's Python; a Mac without it lacks the
// Command Line Tools.
inline constexpr std::string_view kPythonMissing = "python3 (install the Command Line Tools: xcode-select --install)";

// Writes the disk image `out` holding `app` as `layout` lays it out and
// answers its Artifact (kind "dmg", platform `mac_o_s`). The layout's error,
// "not found: app {}", "not found: extra file {}" and a missing Python come
// before anything is made. The background and "settings.py" go into a fresh
// "portlark-dmg" folder, removed however the step ends; a builder or check
// that fails leaves no partial image and an older image untouched.
Result<model::Artifact> make_dmg(const fs::path& app, const DmgLayout& layout, const fs::path& out,
                                 const jobs::JobCtx& job);

// The name the image's volume bears: the layout's when it holds more than
// white space, else the app's file stem, else "App".
std::string volume_name_for(const fs::path& app, const DmgLayout& layout);

}  // namespace pl::package::dmg
