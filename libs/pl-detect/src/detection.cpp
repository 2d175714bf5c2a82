/*
 * Cleans and checks the names and version strings that detection picks up, and copies a finished
 * detection into a product. Version text passes through small string splitters: one strict check
 * accepts or refuses it, and the suggestion helper pads loose text before putting its result
 * through that same check. Path helpers derive a display name from the last meaningful path
 * component, with a fallback for paths that name nothing. No state is kept between calls; the only
 * argument changed in place is the detection being cleaned, which detect_any does as its last
 * step.
 */
#include "pl/detect/detection.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"

namespace pl::detect {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty input gives one empty piece. The
// callers rely on this to refuse doubled, leading or trailing dots. The views point into the
// caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Dot-separated identifiers of ASCII letters, digits and "-", none empty.
bool identifiers(std::string_view s) {
  for (auto id : split(s, '.'))
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return is_alnum(c) || c == '-'; }))
      return false;
  return true;
}

}  // namespace

void drop_control_text(Detection& d) {
  const auto clean = [&](std::string& value, std::string_view what) {
    // What goes, each named once in the order met: a person then knows what
    // to take out of the project's file.
    std::vector<char32_t> gone;
    std::string kept;
    // Decoding needs valid UTF-8, so bad bytes are mended first; comparing with the original later
    // tells whether any were.
    const std::string whole = text::from_utf8_lossy(value);
    for (size_t i = 0; i < whole.size();) {
      const size_t start = i;
      const char32_t c = text::decode_at(whole, i);
      if (!text::is_control_text(c) && !text::is_invisible(c)) {
        kept.append(whole, start, i - start);
        continue;
      }
      if (std::ranges::find(gone, c) == gone.end()) gone.push_back(c);
    }
    const bool mended = whole != value;
    // A value with nothing to remove returns here untouched, so its outer spaces stay; trimming
    // happens only after a change.
    if (gone.empty() && !mended) return;
    value = std::string(text::trim_unicode(kept));
    std::string named;
    // Three names join as "A, B and C".
    for (size_t i = 0; i < gone.size(); ++i)
      named += (i == 0 ? "" : i + 1 == gone.size() ? " and " : ", ") + text::control_name(gone[i]);
    if (gone.empty()) named = "bytes that are not UTF-8";
    d.notes.push_back(fmt::format("The {} \"{}\" held {}, which Portlark left out.", what, value, named));
  };
  clean(d.name, "name");
  if (d.version) clean(*d.version, "version");
}

// The position in the name table is cast straight to the enum, so both must keep the same order.
std::optional<VersionFormat> version_format_from_name(std::string_view word) {
  for (size_t i = 0; i < version_format_names.size(); ++i)
    if (version_format_names[i] == word) return static_cast<VersionFormat>(i);
  return std::nullopt;
}

bool is_release_version(std::string_view text) {
  std::string_view core = text;
  // The "+" part is cut off before looking for "-", since it may hold dashes itself: in
  // "1.2.3+a-b" the dash starts no pre-release part.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    core = text.substr(0, plus);
    if (!identifiers(text.substr(plus + 1))) return false;
  }
  std::string_view numbers = core;
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    numbers = core.substr(0, dash);
    if (!identifiers(core.substr(dash + 1))) return false;
  }
  auto fields = split(numbers, '.');
  if (fields.size() != 3) return false;
  // A lone "0" passes, but "01" does not.
  return std::all_of(fields.begin(), fields.end(),
                     [](std::string_view f) { return all_digits(f) && (f.size() == 1 || f[0] != '0'); });
}

// Fills missing fields with zeros: "v1.2" becomes "1.2.0" and "2-beta" becomes "2.0.0-beta". Four
// fields, or an empty one, give nothing.
std::optional<std::string> suggest_version(std::string_view text) {
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  // npos is the largest size_t, so the minimum is the first mark present, or npos when there is
  // neither.
  size_t cut = std::min(text.find('-'), text.find('+'));
  std::string_view core = text.substr(0, cut);
  std::string_view rest = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
  auto fields = split(core, '.');
  if (fields.size() > 3 || !std::all_of(fields.begin(), fields.end(), all_digits)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < 3; ++i) {
    if (i) out += '.';
    out += i < fields.size() ? fields[i] : std::string_view("0");
  }
  out += rest;
  // Catches what padding cannot mend, such as a leading zero in "01.2" or an empty suffix in
  // "1.2-".
  if (!is_release_version(out)) return std::nullopt;
  return out;
}

std::optional<std::string> short_marketing_version(VersionFormat format, std::string_view text) {
  if (format != VersionFormat::xcode_project && format != VersionFormat::info_plist) return std::nullopt;
  return model::filled_short_version(text);
}

std::string release_form(VersionFormat format, std::string_view text) {
  if (auto full = short_marketing_version(format, text)) return *full;
  return std::string(text);
}

// "a/b/./" gives "b", while "a/.." gives an empty string.
std::string last_name(const fs::path& path) {
  // Trailing separators and "." do not count; ".." or the root alone name nothing.
  std::string last;
  for (const auto& c : path.relative_path()) {
    if (c.empty() || c == ".") continue;
    last = c.native();
  }
  if (last == "..") return {};
  return text::from_utf8_lossy(last);
}

bool carries_version(std::string_view file_name) {
  static constexpr std::string_view names[] = {
      "package.json",  "Cargo.toml",        "tauri.conf.json", "tauri.conf.json5", "Tauri.toml",
      "pubspec.yaml",  "build.gradle.kts",  "build.gradle",    "Info.plist",       "project.pbxproj",
      "pyproject.toml", "manifest.json",    "app.json",        "VERSION"};
  return std::ranges::find(names, file_name) != std::end(names);
}

std::string folder_name(const fs::path& path) {
  std::string name = last_name(path);
  // "." or "./" typed at a prompt names the folder the person is in.
  if (name.empty() && path.is_relative()) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // Normalising resolves ".." too, which last_name alone would turn into an empty name: from
    // /a/b, ".." gives "a".
    if (!ec) name = last_name(absolute.lexically_normal());
  }
  return name.empty() ? "Product" : name;
}

// The detection's notes and ready_made flag are not carried over.
model::Product product_from(std::string id, fs::path root, model::Source source, const Detection& detection) {
  model::Product p;
  p.id = std::move(id);
  p.name = detection.name;
  p.root = std::move(root);
  p.source = std::move(source);
  p.stacks = detection.stacks;
  p.targets = detection.targets;
  p.version = detection.version;
  p.bundle_id = detection.bundle_id;
  p.summary = detection.summary;
  p.icon = detection.icon;
  p.added = dates::now_rfc3339();
  return p;
}

}  // namespace pl::detect
