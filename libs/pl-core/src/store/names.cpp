// Names, dates and the store root: the small pure helpers of the store.
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <memory>
#include <mutex>


#include "pl/base/dates.hpp"
#include "pl/model/host.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"

namespace pl::store {

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path("/");
}

namespace {

constexpr std::string_view kMacData = "Library/Application Support";

// Where Linux programs keep their data; a relative XDG_DATA_HOME is ignored,
// as the base directory rules say.
fs::path data_home(const fs::path& home) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && fs::path(data).is_absolute()) return fs::path(data);
  return home / ".local/share";
}

fs::path old_root(const fs::path& home) { return home / kMacData / "Tovik Labs/Portlark"; }

}  // namespace

fs::path data_dir_under(const fs::path& home, std::string_view mac_name, std::string_view name) {
  const fs::path mac = home / kMacData / mac_name;
  if (model::this_host() == model::Host::mac) return mac;
  // A folder made before the data went where Linux programs keep theirs goes
  // on being used where it is: its paths are in the person's scripts and
  // agents' settings.
  std::error_code ec;
  if (fs::is_directory(mac, ec)) return mac;
  return data_home(home) / name;
}

fs::path library_under(const fs::path& home) { return data_dir_under(home, "Tovik Labs/Portlark", "portlark"); }

fs::path shared_dir_under(const fs::path& home) { return data_dir_under(home, "TovikBuild", "tovik-build"); }

fs::path family_dir_under(const fs::path& home) { return data_dir_under(home, "Tovik Labs", "tovik-labs"); }

fs::path default_root() {
  if (const char* root = std::getenv("PORTLARK_HOME")) return fs::path(root);
  return library_under(home_dir());
}

std::optional<std::string> old_root_note(const fs::path& root) {
  if (model::this_host() == model::Host::mac || std::getenv("PORTLARK_HOME") != nullptr ||
      root != old_root(home_dir()))
    return std::nullopt;
  // Said once: the mark stays in the library, so later commands are quiet.
  const fs::path mark = root / "tmp" / "old-folder-noted";
  std::error_code ec;
  if (fs::exists(mark, ec)) return std::nullopt;
  fs::create_directories(mark.parent_path(), ec);
  if (ec || !std::ofstream(mark)) return std::nullopt;
  return fmt::format(
      "Portlark keeps using its library at {}, where an earlier version made it. A new library goes to {}; "
      "to move this one there, move the folder while Portlark is not running, or set PORTLARK_HOME to the "
      "folder you want.",
      root.string(), (data_home(home_dir()) / "portlark").string());
}

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string slug(std::string_view name) {
  // Characters the table cannot transliterate stay outside ASCII and only
  // separate words, as "[?]" would.
  std::string ascii = text::is_ascii(name) ? std::string(name) : text::latin_ascii(name);
  std::string out;
  for (char c : ascii) {
    c = text::ascii_lower(c);
    if (ascii_alnum(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "product" : out;
}

std::string sanitize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    char32_t c = text::decode_at(name, i);
    bool keep = c < 0x80 && (ascii_alnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.');
    out += keep ? static_cast<char>(c) : '-';
  }
  size_t start = out.find_first_not_of('.');
  if (start == std::string::npos) return "x";
  size_t end = out.find_last_not_of('.');
  return out.substr(start, end - start + 1);
}

std::string local_date() {
  auto now = clock::now();
  return dates::date_text(now, dates::local_offset(now));
}

std::string short_time(std::string_view stored) {
  auto parsed = dates::parse_rfc3339(stored);
  if (!parsed) return std::string(stored);
  auto now = clock::now();
  auto offset = dates::local_offset(now);
  std::string hm = dates::hh_mm(*parsed, offset);
  std::string day = dates::date_text(*parsed, offset);
  if (day == dates::date_text(now, offset)) return "today " + hm;
  return day + " " + hm;
}

}  // namespace pl::store
