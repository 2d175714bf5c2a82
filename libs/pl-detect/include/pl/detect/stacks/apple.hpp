#pragma once
// Hand-written scans of Apple project text: build settings in an Xcode
// project file and quoted names in a Swift package manifest. Neither parses
// its language; both only look for the simple forms the tools write.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pl::model {
struct CommandSpec;
}

namespace pl::detect::stacks {

struct Acc;

// The "-workspace" of an xcodebuild command whose workspace is only known
// once an earlier step made it (an Expo app whose configuration works out
// its name: prebuild names the workspace).
inline constexpr std::string_view kMadeWorkspace = "*.xcworkspace";
// Such a command as it builds: its workspace becomes the one in `workdir`,
// whose name fills the "*" of "-scheme" and "-archivePath". Gives that
// workspace's file name; none, and the command as it was, for any other
// command or when the folder holds no such workspace or several.
std::optional<std::string> find_workspace(model::CommandSpec& cmd, const std::filesystem::path& workdir);

// The version files of the Xcode project in `folder` (relative to the
// detected folder: `rel`): its application target's MARKETING_VERSION and a
// literal CFBundleShortVersionString of the app's Info.plist. For projects
// another recogniser owns, such as a React Native app's ios folder.
void xcode_versions(Acc& acc, const std::filesystem::path& folder, const std::string& rel);

// The distinct non-empty values assigned to a build setting (`KEY = value;`)
// in project.pbxproj text, in the order first met, without surrounding quotes.
std::vector<std::string> pbx_values(std::string_view text, std::string_view key);

// The executable products of Package.swift text (`.executable(name: "x")`,
// else `.executableTarget(name: "x")`); none for a library package.
std::vector<std::string> swift_executables(std::string_view package_text);

// Whether the Swift package in `folder` is a local package an Xcode project
// of the detection builds as its dependency (`Acc::swift_deps`).
bool is_swift_dep(const Acc& acc, const std::filesystem::path& folder);

// The quoted name right after each `marker` in Swift text (`marker name: "x"`),
// de-duplicated, first occurrence first. No escapes; a name may be empty.
std::vector<std::string> names_after(std::string_view text, std::string_view marker);

}  // namespace pl::detect::stacks
