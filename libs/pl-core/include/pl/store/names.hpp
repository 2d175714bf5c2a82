#pragma once
// Names and the store root: where the store lives, the slug and safe file
// name of a product's name, and the dates the store writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "pl/base/dates.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// PORTLARK_HOME exactly as given, else "Library/Application Support/Tovik
// Labs/Portlark" under the home folder. Not created here.
fs::path default_root();
// HOME as it stands, or "/" when it is not set.
fs::path home_dir();
// Lowercase ASCII letters and digits in runs joined by single dashes;
// "product" when nothing is left. Other scripts are transliterated first.
std::string slug(std::string_view name);
// A safe file name of the same length: ASCII letters, digits, "-", "_" and "."
// kept, every other character "-", no leading or trailing "."; "x" when empty.
std::string sanitize(std::string_view name);

using dates::local_offset;
using dates::now_rfc3339;
using dates::now_unix;
// Today's local date, "2024-05-01".
std::string local_date();
// "today 14:05" or "2024-04-30 14:05" in the local offset of now; the text
// unchanged when it is no RFC 3339 time.
std::string short_time(std::string_view stored);

}  // namespace pl::store
