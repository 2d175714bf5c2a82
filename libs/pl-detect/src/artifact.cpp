/*
 * Works out what a built file or folder is: its kind, platform, size and, for app bundles, the
 * name, version and keys in its property list. identify_artifact goes by the name first, looks
 * inside a ZIP only when its name tells nothing, and reads the first bytes of a file only when no
 * known ending matches. Files read for their content are opened through open_regular_following,
 * and every length found in them is checked before it is used. Most failures come back as an empty
 * optional, so a damaged file looks the same as one that is not recognised.
 */
#include "pl/detect/artifact.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::artifact {

namespace {

using fsx::is_file;
using fsx::is_dir;

using model::Platform;

bool ends_with(std::string_view s, std::string_view end) { return s.ends_with(end); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
template <size_t N>
bool contains_any(std::string_view s, const std::array<std::string_view, N>& parts) {
  return std::ranges::any_of(parts, [&](std::string_view p) { return contains(s, p); });
}

// The last component of the path as given ("a/b/" gives "b"), none for "/",
// "." and "..".
std::optional<std::string> last_name(const fs::path& path) {
  std::string_view s = path.native();
  // Repeats because removing one ending can uncover another: "a/b/./" becomes "a/b/.", then "a/b",
  // which gives "b". The slash loop leaves at least one character, so "/" ends as an empty name
  // and gives none.
  for (;;) {
    while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
    if (s.size() >= 2 && s.ends_with("/.")) {
      s.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::string lower_name_text(std::string_view raw) { return text::to_ascii_lower(text::from_utf8_lossy(raw)); }

// A regular file opened without waiting: a pipe or device put where a built
// file was expected must not make a recogniser hang. Links are followed.
fsx::File open_regular_following(const fs::path& path, struct stat* st_out = nullptr) {
  // O_NONBLOCK makes opening a pipe for reading return at once instead of waiting for a writer,
  // and O_NOCTTY keeps a terminal device from becoming the process's controlling terminal.
  fsx::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f) return {};
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so it is the type of the very
  // file that will be read.
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (st_out) *st_out = st;
  return f;
}

// Reads exactly n bytes at offset; false on any error or short read.
bool read_exact_at(int fd, char* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. It
    // leaves the file position alone, so callers can read offsets in any order.
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero means the file ended before n bytes were there.
    if (r == 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

uint16_t le16(const char* p) {
  // Plain char may be signed, and a byte of 0x80 or more would then spread its sign over the upper
  // bits. The bytes 34 12 give 0x1234.
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t le32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  // Each byte is widened to uint32_t before the shift; as a signed int, a top byte of 0x80 or more
  // would not fit after moving 24 places.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// The entries of a folder in the order the file system lists them; empty when
// it cannot be listed, stopping at the first entry that cannot be read.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// 4-byte magic numbers of executables: Windows "MZ", ELF, universal and 64-bit Mach-O.
bool is_executable(const fs::path& path) {
  auto f = open_regular_following(path);
  if (!f) return false;
  std::array<char, 4> b{};
  // A file shorter than four bytes cannot be read in full here and so is no executable.
  if (!read_exact_at(f.fd(), b.data(), 4, 0)) return false;
  std::string_view m(b.data(), 4);
  // The ELF literal is split because "E" is a hex digit and would otherwise be taken into the \x7f
  // escape. For Windows, only the first two bytes are compared.
  return m.starts_with("MZ") || m == "\x7f" "ELF" || m == "\xca\xfe\xba\xbe" || m == "\xcf\xfa\xed\xfe" ||
         m == "\xfe\xed\xfa\xcf";
}

// One row of the name table. The ending is in lower case with its dot, and is compared with names
// already lowered.
struct Ending {
  std::string_view ending;
  std::string_view kind;
  std::optional<Platform> platform;  // none: decided by the kind
};

// No ending here is the end of another, so the order of rows does not matter: "setup.msix" does
// not end in ".msi". The array size must equal the number of rows, since a spare row would have an
// empty ending, which every name matches.
constexpr std::array<Ending, 21> endings = {{
    {".app", "app", std::nullopt},
    {".xcarchive", "xcarchive", std::nullopt},
    {".dmg", "dmg", Platform::mac_o_s},
    {".pkg", "pkg", Platform::mac_o_s},
    {".zip", "zip", std::nullopt},
    {".tar.gz", "tarball", std::nullopt},
    {".tgz", "tarball", std::nullopt},
    {".ipa", "ipa", Platform::i_o_s},
    {".apk", "apk", Platform::android},
    {".aab", "aab", Platform::android},
    {".exe", "exe", Platform::windows},
    {".msi", "msi", Platform::windows},
    {".msix", "msix", Platform::windows},
    {".msixbundle", "msix", Platform::windows},
    {".appimage", "appimage", Platform::linux},
    {".deb", "deb", Platform::linux},
    {".rpm", "rpm", Platform::linux},
    {".crx", "crx", Platform::browser_extension},
    {".xpi", "xpi", Platform::browser_extension},
    {".crate", "crate", Platform::package},
    {".whl", "wheel", Platform::package},
}};

// Kind and platform of a file by its lower-case name; none sends it to the
// executable check.
std::optional<std::pair<std::string_view, Platform>> by_ending(const fs::path& path, std::string_view name) {
  for (const auto& e : endings) {
    if (!ends_with(name, e.ending)) continue;
    if (e.kind == "app" || e.kind == "xcarchive") return std::nullopt;  // a plain file is no bundle
    if (e.platform) return std::pair{e.kind, *e.platform};
    if (e.kind == "zip") {
      // The name is asked first because it costs no reading. When neither name nor contents tell,
      // macOS is assumed; zip_platform_known tells a caller whether there was real evidence.
      auto p = zip_name_platform(name);
      if (!p) p = zip_contents_platform(path);
      return std::pair{e.kind, p.value_or(Platform::mac_o_s)};
    }
    // Only tarballs get this far. "tool-linux-x64.tar.gz" is a command-line tool, while
    // "lib-1.0.tgz" names no system and counts as a package.
    bool cli = contains(name, "linux") || contains(name, "darwin") || contains(name, "windows");
    return std::pair{e.kind, cli ? Platform::cli : Platform::package};
  }
  return std::nullopt;
}

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

constexpr uint64_t kPlistLimit = 8 * 1024 * 1024;

// Property-list bytes (XML or binary) of at most 8 MiB whose top is a
// dictionary; none otherwise.
std::optional<PlistOwner> parse_plist_root(std::string_view bytes) {
  // The size limit also keeps the cast to uint32_t below from losing anything.
  if (bytes.empty() || bytes.size() > kPlistLimit) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // The owner takes the tree before the type check, so a list whose top is an array is freed too.
  // After a failed parse root is still null and nothing is freed.
  PlistOwner owner(root, plist_free);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  return owner;
}

// A property list (XML or binary) read whole from a plain file of at most
// 8 MiB; none when it cannot be read or does not parse, or its top is no
// dictionary.
std::optional<PlistOwner> read_plist_root(const fs::path& file) {
  constexpr uint64_t limit = kPlistLimit;
  struct stat st {};
  auto f = open_regular_following(file, &st);
  // The size is checked before memory is set aside for it.
  if (!f || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  if (!bytes.empty() && !read_exact_at(f.fd(), bytes.data(), bytes.size(), 0)) return std::nullopt;
  char extra = 0;
  // Only a clean end of file (0) is accepted: a byte more or a read error both refuse the list. A
  // file that shrank has already failed the exact read above.
  if (::pread(f.fd(), &extra, 1, static_cast<off_t>(bytes.size())) != 0) return std::nullopt;  // grew meanwhile
  return parse_plist_root(bytes);
}

// Calls f(key, value) for each item of a dictionary node, in its own order.
template <typename F>
void for_each_item(plist_t dict, F&& f) {
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  if (!it) return;
  std::unique_ptr<void, void (*)(void*)> it_owner(it, std::free);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    // The library hands over the key as a copy to be freed here, but the value still belongs to
    // the dictionary and must not be freed. The callback's view of the key is good only during the
    // call. A null key marks the end.
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    std::unique_ptr<char, void (*)(void*)> key_owner(key, std::free);
    if (value) f(std::string_view(key), value);
  }
}

std::string string_val(plist_t node) {
  char* s = nullptr;
  plist_get_string_val(node, &s);
  std::unique_ptr<char, void (*)(void*)> owner(s, std::free);
  // The pointer stays null when the node holds no string, which gives an empty text.
  return s ? std::string(s) : std::string();
}

// The string values of a property list's top dictionary.
std::optional<PlistDict> read_plist(const fs::path& file) {
  auto owner = read_plist_root(file);
  if (!owner) return std::nullopt;
  PlistDict dict;
  for_each_item(owner->get(), [&](std::string_view key, plist_t value) {
    // Values of other types are left out, so a build number stored as an integer is absent from
    // this dictionary, though plist_dict would show it.
    if (plist_get_node_type(value) == PLIST_STRING) dict.set(std::string(key), string_val(value));
  });
  return dict;
}

// Nesting deeper than this makes the whole list unreadable, so a crafted file
// cannot exhaust the stack.
constexpr int kPlistDepth = 256;

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01.
constexpr int64_t kPlistEpoch = 978'307'200;

// Turns a property-list node into JSON by recursion. None means one thing only, that the nesting
// went past the limit, and it passes up through every level; a node kind with no JSON form becomes
// null instead.
std::optional<json::Value> plist_value(plist_t node, int depth) {
  if (depth > kPlistDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      json::Object o;
      std::unordered_set<std::string> seen;  // a repeated key keeps its first value, found without a scan
      // The callback cannot stop the iteration, so after a failure this flag makes the remaining
      // items pass without work.
      bool ok = true;
      for_each_item(node, [&](std::string_view key, plist_t value) {
        if (!ok) return;
        auto v = plist_value(value, depth + 1);
        if (!v) {
          ok = false;
          return;
        }
        // Keys are compared after conversion to valid UTF-8, since that is the form written. The
        // set makes the unchecked append below correct, as a key reaches it only once.
        std::string k = text::from_utf8_lossy(key);
        if (seen.insert(k).second) o.push_back_unchecked(std::move(k), std::move(*v));  // the list's own key order
      });
      if (!ok) return std::nullopt;
      return json::Value(std::move(o));
    }
    case PLIST_ARRAY: {
      json::Array items;
      const uint32_t n = plist_array_get_size(node);
      items.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (!item) continue;
        auto v = plist_value(item, depth + 1);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
      }
      return json::Value(std::move(items));
    }
    case PLIST_STRING:
      return json::Value(text::from_utf8_lossy(string_val(node)));
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return json::Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // Negative integers come back in two's complement.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return json::Value(static_cast<long long>(static_cast<int64_t>(u)));
      // Reached only by values that fit a signed 64-bit integer. An all-ones value took the branch
      // above and became -1.
      return json::Value(static_cast<unsigned long long>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return json::Value(d);
    }
    case PLIST_DATE: {
      int32_t sec = 0;
      int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The list counts seconds from 2001, so 0 gives the start of 2001-01-01. The constant is 64
      // bits wide, which makes the addition 64-bit too; large dates would overflow in 32 bits.
      const auto t = dates::Instant{} + std::chrono::seconds(kPlistEpoch + sec) + std::chrono::microseconds(usec);
      return json::Value(dates::rfc3339(t));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      std::unique_ptr<char, void (*)(void*)> owner(bytes, std::free);
      // Binary data becomes base64 text, and a null pointer is encoded as no bytes.
      return json::Value(base64::encode(std::string_view(bytes ? bytes : "", bytes ? length : 0)));
    }
    default:  // keys, UIDs
      return json::Value(nullptr);
  }
}

}  // namespace

namespace {

// Takes over the parsed tree and frees it on return; by then the values have been copied into the
// JSON object.
std::optional<json::Object> top_dict(std::optional<PlistOwner> owner) {
  if (!owner) return std::nullopt;
  auto v = plist_value(owner->get(), 0);
  if (!v || !v->as_object()) return std::nullopt;
  return std::move(*v->as_object());
}

}  // namespace

std::optional<json::Object> plist_dict(const fs::path& file) { return top_dict(read_plist_root(file)); }

std::optional<json::Object> plist_bytes_dict(std::string_view bytes) { return top_dict(parse_plist_root(bytes)); }


std::optional<std::string_view> PlistDict::string(std::string_view key) const {
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  // The view points into this dictionary, so it must not outlive it. Callers that return the text
  // copy it first.
  return std::string_view(it->second);
}

// ---- Identification -------------------------------------------------------------

std::optional<model::Artifact> identify_artifact(const fs::path& path) {
  std::error_code ec;
  // Links are followed, so a link is identified by what it points to, though under its own name.
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  auto raw = last_name(path);
  if (!raw) return std::nullopt;
  const std::string name = lower_name_text(*raw);

  std::optional<std::pair<std::string_view, Platform>> found;
  // For a folder the name decides before the content: "Site.app" with an index.html inside is
  // still an app. A folder with neither a known ending nor that page is no artifact.
  if (fs::is_directory(status)) {
    if (ends_with(name, ".app")) {
      found = std::pair{std::string_view("app"), app_platform(path)};
    } else if (ends_with(name, ".xcarchive")) {
      auto apps = listing(path / "Products" / "Applications");
      // The first entry the file system lists stands for the whole archive, and an archive with no
      // apps counts as macOS.
      found = std::pair{std::string_view("xcarchive"), apps.empty() ? Platform::mac_o_s : app_platform(apps.front())};
    } else if (is_file(path / "index.html")) {
      found = std::pair{std::string_view("web"), Platform::web};
    } else {
      return std::nullopt;
    }
  } else {
    found = by_ending(path, name);
    // Without a known ending, the file must start like an executable to be taken as a command-line
    // program. This is also the way for a plain file named "x.app".
    if (!found) {
      if (!is_executable(path)) return std::nullopt;
      found = std::pair{std::string_view("binary"), Platform::cli};
    }
  }
  return model::Artifact{path, std::string(found->first), found->second, size_of(path), std::nullopt};
}

// Explains why a file cannot serve as a program. None has two meanings: the file is a program, or
// the question does not apply because it is no regular file or its ending already names a kind.
std::optional<NotProgram> not_a_program(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto raw = last_name(path);
  if (!raw || by_ending(path, lower_name_text(*raw))) return std::nullopt;
  struct stat st {};
  auto f = open_regular_following(path, &st);
  if (!f) return NotProgram::not_executable;
  std::array<char, 8> head{};
  // Eight bytes that begin a static library. This comes before the permission check, so a library
  // without execute bits is still reported as an archive. A file under eight bytes fails the read
  // and goes on to the next checks.
  if (read_exact_at(f.fd(), head.data(), head.size(), 0) && std::string_view(head.data(), head.size()) == "!<arch>\n")
    return NotProgram::archive;
  // Any one of the owner, group and other execute bits is enough.
  if ((st.st_mode & 0111) == 0) return NotProgram::not_executable;
  // A script starting with "#!" runs through its interpreter, so it passes without an executable's
  // magic number.
  if (read_exact_at(f.fd(), head.data(), 2, 0) && head[0] == '#' && head[1] == '!') return std::nullopt;
  if (is_executable(path)) return std::nullopt;
  return NotProgram::not_executable;
}

// Guesses the system and processor from words in a file name, leaving a field unset when the words
// disagree. "app-x86_64-pc-windows-msvc.zip" gives Windows and x64.
OsArch os_arch_of_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> windows = {"windows", "win32", "win64", "msvc",
                                                              ".exe",    ".msi",  "-win-", "_win_"};
  static constexpr std::array<std::string_view, 5> linux_words = {"linux", ".appimage", ".deb", ".rpm", "musl"};
  static constexpr std::array<std::string_view, 8> mac = {"darwin", "macos", "apple", "osx",
                                                          ".dmg",   ".app.tar.gz", "-mac-", "_mac_"};
  const std::string s = text::to_ascii_lower(name);
  OsArch out;
  bool w = contains_any(s, windows), l = contains_any(s, linux_words), m = contains_any(s, mac);
  // The three flags add up as numbers, so exactly one system must match. Several words for one
  // system count once, as in "apple-darwin", but a name with both "linux" and "windows" is left
  // undecided.
  if (w + l + m == 1) out.os = w ? Os::windows : l ? Os::linux : Os::mac_o_s;

  // Comes before the single processors, so a universal build that also lists them, such as
  // "universal-arm64-x64", is not taken as a conflict.
  if (contains(s, "universal")) {
    out.arch = Arch::universal;
    return out;
  }
  bool arm = contains(s, "arm64") || contains(s, "aarch64");
  // x64 first, so that "x86_64" never counts as x86.
  bool x64 = contains_any(s, std::array<std::string_view, 5>{"x86_64", "x86-64", "amd64", "x64", "intel"});
  bool x86 = !x64 && contains_any(s, std::array<std::string_view, 4>{"ia32", "i686", "i386", "x86"});
  if (arm + x64 + x86 == 1) out.arch = arm ? Arch::arm64 : x64 ? Arch::x64 : Arch::x86;
  return out;
}

// ---- ZIP archives -------------------------------------------------------------------

std::optional<Platform> zip_name_platform(std::string_view name) {
  bool win = false;
  // Looks at every "win", because the one inside "darwin" must not count. "app-darwin.zip" finds
  // only that one and goes on, while "darwin-and-win.zip" finds a second and gives Windows.
  for (size_t i = name.find("win"); i != std::string_view::npos; i = name.find("win", i + 1)) {
    if (i >= 3 && name.substr(i - 3, 6) == "darwin") continue;
    win = true;
    break;
  }
  if (win) return Platform::windows;
  // The first match wins, so the order is a ranking: "chrome-mac.zip" is a browser extension and
  // "website-osx.zip" a web build. Names must arrive in lower case.
  if (contains(name, "linux")) return Platform::linux;
  if (contains(name, "chrome") || contains(name, "firefox") || contains(name, "extension"))
    return Platform::browser_extension;
  if (contains(name, "web") || contains(name, "site")) return Platform::web;
  if (contains(name, "mac") || contains(name, "osx") || contains(name, "darwin")) return Platform::mac_o_s;
  if (contains(name, "android")) return Platform::android;
  return std::nullopt;
}

namespace {

// The names in the central directory; none when the archive cannot be read as
// one. Every length is checked against the bytes actually read before use.
std::optional<std::vector<std::string>> zip_names(const fs::path& path) {
  // The end record is 22 bytes, followed by a comment of at most 65535, so a record that closes
  // the archive starts within this tail.
  constexpr uint64_t tail_max = 22 + 65535;
  constexpr uint64_t dir_max = 16 * 1024 * 1024;
  struct stat st {};
  auto f = open_regular_following(path, &st);
  if (!f || st.st_size < 0) return std::nullopt;
  const auto length = static_cast<uint64_t>(st.st_size);

  const uint64_t tail_len = std::min(length, tail_max);
  std::string tail(tail_len, '\0');
  if (tail_len > 0 && !read_exact_at(f.fd(), tail.data(), tail_len, length - tail_len)) return std::nullopt;
  // The search runs from the back because the record lies at the end. The signature's length is
  // given explicitly, and the check below makes sure all 22 bytes are there before fields are
  // read.
  auto eocd = std::string_view(tail).rfind(std::string_view("PK\x05\x06", 4));
  if (eocd == std::string_view::npos || eocd + 22 > tail.size()) return std::nullopt;
  const uint64_t size = le32(tail.data() + eocd + 12);
  const uint64_t offset = le32(tail.data() + eocd + 16);
  // An offset of all ones says the real value is in a ZIP64 record, which is not read here. Both
  // numbers are held in 64 bits, so their sum cannot wrap. An empty archive passes and gives an
  // empty list, not none.
  if (size > dir_max || offset == 0xFFFFFFFFu || offset + size > length) return std::nullopt;

  std::string dir(size, '\0');
  if (size > 0 && !read_exact_at(f.fd(), dir.data(), size, offset)) return std::nullopt;
  std::vector<std::string> names;
  size_t at = 0;
  // 46 is the fixed part of an entry's header. The check at the loop's end keeps "at" within the
  // buffer, so this unsigned subtraction never wraps.
  while (dir.size() - at >= 46) {
    const char* h = dir.data() + at;
    if (std::string_view(h, 4) != std::string_view("PK\x01\x02", 4)) break;
    const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    // A name that runs past the directory refuses the whole archive. An extra field or comment
    // that does so only ends the loop, keeping the names read so far.
    if (name_len > dir.size() - at - 46) return std::nullopt;
    names.push_back(text::from_utf8_lossy(std::string_view(h + 46, name_len)));
    at += 46 + name_len + extra_len + comment_len;
    if (at > dir.size()) break;
  }
  return names;
}

// Counts how deep an entry lies, without the slash that ends a folder's own entry:
// "ext/manifest.json" gives 1, "a/b/manifest.json" gives 2.
size_t slashes_without_trailing(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return static_cast<size_t>(std::ranges::count(s, '/'));
}

}  // namespace

std::optional<Platform> zip_contents_platform(const fs::path& path) {
  auto names = zip_names(path);
  if (!names) return std::nullopt;
  for (auto& n : *names) n = text::to_ascii_lower(n);
  auto any = [&](auto pred) { return std::ranges::any_of(*names, pred); };
  // A macOS bundle is looked for first, so an .exe shipped inside one does not turn the archive
  // into a Windows build.
  if (any([](std::string_view n) { return contains(n, ".app/contents/"); })) return Platform::mac_o_s;
  if (any([](std::string_view n) { return ends_with(n, ".exe") || ends_with(n, ".msi"); })) return Platform::windows;
  if (any([](std::string_view n) { return n == "androidmanifest.xml"; })) return Platform::android;
  // Fewer than two slashes means the top or one folder down, which allows for an archive with a
  // single wrapping folder while ignoring manifests deeper in.
  if (any([](std::string_view n) { return ends_with(n, "manifest.json") && slashes_without_trailing(n) < 2; }))
    return Platform::browser_extension;
  if (any([](std::string_view n) { return ends_with(n, "index.html") && slashes_without_trailing(n) < 2; }))
    return Platform::web;
  return std::nullopt;
}

bool zip_platform_known(const fs::path& path) {
  auto raw = last_name(path);
  return zip_name_platform(raw ? lower_name_text(*raw) : std::string()).has_value() ||
         zip_contents_platform(path).has_value();
}

// ---- App bundles ------------------------------------------------------------------

Platform app_platform(const fs::path& bundle) {
  // A macOS bundle keeps its files under "Contents", while an iOS bundle has Info.plist at its
  // top. A bundle with neither counts as macOS.
  if (is_dir(bundle / "Contents")) return Platform::mac_o_s;
  if (is_file(bundle / "Info.plist")) return Platform::i_o_s;
  return Platform::mac_o_s;
}

// Finds the property list of an app bundle, or of the app inside an .xcarchive. The path's own
// lists are tried before those of the contained apps, and for a path without
// "Products/Applications" the listing is simply empty.
std::optional<PlistDict> info_plist(const fs::path& path) {
  std::vector<fs::path> candidates = {path / "Contents" / "Info.plist", path / "Info.plist"};
  for (const auto& entry : listing(path / "Products" / "Applications")) {
    const std::string name = entry.filename().native();
    auto dot = name.rfind('.');
    // Only names with something before ".app" are taken, and the ending must be in lower case
    // here.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app") continue;
    candidates.push_back(entry / "Contents" / "Info.plist");
    candidates.push_back(entry / "Info.plist");
  }
  for (const auto& c : candidates)
    if (is_file(c)) return read_plist(c);  // the first one decides alone
  return std::nullopt;
}

std::optional<PlistDict> plist_file(const fs::path& file) { return read_plist(file); }

// A missing key and a blank value both give none, so callers need not test for an empty text.
std::optional<std::string> app_plist_string(const fs::path& path, std::string_view key) {
  auto dict = info_plist(path);
  if (!dict) return std::nullopt;
  auto v = dict->string(key);
  if (!v) return std::nullopt;
  auto trimmed = text::trim_unicode(*v);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

AppInfo app_info(const fs::path& path) {
  AppInfo info;
  auto dict = info_plist(path);
  if (!dict) return info;
  auto take = [&](std::string_view key) -> std::optional<std::string> {
    auto v = dict->string(key);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  info.name = take("CFBundleDisplayName");
  // The fallback is used only when the display name is absent or no string. Unlike
  // app_plist_string, the values here are passed on untrimmed.
  if (!info.name) info.name = take("CFBundleName");
  info.version = take("CFBundleShortVersionString");
  info.bundle_id = take("CFBundleIdentifier");
  return info;
}

std::optional<std::string> app_build(const fs::path& path) {
  auto v = app_plist_string(path, "CFBundleVersion");
  // A "$" means a build setting was never filled in, as in "$(CURRENT_PROJECT_VERSION)", so there
  // is no build number to report.
  if (v && contains(*v, "$")) return std::nullopt;
  return v;
}

std::optional<std::string> app_update_key(const fs::path& path) { return app_plist_string(path, "SUPublicEDKey"); }

// ---- Sizes ----------------------------------------------------------------------------

namespace {

uint64_t folder_size(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : listing(folder)) {
    std::error_code ec;
    // Links are not followed, so a link inside a bundle is neither counted nor entered. Following
    // them would count shared files twice and could loop forever on a link to a parent folder.
    auto st = fs::symlink_status(entry, ec);
    // An entry that cannot be examined adds nothing, so the total may be too low but the walk goes
    // on.
    if (ec) continue;
    if (fs::is_regular_file(st)) {
      auto n = fs::file_size(entry, ec);
      if (!ec) total += n;
    } else if (fs::is_directory(st)) {
      total += folder_size(entry);
    }
  }
  return total;
}

}  // namespace

uint64_t size_of(const fs::path& path) {
  struct stat st {};
  // The given path itself is followed if it is a link, unlike links found inside a folder. 0
  // stands for a missing path as well as an empty file.
  if (::stat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return folder_size(path);
  return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

std::string human_size(uint64_t n) {
  constexpr uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  if (n >= gib) return fmt::format("{:.1f} GB", static_cast<double>(n) / static_cast<double>(gib));
  if (n >= mib) return fmt::format("{:.1f} MB", static_cast<double>(n) / static_cast<double>(mib));
  // Units are steps of 1024. Kilobytes are cut off, not rounded, so 2047 bytes show as "1 KB";
  // larger units keep one decimal, so 1572864 bytes show as "1.5 MB".
  if (n >= kib) return fmt::format("{} KB", n / kib);
  return fmt::format("{} bytes", n);
}

}  // namespace pl::detect::artifact
