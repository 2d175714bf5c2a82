#pragma once
// The release-build test of the software-update bridge.

#include <filesystem>

namespace pl::desktop::updater {

// True when "Info.plist" two folders above the program (its bundle's
// Contents folder) reads and holds the bytes "SUFeedURL"; nothing is parsed.
bool is_release_at(const std::filesystem::path& program);
// is_release_at for the running program.
bool is_release();
// The update check a person asked for; this build has no update framework,
// so nothing happens.
void check();

}  // namespace pl::desktop::updater
