/*
 * Finds out where an Electron project publishes its updates and writes the YAML feed for them.
 * electron_publish asks the electron-builder files and then package.json until one yields Fields,
 * and turns those into a generic, GitHub or other target. A missing GitHub owner or repo is filled
 * in from the package's repository address or the git config. The YAML side is a line scan of the
 * publish block, not a full parser. electron_latest_yml is independent of this and quotes its
 * values through scalar.
 */
#include "pl/release/electron.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/json/project_file.hpp"
#include "pl/base/text.hpp"

namespace pl::release::electron {

namespace {

using text::trim_unicode;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Removes every quote at both ends, paired or not, so "'github' and github\" alike become github.
std::string_view strip_quotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at "\n", dropping a "\r" before it.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. A final newline adds no
  // empty last line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Text a YAML reader would take for a number: an optional sign, then digits
// with an optional point and exponent, or inf, infinity or nan in any case.
bool reads_as_float(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  for (std::string_view w : {"inf", "infinity", "nan"})
    if (text::eq_ignore_ascii_case(s, w)) return true;
  size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // A digit is required, so "." and "e5" are text, while "1." and ".5" are numbers.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over means text: "1.2.3" stops at its second point and needs no quotes, but
  // "1.2" is a number.
  return i == s.size();
}

bool plain_char(char c) {
  // "+", "/" and "=" are among these so that base64 digests can usually go unquoted.
  static constexpr std::string_view extra = "-._/+=:~%?&";
  return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos;
}

// Inside single quotes YAML has one escape, the doubled quote: it's becomes 'it''s'. Backslashes
// stay as they are.
std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// A missing key, a value that is no string and a blank string all count as not set.
std::optional<std::string> nonblank(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  const std::string* s = v->as_string();
  if (s == nullptr) return std::nullopt;
  std::string_view t = trim_unicode(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<Fields> string_fields(const std::string& s) {
  auto provider = word(s);
  if (!provider) return std::nullopt;
  return Fields{std::move(*provider), {}, {}, {}};
}

// The provider is the one required field; the others may be unset and are dealt with in
// electron_publish.
std::optional<Fields> object_fields(const json::Object& o) {
  auto provider = nonblank(o.find("provider"));
  if (!provider) return std::nullopt;
  return Fields{std::move(*provider), nonblank(o.find("url")), nonblank(o.find("owner")), nonblank(o.find("repo"))};
}

std::optional<Fields> publish_value_fields(const json::Value& v) {
  if (const auto* s = v.as_string()) return string_fields(*s);
  if (const auto* o = v.as_object()) return object_fields(*o);
  if (const auto* a = v.as_array()) {
    if (a->empty()) return std::nullopt;
    // Of several publish targets only the first is used; if it is neither a string nor an object,
    // the source yields nothing.
    const json::Value& first = a->front();
    if (const auto* s = first.as_string()) return string_fields(*s);
    if (const auto* o = first.as_object()) return object_fields(*o);
  }
  return std::nullopt;
}

std::optional<Fields> json_source(const std::optional<json::Value>& doc, std::initializer_list<std::string_view> keys) {
  if (!doc) return std::nullopt;
  // The keys are nested steps, so {"build", "publish"} reads publish inside build. The pointer
  // looks into doc, and the fields are copied out of it.
  const json::Value* v = doc->at_path(keys);
  if (v == nullptr) return std::nullopt;
  return publish_value_fields(*v);
}

std::optional<Fields> yaml_source(const fs::path& path) {
  auto text = fsx::read_project_string(path);
  // A file that cannot be read counts as one without a publish setting, so the caller goes on to
  // its next source.
  if (!text) return std::nullopt;
  return yaml_fields(*text);
}

// The repository address of package.json: `repository` as a string, or its `url`.
std::optional<std::string> package_repository(const std::optional<json::Value>& package) {
  if (!package) return std::nullopt;
  const json::Value* repo = package->find("repository");
  if (repo == nullptr) return std::nullopt;
  if (const auto* s = repo->as_string()) return *s;
  if (const auto* o = repo->as_object())
    if (const json::Value* url = o->find("url"))
      if (const auto* s = url->as_string()) return *s;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> word(std::string_view text) {
  // Trimmed on both sides of the quote removal, so ' github ' in quotes gives "github". One other
  // character, such as an inner space, rejects the whole text.
  std::string_view t = trim_unicode(strip_quotes(trim_unicode(text)));
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!is_ascii_alnum(c) && c != '-') return std::nullopt;
  return std::string(t);
}

std::string scalar(std::string_view text) {
  static constexpr std::array<std::string_view, 10> words = {"y",  "n",   "~",    "no",   "on",
                                                             "yes", "off", "true", "null", "false"};
  bool plain = !text.empty() && std::all_of(text.begin(), text.end(), plain_char);
  if (plain) {
    char first = text.front();
    // Signs such as "-", "?", "&", "%" and "~" are fine further in but can have a meaning to YAML
    // at the start, so they force quotes there.
    plain = is_ascii_alnum(first) || first == '.' || first == '/' || first == '_';
  }
  if (plain) {
    // Lowered first, so "No" and "TRUE" are quoted like "no" and "true" and remain strings for the
    // reader.
    std::string lower = text::to_ascii_lower(text);
    plain = std::find(words.begin(), words.end(), lower) == words.end() && !reads_as_float(text);
  }
  return plain ? std::string(text) : single_quoted(text);
}

// The order of files matters: the top-level path and sha512 repeat the first one. With no files
// those two lines are left out.
std::string electron_latest_yml(std::string_view version, const std::vector<FeedFile>& files,
                                std::string_view release_date) {
  std::string out = fmt::format("version: {}\nfiles:\n", scalar(version));
  for (const auto& f : files)
    out += fmt::format("  - url: {}\n    sha512: {}\n    size: {}\n", scalar(f.url), scalar(f.sha512), f.size);
  if (!files.empty())
    out += fmt::format("path: {}\nsha512: {}\n", scalar(files.front().url), scalar(files.front().sha512));
  // Quoted without a test, because a bare timestamp may be read as a date instead of a string.
  out += fmt::format("releaseDate: {}\n", single_quoted(release_date));
  return out;
}

// Accepts "acme/app", "github:acme/app" and addresses that hold the host followed by "/" or ":",
// and returns the pair "acme" and "app".
std::optional<std::pair<std::string, std::string>> github_slug(std::string_view text) {
  std::string_view s = trim_unicode(text);
  const std::string host_slash = fmt::format("{}/", github_host);
  const std::string host_colon = fmt::format("{}:", github_host);
  if (s.starts_with("github:")) {
    s.remove_prefix(7);
  } else if (size_t at = s.find(host_slash); at != std::string_view::npos) {
    s.remove_prefix(at + host_slash.size());
  } else if (size_t at2 = s.find(host_colon); at2 != std::string_view::npos) {
    s.remove_prefix(at2 + host_colon.size());
  } else if (s.find("://") != std::string_view::npos || s.find('@') != std::string_view::npos ||
             std::count(s.begin(), s.end(), '/') != 1) {
    // Text that does not name the host ends here if it has a scheme or an "@", or does not hold
    // exactly one slash.
    return std::nullopt;
  }
  while (s.ends_with('/')) s.remove_suffix(1);
  while (s.ends_with(".git")) s.remove_suffix(4);
  // Trailing slashes went before ".git", so "acme/app.git/" gives "app" as well.
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = s.substr(0, slash), repo = s.substr(slash + 1);
  // A further slash, as in "acme/app/issues", means the text points below a repository and is
  // refused.
  if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(owner), std::string(repo)};
}

std::optional<Fields> yaml_fields(std::string_view text) {
  auto lines = split_lines(text);
  // Matches only at the start of a line, so an indented publish key under another section is
  // passed over.
  auto it = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("publish:"); });
  if (it == lines.end()) return std::nullopt;

  std::string_view rest = trim_unicode(it->substr(8));
  if (!rest.empty()) {
    // An inline list is reduced to its first item: "[github, s3]" loses its brackets, then
    // everything from the comma on.
    if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
    rest = rest.substr(0, rest.find(','));
    auto provider = word(rest);
    if (!provider) return std::nullopt;
    return Fields{std::move(*provider), {}, {}, {}};
  }

  std::optional<std::string> provider, url, owner, repo;
  for (++it; it != lines.end(); ++it) {
    std::string_view line = *it;
    std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) continue;
    // A line starting with neither a space nor a dash belongs to the next top-level key and ends
    // the block. Blank lines were skipped above, so front() has a character to read.
    if (line.front() != '-' && line.front() != ' ') break;
    std::string_view item = trimmed;
    while (item.starts_with('-')) item.remove_prefix(1);
    item = trim_unicode(item);
    // Splitting at the first colon keeps an address whole, since the colon after its scheme is
    // part of the value.
    if (size_t colon = item.find(':'); colon != std::string_view::npos) {
      std::string_view key = trim_unicode(item.substr(0, colon));
      std::string_view value = strip_quotes(trim_unicode(item.substr(colon + 1)));
      if (value.empty()) continue;
      // Each key keeps the first value found for it anywhere in the block.
      std::optional<std::string>* slot = key == "provider" ? &provider
                                         : key == "url"    ? &url
                                         : key == "owner"  ? &owner
                                         : key == "repo"   ? &repo
                                                           : nullptr;
      if (slot != nullptr && !*slot) *slot = std::string(value);
    } else if (trimmed.starts_with('-') && !provider) {
      // A bare list item such as "- github" names the provider, unless one is already known.
      provider = word(item);
    }
  }
  if (!provider) return std::nullopt;
  return Fields{std::move(*provider), std::move(url), std::move(owner), std::move(repo)};
}

std::optional<std::pair<std::string, std::string>> git_config_origin(std::string_view text) {
  bool in_origin = false;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      std::string header;
      // Spaces are dropped so that the usual [remote "origin"] matches the compact form below.
      for (char c : line)
        if (c != ' ') header += c;
      in_origin = header == "[remote\"origin\"]";
      continue;
    }
    if (!in_origin || !line.starts_with("url")) continue;
    std::string_view after = text::trim_unicode_start(line.substr(3));
    if (!after.starts_with('=')) return std::nullopt;
    // The first url line of the section decides; if github_slug refuses it, later lines are not
    // tried.
    return github_slug(after.substr(1));
  }
  return std::nullopt;
}

std::optional<ElectronPublish> electron_publish(const fs::path& project) {
  std::optional<json::Value> package;
  // package.json is read on first need and at most once. The flag is separate because an empty
  // package can also mean that reading gave nothing.
  bool package_read = false;
  auto package_json = [&]() -> const std::optional<json::Value>& {
    if (!package_read) package = json::read_project_json(project / "package.json"), package_read = true;
    return package;
  };

  // The order sets the priority. A source without a usable provider counts as absent, and the next
  // one is asked.
  std::optional<Fields> fields = json_source(json::read_project_json(project / "electron-builder.json"), {"publish"});
  if (!fields) fields = yaml_source(project / "electron-builder.yml");
  if (!fields) fields = yaml_source(project / "electron-builder.yaml");
  if (!fields) fields = json_source(package_json(), {"build", "publish"});
  if (!fields) return std::nullopt;

  if (fields->provider == "generic") {
    // A generic target is useless without its address, so the result is empty; no later source is
    // tried.
    if (!fields->url) return std::nullopt;
    return ElectronPublish{ElectronPublish::Generic{std::move(*fields->url)}};
  }
  if (fields->provider != "github") return ElectronPublish{ElectronPublish::Other{std::move(fields->provider)}};

  std::optional<std::string> owner = std::move(fields->owner), repo = std::move(fields->repo);
  // Configured values win and the slug fills only the gaps, so a set owner can be joined by a repo
  // taken from the address.
  if (!owner || !repo) {
    std::optional<std::pair<std::string, std::string>> slug;
    if (auto address = package_repository(package_json())) slug = github_slug(*address);
    // The git config is consulted only if package.json gave no usable GitHub address.
    if (!slug)
      if (auto config = fsx::read_project_string(project / ".git" / "config")) slug = git_config_origin(*config);
    if (slug) {
      if (!owner) owner = std::move(slug->first);
      if (!repo) repo = std::move(slug->second);
    }
  }
  if (owner && repo) return ElectronPublish{ElectronPublish::GitHub{std::move(*owner), std::move(*repo)}};
  // GitHub was named but owner or repo is still unknown, so it is reported as a provider by name
  // only.
  return ElectronPublish{ElectronPublish::Other{"github"}};
}

}  // namespace pl::release::electron
