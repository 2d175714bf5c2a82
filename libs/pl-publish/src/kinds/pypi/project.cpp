/*
 * Works out what a PyPI upload needs before anything runs: the package name, the index address,
 * the files and the version spelling Python packaging uses. Settings on the destination come
 * first, then pyproject.toml, and for the address also ~/.pypirc. The address is returned only
 * when the project's own files do not contradict it, so a wrong index stops the run early. File
 * matching leans on pep440, because a build may spell the version differently from the release.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/pypi.hpp"

namespace pl::publish::pypi {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFromProject = "pyproject.toml";
constexpr std::string_view kFromPypirc = "your ~/.pypirc";

struct Said {
  std::string_view where;
  std::string address;
};

fs::path package_folder(const PublishInput& input) {
  return common::package_dir(input.product.root, input.config);
}

bool is_dist(std::string_view path) { return path.ends_with(".whl") || path.ends_with(".tar.gz"); }

// Plain ASCII ranges, so the result does not depend on the locale and a negative char is no
// problem.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view without_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return address;
}

// The first "Private ::" classifier of one table's list.
std::optional<std::string> private_classifier(const json::Value* table) {
  // Null is accepted so that callers can pass the result of a find straight in.
  if (!table) return std::nullopt;
  const json::Value* list = table->find("classifiers");
  if (!list || !list->as_array()) return std::nullopt;
  for (const json::Value& c : *list->as_array())
    if (c.as_string() && c.as_string()->starts_with("Private ::")) return *c.as_string();
  return std::nullopt;
}

// The [pypi] section's repository, read line by line as twine reads it.
std::optional<std::string> pypirc_repository(std::string_view text) {
  // Keys that stand before the first section header are ignored.
  bool in_pypi = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
    // same text would be read forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.starts_with('[')) {
      // Set again at each header, so a following [testpypi] switches reading off.
      in_pypi = line == "[pypi]";
      continue;
    }
    if (!in_pypi) continue;
    const size_t split = line.find_first_of("=:");
    if (split == std::string_view::npos) continue;
    if (text::trim_unicode(line.substr(0, split)) == "repository")
      return std::string(text::trim_unicode(line.substr(split + 1)));
  }
  return std::nullopt;
}

// Whether a dist/ file is one of this project's for this version.
bool names_release(std::string_view file_name, std::string_view name, std::string_view version) {
  // Both sides of the name are compared in lower case. A name such as My-Tool.x is tried as
  // my-tool.x and as my_tool_x, since build tools may write either form into the file name.
  const std::string f = text::to_ascii_lower(file_name);
  std::vector<std::string> names{text::to_ascii_lower(name)};
  std::string underscored = names[0];
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  std::replace(underscored.begin(), underscored.end(), '.', '_');
  if (underscored != names[0]) names.push_back(std::move(underscored));
  // For a bare version 1.2.0-beta.1 the second spelling is 1.2.0b1; without a dash both entries
  // are the same.
  const std::string versions[] = {std::string(channel::bare_version(version)), pep440(version)};
  for (const auto& n : names)
    for (const auto& v : versions) {
      const std::string p = n + "-" + v;
      // An archive must match to its end, and a wheel needs a dash right after the version. So
      // version 1.2 takes tool-1.2-py3-none-any.whl but not tool-1.2.1-py3-none-any.whl.
      if (f == p + ".tar.gz" || (f.starts_with(p + "-") && f.ends_with(".whl"))) return true;
    }
  return false;
}

}  // namespace

Result<std::string> package(const PublishInput& input) {
  if (auto name = common::opt(input.config, "package")) return *name;
  const fs::path folder = package_folder(input);
  if (auto name = common::manifest_name(folder, "pyproject.toml")) return *name;
  return std::unexpected(msg(fmt::format("{}: no pyproject.toml with [project] name in {}; set \"package\"",
                                         input.config.label, common::p(folder))));
}

// An unset or empty HOME counts as no home folder, and then ~/.pypirc is not consulted. The
// overload takes the folder as an argument and does not look at the environment.
Result<std::string> upload_url(const PublishInput& input) {
  std::optional<fs::path> home;
  if (const char* h = std::getenv("HOME"); h && *h) home = fs::path(h);
  return upload_url(input, home);
}

Result<std::string> upload_url(const PublishInput& input, const std::optional<fs::path>& home) {
  const auto& label = input.config.label;
  const auto setting = common::opt(input.config, "repository_url");
  const std::string address = setting ? *setting : std::string(hosts::kPypiUpload);
  // Collects each address the project names with its source, so that a refusal can list them all
  // and not just the one that differs.
  std::vector<Said> said;

  const fs::path pyproject = package_folder(input) / "pyproject.toml";
  if (auto text = fsx::read_project_string(pyproject)) {
    if (auto doc = detect::stacks::parse_toml(*text)) {
      const json::Value* project = doc->find("project");
      const json::Value* tool = doc->find("tool");
      // The standard [project] table is asked first, and [tool.poetry] only when that gave
      // nothing.
      std::optional<std::string> classifier = private_classifier(project);
      if (!classifier && tool) classifier = private_classifier(tool->find("poetry"));
      if (classifier)
        return std::unexpected(msg(fmt::format(
            "{}: pyproject.toml has the classifier \"{}\", so this package is never uploaded. Remove it if it should "
            "be.",
            label, *classifier)));
      if (const json::Value* uv = tool ? tool->find("uv") : nullptr)
        if (const json::Value* url = uv->find("publish-url"); url && url->as_string())
          said.push_back(Said{kFromProject, *url->as_string()});
    }
  } else {
    // A missing pyproject.toml is fine, but one that exists and cannot be read stops the upload,
    // because it might hold a "Private ::" classifier. The error_code form keeps exists from
    // throwing.
    std::error_code ec;
    if (fs::exists(pyproject, ec)) return std::unexpected(msg(fmt::format("{}: pyproject.toml cannot be read", label)));
  }

  // An address set on the destination overrides the person's own file, though it must still agree
  // with pyproject.toml.
  if (!setting && home)
    if (auto text = fsx::read_project_string(*home / ".pypirc"))
      if (auto repository = pypirc_repository(*text)) said.push_back(Said{kFromPypirc, std::move(*repository)});

  for (const Said& s : said) {
    if (without_slashes(s.address) == without_slashes(address)) continue;
    std::string sources;
    for (const Said& each : said)
      sources += fmt::format("{}{} ({})", sources.empty() ? "" : " and ", each.address, each.where);
    return std::unexpected(msg(fmt::format(
        "{}: the project says {}, but {} {}. Nothing was uploaded. Pick one: set \"Upload URL\" on the destination "
        "to the project's address, or change the project.",
        label, sources, setting ? "this destination is set to" : "this destination has no Upload URL set, which means",
        address)));
  }
  return address;
}

// Artifacts collected for the release win, in their given order and without a name check. Only
// when none of them is a wheel or .tar.gz is the package's dist folder searched.
Result<std::vector<std::string>> dist_files(const PublishInput& input, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& a : input.artifacts)
    if (std::string path = common::p(a.path); is_dist(path)) out.push_back(std::move(path));
  if (!out.empty()) return out;

  std::error_code ec;
  // With the error_code forms a missing dist folder ends the loop at once and leads to the "build
  // it first" message instead of an exception.
  for (fs::directory_iterator it(package_folder(input) / "dist", ec), end; !ec && it != end; it.increment(ec)) {
    std::string path = common::p(it->path());
    // The dist folder can still hold builds of earlier versions, hence the match on name and
    // version.
    if (is_dist(path) && names_release(common::file_name(it->path()), name, input.version))
      out.push_back(std::move(path));
  }
  // Directory order is unspecified; sorting gives the same command each time.
  std::sort(out.begin(), out.end());
  if (out.empty())
    return std::unexpected(msg(fmt::format("{}: no wheel or source archive for {}; build it first (uv build or "
                                           "python3 -m build)",
                                           input.config.label, input.version)));
  return out;
}

// Turns a dashed pre-release into Python's short form: 1.2.0-beta.3 splits into base 1.2.0, word
// beta and digits 3, and gives 1.2.0b3. A version without a dash, or with a word not known below,
// comes back as bare_version gave it.
std::string pep440(std::string_view version) {
  const std::string_view s = channel::bare_version(version);
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::string(s);
  const std::string_view base = s.substr(0, dash);
  const std::string_view rest = s.substr(dash + 1);
  size_t letters = 0;
  while (letters < rest.size() && ascii_letter(rest[letters])) ++letters;
  const std::string word = text::to_ascii_lower(rest.substr(0, letters));
  // Takes the first run of digits wherever it stands, so rc1 and rc.1 both give 1, and beta.3.1
  // gives 3.
  const size_t first = std::find_if(rest.begin(), rest.end(), ascii_digit) - rest.begin();
  size_t last = first;
  while (last < rest.size() && ascii_digit(rest[last])) ++last;
  // A pre-release without a number gets 0: 1.0-rc becomes 1.0rc0.
  const std::string digits = first < rest.size() ? std::string(rest.substr(first, last - first)) : "0";
  std::string_view tag;
  if (word == "a" || word == "alpha") tag = "a";
  else if (word == "b" || word == "beta") tag = "b";
  else if (word == "c" || word == "rc" || word == "pre" || word == "preview") tag = "rc";
  else return std::string(s);
  return std::string(base) + std::string(tag) + digits;
}

bool is_prerelease(std::string_view version) {
  const std::string v = pep440(version);
  std::string_view t = v;
  while (!t.empty() && (ascii_digit(t.front()) || t.front() == '.')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (std::string_view word : {"a", "b", "rc", "dev"}) {
    if (t == word) return true;
    // The word must be followed by a digit or a dot, so a rest such as build5 is not taken for the
    // beta mark b.
    if (t.size() > word.size() && t.starts_with(word) && (ascii_digit(t[word.size()]) || t[word.size()] == '.'))
      return true;
  }
  return false;
}

}  // namespace pl::publish::pypi
