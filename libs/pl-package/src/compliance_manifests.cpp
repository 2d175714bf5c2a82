// The compliance groups that read the project's own manifests: browser
// extension, Android, web page, npm, crate and Python package. Every file is
// read through the capped project reader, so a link, a pipe or a huge file
// counts as unreadable and never blocks the report.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/stacks/helpers.hpp"
#include "pl/json/document.hpp"
#include "pl/json/project_file.hpp"
#include "pl/package/compliance.hpp"
#include "pl/package/project_files.hpp"
#include "pl/runner/own_pins.hpp"

namespace pl::package::compliance {

namespace {

// The public names the texts use.
constexpr std::string_view kCrateRegistry = "crates.io";
constexpr std::string_view kFirefoxAddOns = "addons.mozilla.org";
constexpr std::string_view kExampleAddOnId = "my-extension@example.com";
// The limit is inclusive: android_checks fails 34 and passes 35. The messages format this value
// too, so changing it here keeps the test and the wording in step.
constexpr uint32_t kMinTargetSdk = 35;
// The limit is inclusive as well: 132 passes and 133 fails. The fix text for an absent description
// spells the number out by hand, so it has to be edited together with this constant.
constexpr size_t kMaxDescription = 132;  // characters, the Chrome Web Store's limit

bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// Unicode characters of valid UTF-8 text: every byte that starts a sequence.
size_t char_count(std::string_view s) {
  // A continuation byte has the bits 10xxxxxx, so masking with 0xC0 gives 0x80 and it is not
  // counted. For "é", bytes C3 A9, the first gives 0xC0 and counts, the second gives 0x80 and does
  // not: one character from two bytes.
  return static_cast<size_t>(std::ranges::count_if(s, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A JSON key that exists, is not null and is no empty string.
bool json_present(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  if (!v || v->is_null()) return false;
  const std::string* s = v->as_string();
  // A value that is not a string counts as present, so a package.json "repository" written as an
  // object passes just like one written as a string.
  return !s || !s->empty();
}

// ---- Browser extension ----

// The first manifest.json of the walk that parses and names its manifest version.
std::optional<json::Value> extension_manifest(const fs::path& root) {
  for (const auto& path : project_files(root, {"manifest.json"}, 4)) {
    auto v = json::read_project_json(path);
    // Other kinds of manifest.json, such as a web app's, lack this key and are passed over, and
    // the walk goes on. extension_checks relies on this test: it dereferences the key without a
    // null check.
    if (v && v->find("manifest_version")) return v;
  }
  return std::nullopt;
}

// Returns a pointer into `m`, so `m` must outlive it. A string under browser_specific_settings
// wins even when it is empty; the older "applications" key is tried when the first is absent or
// not a string. The caller therefore still has to test for a blank ID.
const std::string* addon_id(const json::Value& m) {
  if (const json::Value* v = m.at_path({"browser_specific_settings", "gecko", "id"}); v && v->as_string())
    return v->as_string();
  const json::Value* v = m.at_path({"applications", "gecko", "id"});
  return v ? v->as_string() : nullptr;
}

// ---- Android ----

std::optional<uint32_t> gradle_target_sdk(const fs::path& root) {
  for (const auto& path : project_files(root, {"build.gradle", "build.gradle.kts"}, 4)) {
    auto content = fsx::read_project_string(path);
    // An unreadable build file does not end the search; a later one in the walk can still give the
    // number.
    if (!content) continue;
    std::string_view rest = *content;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A last line without a newline is still examined: `line` has already taken all that was
      // left, and the empty `rest` then ends the loop.
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = text::trim_unicode(line);
      auto n = number_after(line, "targetSdkVersion");
      // Each spelling needs its own try, because the shorter keyword does not cover the longer: on
      // "targetSdkVersion 34" it would stop at the "V" and find no digit. "targetSdk = 35" fails
      // the first try and gives 35 here.
      if (!n) n = number_after(line, "targetSdk");
      // The first number found decides for the whole project. A line that names a variable yields
      // nothing, so the scan moves on to later lines and files.
      if (n) return n;
    }
  }
  return std::nullopt;
}

// ---- Crate and Python package ----

// A [package] key that exists and is no empty string.
bool package_present(const json::Object& table, std::string_view key) {
  const json::Value* v = table.find(key);
  if (!v) return false;
  // No null test is needed as in json_present, since TOML has no null. A value of another type
  // counts as set, for example the table that `description.workspace = true` makes.
  const std::string* s = v->as_string();
  return !s || !s->empty();
}

// A [project] key that exists or that `dynamic` names.
bool project_present(const json::Object& table, std::string_view key) {
  // Unlike package_present, this does not look at the value, so an empty string under [project]
  // still counts as present.
  if (table.contains(key)) return true;
  const json::Value* dynamic = table.find("dynamic");
  // `dynamic` counts when it is an array. With dynamic = ["version"], the key "version" is present
  // although the table has no such entry; items that are not strings are skipped.
  const json::Array* items = dynamic ? dynamic->as_array() : nullptr;
  if (!items) return false;
  return std::ranges::any_of(*items, [&](const json::Value& item) {
    const std::string* s = item.as_string();
    return s && *s == key;
  });
}

}  // namespace

// Reads the unsigned number that follows a keyword at the very start of a line, so callers trim
// the indentation first. Spaces, "(" and "=" may stand between them in any mix:
// "targetSdkVersion(34)" gives 34. Whatever follows the digits is ignored.
std::optional<uint32_t> number_after(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return std::nullopt;
  size_t i = keyword.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '(' || line[i] == '=')) ++i;
  const size_t start = i;
  uint64_t n = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(line[i] - '0');
    // The test sits inside the loop so that `n` itself cannot overflow: it is at most 4294967295
    // before a digit is added, and ten times that plus 9 fits easily in 64 bits.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  // Without this, a value that is not a literal, as in "targetSdk = sdkVersion", would be returned
  // as 0 and reported as too old instead of not found.
  if (i == start) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// An unreadable file, text that is not TOML, and a name that is absent or no table all give
// nullopt, so callers cannot tell these cases apart.
std::optional<json::Object> toml_table(const fs::path& file, std::string_view name) {
  auto content = fsx::read_project_string(file);
  if (!content) return std::nullopt;
  auto doc = detect::stacks::parse_toml(*content);
  if (!doc) return std::nullopt;
  const json::Value* v = doc->find(name);
  if (!v || !v->as_object()) return std::nullopt;
  // Returns a copy, because the parsed document is local and ends with this function.
  return *v->as_object();
}

// Without a manifest a single failed check is added and the rest is skipped. Otherwise each of the
// five parts below adds exactly one check, whether it passes or not.
void extension_checks(const fs::path& root, std::vector<Check>& out) {
  auto manifest = extension_manifest(root);
  if (!manifest) {
    out.push_back(Check("ext.manifest", Level::fail, "No extension manifest.json found", "")
                      .with_fix("Add manifest.json at the extension's root."));
    return;
  }
  // The views and pointers gathered below refer to strings inside `manifest`, so it must stay
  // alive and unchanged until the checks are built.
  const json::Value& m = *manifest;

  const json::Value* version = m.find("manifest_version");
  // The type is tested before the number is dereferenced. Any other type, such as the string "3",
  // becomes 0 and is reported as "Manifest V0".
  const uint64_t v = version->type() == json::Value::Type::UInt ? *version->as_u64() : 0;
  if (v == 3)
    out.emplace_back("ext.manifest-v3", Level::pass, "Manifest V3", "");
  else
    out.push_back(Check("ext.manifest-v3", Level::fail, fmt::format("Manifest V{}", v),
                        "The Chrome Web Store only accepts Manifest V3.")
                      .with_fix("Move to manifest_version 3 (service worker background, host_permissions)."));

  std::vector<std::string_view> broad;
  // "permissions" is read too because Manifest V2 keeps host patterns there, mixed with API names.
  // A pattern found in two lists is shown twice in the detail.
  for (std::string_view list : {"host_permissions", "permissions", "optional_host_permissions"}) {
    const json::Value* items = m.find(list);
    if (!items || !items->as_array()) continue;
    for (const auto& item : *items->as_array()) {
      const std::string* s = item.as_string();
      if (s && (*s == "<all_urls>" || *s == "*://*/*" || *s == "http://*/*" || *s == "https://*/*"))
        broad.push_back(*s);
    }
  }
  if (broad.empty())
    out.emplace_back("ext.hosts", Level::pass, "Host access is narrow", "");
  else
    out.push_back(Check("ext.hosts", Level::warn, "Access to every website", fmt::format("{}", fmt::join(broad, ", ")))
                      .with_fix("Ask only for the sites the extension needs; broad access slows store review."));

  const json::Value* icons = m.find("icons");
  // Stays null when "icons" is absent or not an object, and then all four sizes are reported as
  // missing.
  const json::Object* icon_map = icons ? icons->as_object() : nullptr;
  std::vector<std::string_view> missing;
  for (std::string_view size : {"16", "32", "48", "128"})
    if (!icon_map || !icon_map->contains(size)) missing.push_back(size);
  if (missing.empty())
    out.emplace_back("ext.icons", Level::pass, "Icons 16, 32, 48 and 128 are set", "");
  else
    out.push_back(Check("ext.icons", Level::warn, "Some icon sizes are missing",
                        fmt::format("Missing: {}", fmt::join(missing, ", ")))
                      .with_fix(R"(Add the sizes to "icons" (Assets, Icon set makes them).)"));

  const json::Value* description = m.find("description");
  const std::string* desc = description ? description->as_string() : nullptr;
  // This branch comes first so that `*desc` is never read through a null pointer below. A
  // description that is not a string, or is all whitespace, counts as none.
  if (!desc || blank(*desc)) {
    out.push_back(Check("ext.description", Level::warn, "No description", "")
                      .with_fix("Add a one-line description (up to 132 characters)."));
  } else if (const size_t n = char_count(*desc); n > kMaxDescription) {
    out.push_back(Check("ext.description", Level::fail, "Description is too long",
                        fmt::format("{} characters; the Chrome Web Store allows {}.", n, kMaxDescription))
                      .with_fix("Shorten the description in manifest.json."));
  } else {
    out.emplace_back("ext.description", Level::pass, "Description fits", "");
  }

  const std::string* id = addon_id(m);
  // A null pointer and a blank string both lead to the warning, which covers the empty ID that
  // addon_id may hand back.
  if (id && !blank(*id))
    out.emplace_back("ext.gecko-id", Level::pass, "Firefox add-on ID is set", "");
  else
    out.push_back(
        Check("ext.gecko-id", Level::warn, "No Firefox add-on ID in the manifest",
              fmt::format("manifest.json has no browser_specific_settings.gecko.id. Firefox ({}) cannot sign the "
                          "add-on without it.",
                          kFirefoxAddOns))
            .with_fix(fmt::format(R"(Add "browser_specific_settings": {{"gecko": {{"id": "{}"}}}} to manifest.json. )"
                                  "Use a name you own; it stays the same for every version.",
                                  kExampleAddOnId)));
}

void android_checks(const fs::path& root, std::vector<Check>& out) {
  const auto manifests = project_files(root, {"AndroidManifest.xml"}, 6);
  // Without an AndroidManifest.xml nothing is added, not even the target SDK check, so a Gradle
  // project that is not for Android gets no Android results.
  if (manifests.empty()) return;

  // Every matching manifest is collected before reporting, so that one check names them all
  // instead of one check per file.
  std::vector<std::string> debuggable;
  for (const auto& path : manifests) {
    auto content = fsx::read_project_string(path);
    if (!content) continue;
    std::erase(*content, ' ');  // spaces only: `android:debuggable = "true"` counts, a tab does not
    if (content->find(R"(android:debuggable="true")") != std::string::npos)
      debuggable.push_back(own_pins::relative(root, path));
  }
  if (debuggable.empty())
    out.emplace_back("android.debuggable", Level::pass, "Release build is not debuggable", "");
  else
    out.push_back(Check("android.debuggable", Level::fail, "android:debuggable is true",
                        fmt::format("{}", fmt::join(debuggable, ", ")))
                      .with_fix("Remove android:debuggable from the manifest; Google Play refuses debuggable builds."));

  auto sdk = gradle_target_sdk(root);
  // Three outcomes: no literal number is a warning, since the value may be set elsewhere; 34 or
  // less fails; 35 or more passes. The null test must stay first because the later branches
  // dereference `sdk`.
  if (!sdk)
    out.push_back(Check("android.target-sdk", Level::warn, "Target SDK not found",
                        "It may come from a variable or version catalog.")
                      .with_fix(fmt::format("Check that targetSdk is {} or newer.", kMinTargetSdk)));
  else if (*sdk < kMinTargetSdk)
    out.push_back(Check("android.target-sdk", Level::fail, fmt::format("Target SDK {} is too old", *sdk),
                        fmt::format("Google Play needs {} or newer.", kMinTargetSdk))
                      .with_fix(fmt::format("Set targetSdk = {} (or newer) in the app's build.gradle and test again.",
                                            kMinTargetSdk)));
  else
    out.emplace_back("android.target-sdk", Level::pass, fmt::format("Target SDK {}", *sdk), "");
}

// Looks for the page in fixed places, in the order listed, so a source page at the root wins over
// a built one in dist. The checks search the text for fixed strings and do not parse HTML.
void web_checks(const fs::path& root, std::vector<Check>& out) {
  std::optional<std::string> page;
  for (std::string_view candidate : {"index.html", "public/index.html", "src/index.html", "app/index.html",
                                     "dist/index.html", "build/index.html", "out/index.html"}) {
    const fs::path path = root / candidate;
    if (!fsx::is_file(path)) continue;
    page = fsx::read_project_string(path);  // the first file decides, readable or not
    break;
  }
  // With no page to read, the group adds nothing rather than reporting failures.
  if (!page) return;
  // Lets <TITLE> and <title> match alike. The lowered copy serves the searches and is never shown.
  const std::string lower = text::to_ascii_lower(*page);

  bool titled = false;
  if (size_t open = lower.find("<title>"); open != std::string::npos) {
    open += std::string_view("<title>").size();
    // The search starts after the opening tag, so `close` cannot be smaller than `open` and the
    // length below cannot wrap. "<title>  </title>" is found but blank, so it counts as no title.
    if (size_t close = lower.find("</title>", open); close != std::string::npos)
      titled = !blank(std::string_view(lower).substr(open, close - open));
  }
  if (titled)
    out.emplace_back("web.title", Level::pass, "Page title is set", "");
  else
    out.push_back(Check("web.title", Level::warn, "No page title", "index.html").with_fix("Add a <title> to index.html."));

  if (lower.find(R"(name="description")") != std::string::npos)
    out.emplace_back("web.description", Level::pass, "Meta description is set", "");
  else
    out.push_back(Check("web.description", Level::warn, "No meta description", "Search results and link previews use it.")
                      .with_fix(R"(Add <meta name="description" content="..."> to index.html.)"));

  // Both tags must occur; either one alone still gives the warning. og:description appears in the
  // advice but is not tested.
  if (lower.find("og:title") != std::string::npos && lower.find("og:image") != std::string::npos)
    out.emplace_back("web.og", Level::pass, "Share preview tags are set", "");
  else
    out.push_back(Check("web.og", Level::warn, "No share preview", "og:title and og:image make a card when the link is shared.")
                      .with_fix("Add og:title, og:description and og:image meta tags."));
}

// Why a package.json that is there does not read: a merge left in it, no
// JSON, or no plain file.
std::string why_unread(const std::optional<std::string>& text) {
  if (!text) return "it is a link, not a plain file, or larger than 1 MiB";
  // Tested before parsing, because conflict markers usually break the JSON as well and the
  // unfinished merge is the more useful reason. npm_checks searches this text for "merge-conflict"
  // to choose its fix, so the wording affects more than the display.
  if (auto conflict = text::conflict_words(*text)) return std::move(*conflict);
  auto parsed = json::parse_value(*text);
  // Empty when the text parses, meaning that no reason was found.
  return parsed ? std::string() : fmt::format("it is not JSON ({})", parsed.error().display());
}

void npm_checks(const fs::path& root, std::vector<Check>& out) {
  const fs::path file = root / "package.json";
  auto manifest = json::read_project_json(file);
  // A manifest that parsed is dropped again if its text holds a conflict line, so an unfinished
  // merge takes the same path as a file that does not parse.
  if (manifest)
    if (auto text = fsx::read_project_string(file); text && text::conflict_line(*text)) manifest.reset();
  if (!manifest) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as there and gets the
    // advice to repair it, not to add a file. Passing `ec` keeps a failed lookup from throwing.
    if (!fs::exists(fs::symlink_status(file, ec))) {
      out.push_back(Check("npm.manifest", Level::fail, "No readable package.json", "").with_fix("Add package.json at the root."));
      return;
    }
    // A file that is there is mended, never added again.
    const std::string why = why_unread(fsx::read_project_string(file));
    out.push_back(Check("npm.manifest", Level::fail, "package.json cannot be read", why)
                      .with_fix(why.find("merge-conflict") != std::string::npos
                                    ? "Finish the merge in package.json (keep one side, remove the markers) and commit."
                                    : "Make package.json a plain file of valid JSON."));
    return;
  }
  // Adds one check per key; `missing` is the level used when json_present says no, so null and ""
  // count as missing. It dereferences `manifest`, so it may be called only after the early return
  // above.
  auto key_check = [&](std::string_view id, std::string_view key, Level missing, std::string_view detail) {
    if (json_present(*manifest, key))
      out.emplace_back(std::string(id), Level::pass, fmt::format("{} is set", key), "");
    else
      out.push_back(Check(std::string(id), missing, fmt::format("{} is missing", key), std::string(detail))
                        .with_fix(fmt::format(R"(Add "{}" to package.json.)", key)));
  };
  // Name and version fail when missing because publishing needs them; description, licence and
  // repository below merely warn.
  key_check("npm.name", "name", Level::fail, "npm needs it to publish.");
  key_check("npm.version", "version", Level::fail, "npm needs it to publish.");
  if (const json::Value* p = manifest->find("private"); p && p->as_bool() == true)
    out.push_back(Check("npm.private", Level::fail, "The package is private",
                        R"(npm publish refuses packages with "private": true.)")
                      .with_fix(R"(Remove "private": true if this package is meant for npm.)"));
  else
    out.emplace_back("npm.private", Level::pass, "Not marked private", "");
  key_check("npm.description", "description", Level::warn, "It shows in npm search.");
  key_check("npm.license", "license", Level::warn, "Without it, people cannot tell if they may use the package.");
  key_check("npm.repository", "repository", Level::warn, "It links the npm page to the source.");
}

// A Cargo.toml without a [package] table, such as a workspace root that holds only members, adds
// nothing. pypi_checks differs here: it reports a missing [project] table as a failure.
void crate_checks(const fs::path& root, std::vector<Check>& out) {
  auto package = toml_table(root / "Cargo.toml", "package");
  if (!package) return;

  if (package_present(*package, "description"))
    out.emplace_back("crate.description", Level::pass, "description is set", "");
  else
    out.push_back(Check("crate.description", Level::fail, "description is missing",
                        fmt::format("{} refuses crates without one.", kCrateRegistry))
                      .with_fix(R"(Add description = "..." under [package].)"));

  // Either key is enough, so a crate with its own licence text can name the file instead of a
  // licence expression.
  if (package_present(*package, "license") || package_present(*package, "license-file"))
    out.emplace_back("crate.license", Level::pass, "Licence is set", "");
  else
    out.push_back(Check("crate.license", Level::fail, "Licence is missing",
                        fmt::format("{} refuses crates without license or license-file.", kCrateRegistry))
                      .with_fix(R"(Add license = "MIT" (or your licence) under [package].)"));

  if (package_present(*package, "repository"))
    out.emplace_back("crate.repository", Level::pass, "repository is set", "");
  else
    out.push_back(Check("crate.repository", Level::warn, "repository is missing",
                        fmt::format("It links {} to the source.", kCrateRegistry))
                      .with_fix(R"(Add repository = "https://..." under [package].)"));

  // Adds a check only when publishing is switched off; unlike npm.private, there is no passing
  // entry for the normal case.
  if (const json::Value* publish = package->find("publish"); publish && publish->as_bool() == false)
    out.push_back(Check("crate.publish", Level::fail, "publish = false", "cargo publish will refuse.")
                      .with_fix("Remove publish = false to publish this crate."));
}

void pypi_checks(const fs::path& root, std::vector<Check>& out) {
  auto project = toml_table(root / "pyproject.toml", "project");
  // A missing file, broken TOML and an absent table all end here with the same message, since
  // toml_table does not tell them apart.
  if (!project) {
    out.push_back(Check("pypi.project", Level::fail, "No [project] table in pyproject.toml", "")
                      .with_fix("Add a [project] table with name and version."));
    return;
  }
  struct Row {
    std::string_view id, key;
    Level missing;
    std::string_view detail;
  };
  // The rows are reported in this order. A new key needs just a new row, as the messages are built
  // from `key`.
  for (const Row& r : {Row{"pypi.name", "name", Level::fail, "PyPI needs it."},
                       Row{"pypi.version", "version", Level::fail, "PyPI needs it."},
                       Row{"pypi.description", "description", Level::warn, "It shows on the PyPI page."},
                       Row{"pypi.license", "license", Level::warn, "It shows on the PyPI page."},
                       Row{"pypi.readme", "readme", Level::warn, "It shows on the PyPI page."}}) {
    // A key listed in `dynamic` passes too, so a project whose build backend computes the version
    // is not told to add one.
    if (project_present(*project, r.key))
      out.emplace_back(std::string(r.id), Level::pass, fmt::format("{} is set", r.key), "");
    else
      out.push_back(Check(std::string(r.id), r.missing, fmt::format("{} is missing", r.key), std::string(r.detail))
                        .with_fix(fmt::format("Add {} under [project].", r.key)));
  }
}

}  // namespace pl::package::compliance
