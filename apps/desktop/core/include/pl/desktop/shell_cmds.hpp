#pragma once
// Guards shared by the window's commands before they hand anything the page
// names to the system: a library error as the page's text, a web address
// before it is opened, a path before it is shown.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl {
class Context;
}  // namespace pl

namespace pl::desktop {

inline constexpr std::string_view kOnlyWebAddresses = "Only web addresses (https://...) can be opened.";
inline constexpr std::string_view kNotFullPath = "That is not a full path.";

// The error's display sentence, as the page shows it.
std::string text(const Error& e);
// The address trimmed of white space: "https://" or "http://" and at least one
// character more, without white space or control characters anywhere.
std::expected<std::string, std::string> check_url(std::string_view url);
// The path as given when it is absolute and (following links) exists.
std::expected<std::string, std::string> check_reveal(std::string_view path);
inline constexpr std::string_view kNotKnownPlace =
    "Portlark shows only its own places in the file manager: a product's folder, what its builds and packages made, "
    "and the library's own folders.";
// The path as given when, all links followed, it lies in a place the library
// knows: a product's folder (its targets' outputs are inside it), a file or
// folder a job made (builds, packages, wherever they went, and the folder
// holding such a file), or the library's own folder (jobs, reports). The page
// names the path, so nothing else is shown or opened.
std::expected<std::string, std::string> check_known_place(const Context& ctx, std::string_view path);
// Opens the address checked by check_url in the default browser (the
// desktop's opener, 10 seconds); the check's or the opener's sentence.
Status open_in_browser(std::string_view address);
// Runs a desktop program (found on the PATH) in the folder to its end within
// 10 seconds, its output ignored; the runner's sentence on failure.
Status open_with(std::string program, std::vector<std::string> args, const std::filesystem::path& folder = "/");
// Shows the item in the file manager, else opens the folder that holds it.
Status reveal(const std::filesystem::path& item);

}  // namespace pl::desktop
