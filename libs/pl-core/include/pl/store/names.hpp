#pragma once
// Names and the store root: where the store lives, the slug and safe file
// name of a product's name, and the dates the store writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/base/dates.hpp"

namespace pl::store {

namespace fs = std::filesystem;

// PORTLARK_HOME exactly as given, else library_under(home_dir()). Not
// created here.
fs::path default_root();
// A data folder of the maker's apps under a home, the one rule every such
// folder follows: "Library/Application Support/{mac_name}" on a Mac;
// elsewhere that same folder when it exists (an earlier version made it, and
// it keeps being used), else `name` under XDG_DATA_HOME (when absolute) or
// under "~/.local/share".
fs::path data_dir_under(const fs::path& home, std::string_view mac_name, std::string_view name);
// The library folder of a home when PORTLARK_HOME is not set: "Tovik
// Labs/Portlark", on Linux "portlark".
fs::path library_under(const fs::path& home);
// The folder the agent connector and the getting-started guide share
// ("TovikBuild", on Linux "tovik-build"), and the folder of the maker's app
// registry ("Tovik Labs", on Linux "tovik-labs").
fs::path shared_dir_under(const fs::path& home);
fs::path family_dir_under(const fs::path& home);
// The one sentence that says the library at `root` is the older folder, the
// first time it is asked for that library (a mark under its "tmp" folder
// remembers it); none for any other folder, and none once said.
std::optional<std::string> old_root_note(const fs::path& root);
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
