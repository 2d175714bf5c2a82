#pragma once
// Opening a web address in the person's browser with an opener program
// (xdg-open, or a test's stand-in): the one rule every opener of the program
// keeps, so an address can never become a file, a scheme handler or an option.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "pl/base/error.hpp"

namespace pl::runner {

inline constexpr std::chrono::seconds kOpenLimit{10};

// Only "http://" and "https://" addresses with no white space after trimming.
bool is_web_address(std::string_view address);
// The same as a refusal: "Only web addresses (https://...) can be opened."
Status check_web_address(std::string_view address);
// Runs the program with the trimmed address as its one argument, in `folder`,
// within 10 seconds; "Only web addresses (https://...) can be opened." before
// anything runs, or the runner's error.
Status open_web_address(const std::string& program, std::string_view address, const std::filesystem::path& folder);

}  // namespace pl::runner
