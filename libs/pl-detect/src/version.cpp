/*
 * Works out what a project's recorded version files should say for a new version, writes them, and
 * reads versions back out of git tags. plan_version checks the version, reads the files it will
 * edit and prepares their new texts in memory through replace_with_builds, which picks a pattern
 * by file format; it writes nothing. set_version then writes that plan in order and, when a write
 * fails, puts the earlier files back from the old texts the plan kept. The patterns share one
 * convention: group 2 is the part to replace, and "{}" marks where the escaped old version goes.
 * The tag functions serve projects that record no version in a file, and leftover_versions finds
 * Python files that still state the current version but are not among the recorded ones.
 */
#include "pl/detect/version.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/regex.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"
#include "pl/base/text.hpp"

namespace pl::detect::version {

namespace {

constexpr uint64_t kReadLimit = 8 * 1024 * 1024;
constexpr std::chrono::seconds kGitLimit{30};
// Reads as part of a sentence in VersionPlan::notes, such as "Build number goes from 7 to 8 (the
// number after + in the version in pubspec.yaml)."
constexpr std::string_view kPlusBuild = "the number after + in the version";

using regex::Match;
using regex::Regex;
using regex::Span;

// A group that does not exist or took no part in the match gives an empty view. The result points
// into the text, so the text must outlive it.
std::string_view group(std::string_view text, const Match& m, size_t g) {
  if (g >= m.size() || !m[g]) return {};
  return text.substr(m[g]->begin, m[g]->end - m[g]->begin);
}

// The pattern with "{}" standing for the escaped old version.
std::string with_old(std::string_view pattern, std::string_view old) {
  // Escaping keeps the dots literal: unescaped, the old version 1.2.0 would also match "1x2x0".
  // Only the first "{}" is filled in.
  std::string out(pattern);
  const size_t at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, escape_pattern(old));
  return out;
}

// An unsigned 64-bit decimal (one leading "+" allowed) that can still be
// raised by one; a number at the top of the range counts as no number, so a
// build number never wraps to 0.
std::optional<uint64_t> raisable(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests n * 10 + d for overflow before computing it. With n = 1844674407370955161, the digit 6
    // is refused here, while 5 passes and gives exactly the maximum, which the check after the
    // loop refuses.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return n;
}

// A TOML table header's name: brackets and a trailing comment taken off.
std::string_view header_name(std::string_view trimmed) {
  // A "#" after the closing bracket starts a comment (quoted names holding
  // "#" are not worth the trouble here).
  if (size_t close = trimmed.rfind(']'); close != std::string_view::npos) {
    // Searching from the last bracket means that "[package] # main" loses its comment before the
    // brackets are stripped.
    if (size_t hash = trimmed.find('#', close); hash != std::string_view::npos)
      trimmed = text::trim_unicode(trimmed.substr(0, hash));
  }
  while (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ']')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '[' || trimmed.back() == ']')) trimmed.remove_suffix(1);
  // Spaces inside the brackets go too, so "[ package ]" and "[package]" name the same section.
  return text::trim_unicode(trimmed);
}

// The new pubspec version, carrying the old build number along. From 1.2.0+7 to 1.3.0 gives
// 1.3.0+8 and records 7 to 8. A new version with its own "+" is taken as it stands, and a build
// that is not a number, as in 1.2.0+beta, is kept unraised. When only the build differs from the
// new version (1.2.0+7 to 1.2.0), the text stays 1.2.0+7.
std::string pubspec_replacement(std::string_view old, std::string_view new_, std::vector<Raised>& builds) {
  if (new_.find('+') != std::string_view::npos) return std::string(new_);
  const size_t plus = old.find('+');
  if (plus == std::string_view::npos) return std::string(new_);
  const std::string_view base = old.substr(0, plus);
  const std::string_view build = old.substr(plus + 1);
  if (auto n = raisable(build); n && base != new_) {
    builds.push_back({std::string(kPlusBuild), *n, *n + 1});
    return fmt::format("{}+{}", new_, *n + 1);
  }
  return fmt::format("{}+{}", new_, build);
}

// Second step for formats that keep a build number beside the version. No text means the version
// was not found, and that failure passes through. Setting the version the file already has leaves
// the build number alone, so repeating a release does not raise it again.
std::optional<Replaced> then_raise(std::optional<std::string> text, bool changed, std::string_view pattern,
                                   std::string_view what) {
  if (!text) return std::nullopt;
  if (!changed) return Replaced{std::move(*text), {}};
  return raise_first(*text, pattern, what);
}

// Replaces each MARKETING_VERSION that equals the old version, since a project file repeats the
// setting for each build configuration. Settings with another value stay as they are, and no match
// at all is a failure.
std::optional<Replaced> xcode_project(std::string_view text, std::string_view old, std::string_view new_) {
  auto re = Regex::compile(with_old(R"re((MARKETING_VERSION\s*=\s*"?)({})("?\s*;))re", old));
  if (!re) return std::nullopt;
  const auto matches = re->find_all(text);
  if (matches.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  // End of the part of the input already copied. Each round copies the gap before a match, then
  // the match with its middle group exchanged; the tail follows after the loop.
  size_t at = 0;
  for (const auto& m : matches) {
    out.append(text.substr(at, m[0]->begin - at));
    out.append(group(text, m, 1));
    out.append(new_);
    out.append(group(text, m, 3));
    at = m[0]->end;
  }
  out.append(text.substr(at));
  if (old == new_) return Replaced{std::move(out), {}};
  return raise_all(out);
}

// For files holding nothing but the version: any other content is a failure. Leading whitespace is
// kept, while trailing whitespace becomes a single newline, so "1.2.0\r\n\n" turns into "1.3.0\n".
std::optional<Replaced> whole_file(std::string_view text, std::string_view old, std::string_view new_) {
  const std::string_view content = text::trim_unicode(text);
  if (content != old) return std::nullopt;
  std::string out(text);
  // The trimmed content is a view into the text, so the distance between the two pointers is its
  // offset in the copy.
  out.replace(static_cast<size_t>(content.data() - text.data()), content.size(), new_);
  out.resize(text::trim_unicode_end(out).size());
  out.push_back('\n');
  return Replaced{std::move(out), {}};
}

// Writes the file and gives it back the permission bits it had.
Status write_keeping_mode(const fs::path& path, std::string_view bytes) {
  // The mode has to be read before the write, because afterwards the path shows whatever mode the
  // write left. lstat does not follow a symbolic link, so a link, like a missing file, has no mode
  // restored.
  struct stat st {};
  const bool had = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  PL_TRY(store::write_atomic(path, bytes));
  if (had) ::chmod(path.c_str(), st.st_mode & 07777);
  return ok();
}

// A recorded path that is absolute or climbs out of the project folder.
bool leaves_root(const fs::path& rel) {
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return true;
  // Compares whole path components: "a..b" passes, while "a/../b" is refused although it would end
  // up inside the folder.
  return std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; });
}

}  // namespace

// Writes the version with as many fields as the file uses, when the file holds a short marketing
// version. A file saying "1.0" gets "1.3" for 1.3.0, but the full "1.3.1" for 1.3.1, because
// dropping the 1 would change the version.
std::string in_field_count(const VersionFile& file, std::string_view version) {
  if (!short_marketing_version(file.format, file.version)) return std::string(version);
  const size_t fields = static_cast<size_t>(std::count(file.version.begin(), file.version.end(), '.')) + 1;
  // Only a plain x.y.z whose dropped fields are 0 can be written shorter.
  if (version.find_first_of("-+") != std::string_view::npos) return std::string(version);
  std::string_view kept = version;
  // Drops one ".0" for each missing field and gives the full version back if any of them is not
  // zero. For a one-field file, 3.0.0 loses two and becomes 3; 3.1.0 loses one, then fails on ".1"
  // and stays 3.1.0.
  for (size_t i = fields; i < 3; ++i) {
    if (!kept.ends_with(".0")) return std::string(version);
    kept.remove_suffix(2);
  }
  return std::string(kept);
}

// Makes text match itself inside a pattern: 1.0+5 becomes 1\.0\+5. Underscores pass unescaped
// along with letters and digits.
std::string escape_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A backslash before any ASCII character that is not a letter or digit
    // stands for the character itself; other bytes are literal as they are.
    if (u < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      if (c == '\0') {
        out += "\\x{0}";
        continue;
      }
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// Exchanges group 2 of the first match and keeps everything around it. A pattern that does not
// compile and one that does not match both give nothing, so callers cannot tell them apart.
std::optional<std::string> first(std::string_view text, std::string_view pattern, std::string_view replacement) {
  auto re = Regex::compile(pattern);
  if (!re) return std::nullopt;
  auto m = re->find(text, 0);
  if (!m || m->size() < 3 || !(*m)[2]) return std::nullopt;
  const Span s = *(*m)[2];
  std::string out;
  out.reserve(text.size() + replacement.size());
  out.append(text.substr(0, s.begin));
  out.append(replacement);
  out.append(text.substr(s.end));
  return out;
}

// Replaces the version in the first matching line under either of the two named tables. A
// line-by-line walk is needed because the same key may stand in other tables, where it means
// something else.
std::optional<std::string> in_section(std::string_view text, std::array<std::string_view, 2> sections,
                                      std::string_view old, std::string_view new_) {
  auto re = Regex::compile(with_old(R"re(^(\s*version\s*=\s*["'])({})(["']))re", old));
  if (!re) return std::nullopt;
  std::string_view section;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    // The line keeps its newline, so the next start is simply its end; a last line without one
    // ends with the text.
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(start, end - start);
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.starts_with('[')) {
      section = header_name(trimmed);
    } else if (section == sections[0] || section == sections[1]) {
      // The pattern is anchored to the start of the line, so neither "rust-version = ..." nor a
      // version inside an inline table matches.
      if (auto m = re->find(line, 0); m && m->size() > 2 && (*m)[2]) {
        std::string out(text);
        // Match positions count from the start of the line, so the line's own offset is added.
        out.replace(start + (*m)[2]->begin, (*m)[2]->end - (*m)[2]->begin, new_);
        return out;
      }
    }
    start = end;
  }
  return std::nullopt;
}

// Raises the number in group 2 of the first match, as in versionCode 41 to 42. A missing number,
// or one that cannot be raised, is no failure: the text comes back unchanged with no build
// recorded.
Replaced raise_first(std::string_view text, std::string_view pattern, std::string_view what) {
  Replaced out{std::string(text), {}};
  auto re = Regex::compile(pattern);
  if (!re) return out;
  auto m = re->find(text, 0);
  if (!m || m->size() < 3 || !(*m)[2]) return out;
  auto n = raisable(group(text, *m, 2));
  if (!n) return out;
  const Span s = *(*m)[2];
  out.text.replace(s.begin, s.end - s.begin, std::to_string(*n + 1));
  out.builds.push_back({std::string(what), *n, *n + 1});
  return out;
}

// Raises each CURRENT_PROJECT_VERSION by one from its own value: 3 and 5 become 4 and 6. Only
// whole numbers match, so "1.2" or a reference to another setting stays.
Replaced raise_all(std::string_view text) {
  Replaced out;
  auto re = Regex::compile(R"re((CURRENT_PROJECT_VERSION\s*=\s*"?)(\d+)("?\s*;))re");
  if (!re) return {std::string(text), {}};
  out.text.reserve(text.size());
  size_t at = 0;
  for (const auto& m : re->find_all(text)) {
    auto n = raisable(group(text, m, 2));
    if (!n) continue;  // stays as it was, copied with the text after it
    const Span s = *m[2];
    out.text.append(text.substr(at, s.begin - at));
    out.text.append(std::to_string(*n + 1));
    // Copying resumes right after the digits, so the closing quote and semicolon come along with
    // the text that follows.
    at = s.end;
    // Configurations usually repeat the same number; it is recorded once so that the notes do not
    // say it several times.
    const bool seen = std::any_of(out.builds.begin(), out.builds.end(), [&](const Raised& r) { return r.from == *n; });
    if (!seen) out.builds.push_back({"CURRENT_PROJECT_VERSION", *n, *n + 1});
  }
  out.text.append(text.substr(at));
  return out;
}

// The new text for one file and the build numbers it raised, or nothing when the file does not
// state the old version in the form its format expects.
std::optional<Replaced> replace_with_builds(std::string_view text, VersionFormat format, std::string_view old,
                                            std::string_view new_) {
  const bool changed = old != new_;
  auto plain = [](std::optional<std::string> t) -> std::optional<Replaced> {
    if (!t) return std::nullopt;
    return Replaced{std::move(*t), {}};
  };
  switch (format) {
    case VersionFormat::package_json:
    case VersionFormat::tauri_conf:
    case VersionFormat::extension_manifest:
      return plain(first(text, with_old(R"re(("version"\s*:\s*")({})("))re", old), new_));
    case VersionFormat::app_json:
      // Expo reads its configuration as JSON5: the key may also stand bare or
      // in single quotes, and the value in single quotes.
      return plain(first(
          text, with_old(R"re(((?:"version"|'version'|(?<![\w$])version)\s*:\s*["'])({})(["']))re", old), new_));
    case VersionFormat::cargo_toml:
      return plain(in_section(text, {"package", "workspace.package"}, old, new_));
    case VersionFormat::py_project:
      return plain(in_section(text, {"project", "tool.poetry"}, old, new_));
    case VersionFormat::pubspec: {
      std::vector<Raised> builds;
      const std::string replacement = pubspec_replacement(old, new_, builds);
      // The anchor allows no indentation, so only the top-level version key matches, not one
      // nested under a dependency. The old version includes its "+" build, which is replaced along
      // with it.
      auto t = first(text, with_old(R"re((?m)(^version:\s*["']?)({})(["']?\s*$))re", old), replacement);
      if (!t) return std::nullopt;
      return Replaced{std::move(*t), std::move(builds)};
    }
    case VersionFormat::gradle_kts:
    case VersionFormat::gradle:
      // Covers the spellings versionName "1.2", versionName = "1.2" and versionName("1.2"), with
      // either kind of quote.
      return then_raise(first(text, with_old(R"re((versionName\s*=?\s*\(?\s*["'])({})(["']))re", old), new_),
                        changed, R"re((versionCode\s*=?\s*\(?\s*)(\d+))re", "versionCode");
    case VersionFormat::info_plist:
      return then_raise(
          first(text, with_old(R"re((<key>CFBundleShortVersionString</key>\s*<string>\s*)({})(\s*</string>))re", old),
                new_),
          changed, R"re((<key>CFBundleVersion</key>\s*<string>\s*)(\d+)(\s*</string>))re", "CFBundleVersion");
    case VersionFormat::xcode_project:
      return xcode_project(text, old, new_);
    case VersionFormat::version_file:
      return whole_file(text, old, new_);
    case VersionFormat::python_assignment:
      // The first line that assigns the version string to a name holding
      // "version". The letters around it are bounded: unbounded, a line of
      // one long name is tried at every split of it.
      return plain(first(
          text,
          with_old(R"re((?m)(^[ \t]*[A-Za-z0-9_]{0,64}(?:version|VERSION|Version)[A-Za-z0-9_]{0,64}[ \t]*(?::[ \t]*str[ \t]*)?=[ \t]*["'])({})(["']))re",
                   old),
          new_));
  }
  return std::nullopt;
}

Status check_version(std::string_view version) {
  if (is_release_version(version)) return ok();
  auto suggestion = suggest_version(version);
  const std::string fix = suggestion ? fmt::format("Use {}.", *suggestion) : "Use three numbers, like 1.2.0.";
  return std::unexpected(msg(fmt::format("\"{}\" is not a version Portlark can release. {}", version, fix)));
}

std::vector<std::string> VersionPlan::notes() const {
  std::vector<std::string> out;
  out.reserve(builds.size());
  for (const auto& b : builds)
    out.push_back(fmt::format("Build number goes from {} to {} ({} in {}).", b.from, b.to, b.what, b.file));
  for (const auto& k : kept)
    out.push_back(fmt::format("{} says version {}, not {}, so it is left unchanged.", k.path, k.version, replaced));
  return out;
}

// Reads and computes everything before anything is written, so a file that is unreadable, outside
// the folder or changed since detection stops the release while the project is still untouched.
Result<VersionPlan> plan_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version) {
  PL_TRY(check_version(version));
  VersionPlan plan;
  // With no recorded files the version goes into a VERSION file at the root. One that is missing
  // or cannot be read counts as empty.
  if (files.empty()) {
    fs::path path = root / "VERSION";
    std::string current = fsx::read_project_text(path, kReadLimit).value_or(std::string());
    plan.edits.push_back({std::move(path), std::move(current), fmt::format("{}\n", version)});
    return plan;
  }
  // The first file decides which version is being replaced; the others are measured against it.
  plan.replaced = files.front().version;
  // A build number after "+" (a pubspec's) does not make another version.
  const auto base = [](std::string_view v) { return v.substr(0, v.find('+')); };
  const VersionFile& lead = files.front();
  for (const auto& f : files) {
    // Never stamp the product's number over another crate's own; a short
    // marketing version ("1.0") says the same as its release version.
    if (base(f.version) != base(plan.replaced) &&
        release_form(f.format, f.version) != release_form(lead.format, lead.version)) {
      // Reached only when the version differs both without its build number and in release form.
      // With 1.2.0 in the first file, 1.2.0+7 is edited and 0.4.1 is kept, to be reported in the
      // notes.
      plan.kept.push_back(f);
      continue;
    }
    fs::path full = root / f.path;
    // Only files inside the project folder are ever written.
    if (leaves_root(f.path))
      return std::unexpected(msg(fmt::format("cannot read {}: {} is not a path inside the project folder",
                                             full.native(), f.path)));
    auto text = fsx::read_project_text(full, kReadLimit);
    if (!text) return std::unexpected(msg(fmt::format("cannot read {}: {}", full.native(), text.error().display())));
    // Looks for the file's own recorded version, not the first file's, because the two may be
    // written differently, as 1.2.0 and 1.2.0+7 are.
    auto r = replace_with_builds(*text, f.format, f.version, in_field_count(f, version));
    if (!r)
      return std::unexpected(
          msg(fmt::format("{} no longer says version {}. Detect the product again, then retry.", f.path, f.version)));
    // The old text stays in the plan because set_version needs it to undo the edit.
    plan.edits.push_back({std::move(full), std::move(*text), std::move(r->text)});
    for (auto& b : r->builds) plan.builds.push_back({f.path, std::move(b.what), b.from, b.to});
  }
  return plan;
}

Result<Written> set_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version) {
  return set_version(root, files, version, write_keeping_mode);
}

// Takes the writing function from the caller and uses it both for the new texts and for putting
// old ones back.
Result<Written> set_version(const fs::path& root, std::span<const VersionFile> files, std::string_view version,
                            const WriteFile& write) {
  VersionPlan plan = PL_TRY(plan_version(root, files, version));
  Written out;
  for (size_t i = 0; i < plan.edits.size(); ++i) {
    const Edit& e = plan.edits[i];
    if (auto st = write(e.path, e.new_text); !st) {
      std::string message = fmt::format("cannot write {}: {}", e.path.native(), st.error().display());
      // Runs backwards from the edit before the failed one: a failure at index 2 restores 1, then
      // 0, and a failure at 0 restores nothing. The test comes before the decrement, so the
      // unsigned counter ends the loop at zero. A restore that fails is added to the message and
      // the rest still go on.
      for (size_t k = i; k-- > 0;) {
        const Edit& done = plan.edits[k];
        if (auto back = write(done.path, done.old_text); !back)
          message += fmt::format(". Could not put back {}: {}", done.path.native(), back.error().display());
      }
      return std::unexpected(msg(std::move(message)));
    }
    out.paths.push_back(e.path);
  }
  out.builds = std::move(plan.builds);
  out.kept = std::move(plan.kept);
  out.replaced = std::move(plan.replaced);
  return out;
}

// Tags count only when detection found no version at all, valid or not, and the project is a Go
// module or a Rust crate.
bool versioned_by_tags(const Detection& detection) {
  if (!detection.version_files.empty() || detection.version || detection.version_invalid || detection.ready_made)
    return false;
  return std::any_of(detection.stacks.begin(), detection.stacks.end(), [](const model::Stack& s) {
    return s == model::Stack::go_module || s == model::Stack::rust_crate;
  });
}

namespace {

// Three numbers without leading zeros; compared as numbers of any length.
using Numbers = std::array<std::string_view, 3>;

// Splits 1.10.2 into "1", "10" and "2"; versions with a pre-release or build part are refused. The
// parts are views, so the text must outlive them.
std::optional<Numbers> release_numbers(std::string_view v) {
  if (!is_release_version(v) || v.find_first_of("-+") != std::string_view::npos) return std::nullopt;
  Numbers n;
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = v.find('.');
    n[i] = v.substr(0, dot);
    v.remove_prefix(dot == std::string_view::npos ? v.size() : dot + 1);
  }
  return n;
}

// Without leading zeros, the longer number is the larger, and equal lengths compare as text. So
// 0.9.0 is less than 0.10.0, and no number can overflow.
bool numbers_less(const Numbers& a, const Numbers& b) {
  for (size_t i = 0; i < 3; ++i)
    if (a[i] != b[i]) return a[i].size() != b[i].size() ? a[i].size() < b[i].size() : a[i] < b[i];
  return false;
}

}  // namespace

// Whether the stored version is higher than the tagged one, leaving out the stored one's suffix:
// 1.3.0-beta is ahead of 1.2.9 but not of 1.3.0. If either cannot be read as three numbers, the
// answer is no.
bool ahead_of_tag(std::string_view stored, std::string_view tagged) {
  const auto own = release_numbers(stored.substr(0, stored.find_first_of("-+")));
  const auto tag = release_numbers(tagged);
  return own && tag && numbers_less(*tag, *own);
}

// The highest release among the tags reachable from HEAD, so a tag on an unmerged branch does not
// count. Nothing comes back when git fails or no tag fits.
std::optional<TagVersion> tag_version(const fs::path& folder, std::string_view prefix) {
  auto listed = runner::capture(model::CommandSpec::git({"tag", "--merged", "HEAD"}), folder, kGitLimit);
  if (!listed) return std::nullopt;
  std::optional<TagVersion> best;
  std::optional<Numbers> best_numbers;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view tag = text::trim_unicode(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!tag.starts_with(prefix)) continue;
    const std::string_view version = tag.substr(prefix.size());
    // Also weeds out tags that merely share the prefix: with prefix "v", "vault-1.0.0" leaves
    // "ault-1.0.0", which is no release version.
    auto n = release_numbers(version);
    // Compares by number because git lists tags by name by default, with v1.10.0 before v1.9.0. On
    // a tie the earlier tag stays.
    if (!n || (best_numbers && !numbers_less(*best_numbers, *n))) continue;
    best = TagVersion{std::string(tag), std::string(version)};
    // These are views into the text held by best, so they must be taken again whenever best is
    // replaced.
    best_numbers = release_numbers(best->version);
  }
  return best;
}

std::optional<TagVersion> version_from_tags(const Detection& detection, const fs::path& folder,
                                            std::string_view prefix) {
  if (!versioned_by_tags(detection)) return std::nullopt;
  return tag_version(folder, prefix);
}

// Borrows the plan's wording through a temporary plan without edits, so both report the same
// sentences.
std::vector<std::string> Written::notes() const { return VersionPlan{{}, builds, kept, replaced}.notes(); }

// Python files in packages at the root or under "src" that assign __version__ the current version
// but are not among the recorded files, and so would keep the old number after a release.
std::vector<std::string> leftover_versions(const fs::path& root, std::span<const VersionFile> files,
                                           std::string_view current) {
  std::vector<std::string> out;
  if (current.empty()) return out;
  // The back reference requires the closing quote to be the same kind as the opening one.
  auto assigned = regex::Regex::compile(
      fmt::format(R"re((?m)^[ \t]*__version__[ \t]*(?::[ \t]*str[ \t]*)?=[ \t]*(["']){}\1)re", escape_pattern(current)));
  if (!assigned) return out;
  for (std::string_view base : {"", "src"}) {
    std::error_code ec;
    fs::directory_iterator it(root / base, ec), end;
    // A missing "src" folder sets the error code, and the loop is skipped.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path folder = it->path();
      const std::string name = folder.filename().string();
      if (name.starts_with('.') || name == "node_modules" || name == "venv" || !fsx::is_file(folder / "__init__.py"))
        continue;
      for (std::string_view file : {"__init__.py", "_version.py", "__about__.py", "version.py"}) {
        // Built relative to the root with forward slashes, such as "src/app/version.py", to
        // compare equal to the recorded paths.
        const std::string rel = (fs::path(base) / name / file).generic_string();
        if (std::ranges::any_of(files, [&](const VersionFile& f) { return f.path == rel; })) continue;
        auto text = fsx::read_project_text(folder / file, stacks::kProjectFileLimit);
        if (text && assigned->find(*text)) out.push_back(rel);
      }
    }
  }
  // Directory order is unspecified; sorting gives the same list on each run.
  std::ranges::sort(out);
  return out;
}

}  // namespace pl::detect::version
