/*
 * Works out which package formats a product has and the command that makes each. formats_for
 * gathers the platforms, then lets one block per platform append rows to a shared list, so the
 * order of the calls is the order of the rows. The blocks build commands without running them,
 * though some look into the project folder for a Gradle wrapper, an Xcode project or a manifest.
 * default_format takes the first row this machine can make, which means that row order also picks
 * the default. The naming functions supply the output folder and the file names those commands
 * use.
 */
#include "pl/package/formats.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <ranges>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/model/webext.hpp"
#include "pl/net/xml.hpp"
#include "pl/package/dmg/settings.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/pkg.hpp"
#include "pl/package/project_files.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/package/zip.hpp"
#include "pl/store/names.hpp"

namespace pl::package::formats {

namespace {

using model::CommandSpec;
using model::Platform;
using model::Stack;

constexpr std::string_view kExpoNote = "Run npx expo prebuild once to create the android folder.";

// The platforms of the enabled targets, or those the stacks stand for when
// no target is enabled.
std::set<Platform> platforms_of(const model::Product& p) {
  std::set<Platform> out;
  for (const auto& t : p.targets)
    if (t.enabled) out.insert(t.platform);
  // One enabled target is enough to silence the stacks: a Flutter product whose single enabled
  // target is web gets no Android or iOS rows.
  if (!out.empty()) return out;
  // Tauri and Electron stand for the Mac alone here. Their Windows and Linux rows appear only when
  // a target of that platform is enabled.
  for (const auto& s : p.stacks) switch (s.kind()) {
      case Stack::xcode:
      case Stack::swift_package:
      case Stack::tauri:
      case Stack::electron:
        out.insert(Platform::mac_o_s);
        break;
      case Stack::flutter:
      case Stack::react_native:
      case Stack::expo:
        out.insert(Platform::android);
        out.insert(Platform::i_o_s);
        break;
      case Stack::android:
        out.insert(Platform::android);
        break;
      case Stack::web_extension:
        out.insert(Platform::browser_extension);
        break;
      default:
        break;
    }
  return out;
}

// A row the packaging tools of one kind of machine make: host_ok only there,
// elsewhere the note that names the machine.
PackageFormat made_on(PackageFormat row, Platform platform, model::Host host) {
  // A platform that needs no particular machine leaves the row as it is. On the wrong machine,
  // elsewhere replaces the note the row came with, so the reason it cannot be made here is what
  // remains.
  const auto needed = model::packaging_host(platform);
  if (!needed || *needed == host) return row;
  return std::move(row).elsewhere(model::needs_host_note(*needed));
}

// The product's file base: name and version, or the name alone without a version.
std::string base_of(const model::Product& p) {
  return p.version ? file_base_for(p.name, *p.version) : safe_file_name(p.name);
}

// The extension is appended as text because replace_extension would cut a version: "Demo 1.2.3"
// would lose its ".3".
fs::path with_ext(const fs::path& out, const std::string& base, std::string_view ext) {
  return out / fmt::format("{}.{}", base, ext);
}

void mac_block(const model::Product& p, const fs::path& out, const std::string& base, model::Host host,
               std::vector<PackageFormat>& rows) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // A TMPDIR that is no folder must not break a preview.
  if (ec) temp = "/tmp";
  // This command is for show: make_dmg creates its own temporary folder, writes the settings there
  // and builds the real command from them. The file name settings.py is the same in both places.
  rows.push_back(made_on(
      fmt("dmg", "Disk image (DMG)", Platform::mac_o_s,
          dmg::dmgbuild_command(temp / kTempDmg / "settings.py", p.name, with_ext(out, base, "dmg")),
          {"python3", "hdiutil"})
          .note("Window layout from the DMG editor; the settings file is written when the DMG is built, then "
                "hdiutil verify runs."),
      Platform::mac_o_s, host));
  rows.push_back(fmt("zip", "ZIP archive", Platform::mac_o_s,
                     zip::zip_command(expected_app(p), with_ext(out, base, "zip")), {"ditto"}));

  const fs::path staging = temp / kTempPkg;
  // RFC 2606 reserves example.com; reversed, it stands in for an id the app's Info.plist gives later.
  const std::string id = p.bundle_id ? *p.bundle_id : "com.example." + store::slug(p.name);
  const std::string version = p.version.value_or("1.0");
  auto build = exec::cmd("pkgbuild", {"--root", exec::arg(staging / "root"), "--component-plist",
                                      exec::arg(staging / "component.plist"), "--identifier", id, "--version",
                                      version, "--install-location", "/Applications",
                                      exec::arg(staging / "component.pkg")});
  // pkgbuild makes component.pkg in the staging folder and productbuild turns that file into the
  // final installer, so the follow-up can only run after the main command has succeeded.
  auto row = fmt("pkg", "Installer (PKG)", Platform::mac_o_s, std::move(build), {"pkgbuild", "productbuild"});
  row.follow_up.push_back(
      pkg::product_command(staging / "component.pkg", id, version, std::nullopt, with_ext(out, base, "pkg")));
  rows.push_back(made_on(std::move(row).note(
                             p.bundle_id ? "The app is staged with ditto and made non-relocatable first; sign with "
                                           "a Developer ID Installer identity."
                                         : "The installer takes its bundle id from the built app's Info.plist."),
                         Platform::mac_o_s, host));
}

// What a command-line archive holds: the first plain output of the enabled
// command-line targets, else the project folder.
fs::path cli_source(const model::Product& p) {
  // An output with a * is a pattern and not a path that can be handed to an archiver, so it is
  // passed over and the search goes on with the next output, then the next target.
  for (const auto& t : p.targets)
    if (t.enabled && t.platform == Platform::cli)
      for (const auto& o : t.outputs)
        if (o.find('*') == std::string::npos) return p.root / o;
  return p.root;
}

void cli_block(const model::Product& p, const fs::path& out, model::Host host, std::vector<PackageFormat>& rows) {
  const fs::path source = cli_source(p);
  const std::string base = program_archive_base(p.name, p.version.value_or("dev"), host);
  // mac_block may already have added a row with the id "zip", and a second one would make that id
  // ambiguous. This works only because formats_for calls mac_block first.
  const bool zip_there = std::ranges::any_of(rows, [](const PackageFormat& f) { return f.id == "zip"; });
  auto zip_row = [&] {
    return fmt("zip", "ZIP archive", Platform::cli, zip::zip_command(source, with_ext(out, base, "zip")), {"ditto"});
  };
  // Written in this process on every machine, so it needs no program. The
  // command is what it equals.
  auto tar_row = [&] {
    const fs::path archive = with_ext(out, base, "tar.gz");
    // With -C the archive holds the bare name and not the whole path: for /work/bin/demo, tar
    // changes to /work/bin and packs demo.
    return fmt("tar.gz", "Compressed tarball (tar.gz)", Platform::cli,
               exec::cmd("tar", {"-czf", exec::arg(archive), "-C", exec::arg(source.parent_path()),
                                 exec::arg(source.filename())}),
               {})
        .note("Made by Portlark itself: the executable bit is kept; owners and times are fixed, so the same files "
              "give the same archive.");
  };
  // Off a Mac a program ships as a tarball, which Linux users expect and
  // which keeps the executable bit; on a Mac the ZIP comes first, and Go and
  // Rust programs have their customary tarball too.
  if (host != model::Host::mac) {
    rows.push_back(tar_row());
    if (!zip_there) rows.push_back(zip_row());
    return;
  }
  if (!zip_there) rows.push_back(zip_row());
  if (p.has_stack({Stack::go_module, Stack::rust_crate})) rows.push_back(tar_row());
}

void windows_block(const model::Product& p, model::Host host, std::vector<PackageFormat>& rows) {
  // Each row of this block goes through made_on here, so a new format added with this helper gets
  // the note about the needed machine without further code.
  auto add = [&](std::string_view id, std::string_view label, CommandSpec c, std::string_view tool) {
    rows.push_back(made_on(fmt(id, label, Platform::windows, std::move(c), {tool}), Platform::windows, host));
  };
  if (p.has_stack({Stack::tauri})) {
    add("exe", "Windows installer (NSIS)", js(p.root, "build", "--bundles", "nsis"), "cargo");
    add("msi", "Windows installer (MSI)", js(p.root, "build", "--bundles", "msi"), "cargo");
  }
  if (p.has_stack({Stack::electron})) {
    add("exe", "Windows installer (NSIS)", exec::cmd("npx", {"electron-builder", "--win", "nsis"}), "node");
    add("msi", "Windows installer (MSI)", exec::cmd("npx", {"electron-builder", "--win", "msi"}), "node");
    // electron-builder calls this target appx, so the argument differs from the row's id.
    add("msix", "Windows Store package (MSIX)", exec::cmd("npx", {"electron-builder", "--win", "appx"}), "node");
  }
  if (p.has_stack({Stack::flutter}))
    add("exe", "Windows app", exec::cmd("flutter", {"build", "windows", "--release"}), "flutter");
}

// A Linux target yields rows here only for Tauri and Electron products; with any other stack the
// list is left as it was.
void linux_block(const model::Product& p, model::Host host, std::vector<PackageFormat>& rows) {
  auto add = [&](std::string_view id, std::string_view label, CommandSpec c, std::string_view tool) {
    rows.push_back(made_on(fmt(id, label, Platform::linux, std::move(c), {tool}), Platform::linux, host));
  };
  if (p.has_stack({Stack::tauri})) {
    add("appimage", "AppImage", js(p.root, "build", "--bundles", "appimage"), "cargo");
    add("deb", "Debian package", js(p.root, "build", "--bundles", "deb"), "cargo");
    add("rpm", "RPM package", js(p.root, "build", "--bundles", "rpm"), "cargo");
  }
  if (p.has_stack({Stack::electron})) {
    add("appimage", "AppImage", exec::cmd("npx", {"electron-builder", "--linux", "AppImage"}), "node");
    add("deb", "Debian package", exec::cmd("npx", {"electron-builder", "--linux", "deb"}), "node");
    add("rpm", "RPM package", exec::cmd("npx", {"electron-builder", "--linux", "rpm"}), "node");
  }
}

// The Gradle wrapper's command for a task, looked for afresh.
std::optional<CommandSpec> gradle(const fs::path& root, std::string_view task) {
  // Gradle looks for its build from the working directory. The wrapper below android is therefore
  // run inside that folder, while the one in the root needs no change of directory. The root wins
  // when both exist.
  if (fsx::is_file(root / "gradlew")) return exec::cmd(exec::arg(root / "gradlew"), {task});
  if (fsx::is_file(root / "android" / "gradlew"))
    return exec::cmd(exec::arg(root / "android" / "gradlew"), {task}).in_dir("android");
  return std::nullopt;
}

void android_block(const model::Product& p, std::vector<PackageFormat>& rows) {
  // Flutter has its own build commands for both files, so the search for a Gradle wrapper is
  // skipped.
  if (p.has_stack({Stack::flutter})) {
    rows.push_back(fmt("apk", "Android APK", Platform::android,
                       exec::cmd("flutter", {"build", "apk", "--release"}), {"flutter", "java"}));
    rows.push_back(fmt("aab", "Android App Bundle (AAB)", Platform::android,
                       exec::cmd("flutter", {"build", "appbundle", "--release"}), {"flutter", "java"})
                       .note("Google Play takes the AAB."));
    return;
  }
  const bool expo = p.has_stack({Stack::expo});
  for (auto [id, label, task] : {std::tuple{"apk", "Android APK", "assembleRelease"},
                                 std::tuple{"aab", "Android App Bundle (AAB)", "bundleRelease"}}) {
    // Without a wrapper the row is still added, with no command and a note on what is missing, so
    // that the format stays visible. The flag found is read before command is moved into the row.
    auto command = gradle(p.root, task);
    const bool found = command.has_value();
    auto row = fmt(id, label, Platform::android, std::move(command), {"java"});
    if (expo)
      row = std::move(row).note(std::string(kExpoNote));
    else if (!found)
      row = std::move(row).note("No gradlew found in the root or android/.");
    rows.push_back(std::move(row));
  }
}

// The name keeps its extension and is relative to cwd, so a command that uses it must run in that
// folder.
struct XcodeProject {
  std::string name;
  bool workspace = false;
  std::string cwd;  // "" for the root, "ios" below it
};

// A workspace before a project, the first of each by name; the root before "ios".
std::optional<XcodeProject> find_xcode_project(const fs::path& root) {
  for (std::string_view sub : {"", "ios"}) {
    // A folder that cannot be read, such as an ios folder that does not exist, counts as empty and
    // is no error.
    auto entries = fsx::entry_names(sub.empty() ? root : root / sub).value_or(std::vector<std::string>{});
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) names.push_back(text::from_utf8_lossy(e));
    // Directory entries come in no fixed order; sorting makes the choice the same on each run.
    std::ranges::sort(names);
    // The extension is the outer loop, so with A.xcodeproj and B.xcworkspace in one folder the
    // workspace wins in spite of its name. A project in the root still beats a workspace in ios,
    // because the root is finished first.
    for (std::string_view ext : {".xcworkspace", ".xcodeproj"}) {
      auto it = std::ranges::find_if(names, [ext](const std::string& n) { return n.ends_with(ext); });
      if (it != names.end()) return XcodeProject{*it, ext == ".xcworkspace", std::string(sub)};
    }
  }
  return std::nullopt;
}

void ios_block(const model::Product& p, std::vector<PackageFormat>& rows) {
  if (p.has_stack({Stack::flutter})) {
    rows.push_back(fmt("ipa", "iOS app (IPA)", Platform::i_o_s,
                       exec::cmd("flutter", {"build", "ipa", "--release",
                                             "--export-options-plist=ios/ExportOptions.plist"}),
                       {"flutter", "xcodebuild"})
                       .note("Needs the full Xcode app. Uses the project's ios/ExportOptions.plist when there is "
                             "one; otherwise Portlark makes one."));
    return;
  }
  auto project = find_xcode_project(p.root);
  if (!project) {
    // The row is kept without a command, so the user sees the format and the reason it cannot be
    // built yet.
    rows.push_back(fmt("ipa", "iOS app (IPA)", Platform::i_o_s, std::nullopt, {"xcodebuild"})
                       .note("No .xcodeproj or .xcworkspace found in the root or ios/."));
    return;
  }
  // The name ends with one of the two extensions, so rfind always finds a dot. Cutting at the last
  // one keeps earlier dots: "My.App.xcodeproj" gives the scheme "My.App". The scheme is taken to
  // be named like the project; it is not looked up.
  const size_t dot = project->name.rfind('.');
  const std::string scheme = project->name.substr(0, dot);
  const std::string archive = fmt::format("build/{}.xcarchive", scheme);
  auto archive_cmd =
      exec::cmd("xcodebuild", {"archive", project->workspace ? "-workspace" : "-project", project->name, "-scheme",
                               scheme, "-configuration", "Release", "-destination", "generic/platform=iOS",
                               "-archivePath", archive})
          .in_dir(project->cwd);
  // The archive path is relative, and this step reads what the first command wrote there. Both
  // must therefore run in the same folder and in this order.
  auto export_cmd = exec::cmd("xcodebuild", {"-exportArchive", "-archivePath", archive, "-exportOptionsPlist",
                                             "build/ExportOptions.plist", "-exportPath", "build/ipa"})
                        .in_dir(project->cwd);
  auto row = fmt("ipa", "iOS app (IPA)", Platform::i_o_s, std::move(archive_cmd), {"xcodebuild"});
  row.follow_up.push_back(std::move(export_cmd));
  rows.push_back(std::move(row).note(
      "Needs the full Xcode app. Uses the project's build/ExportOptions.plist when there is one; otherwise "
      "Portlark makes one (method app-store-connect)."));
}

void extension_block(const model::Product& p, const fs::path& out, const std::string& base,
                     std::vector<PackageFormat>& rows) {
  const fs::path dir = extension_dir(p.root);
  rows.push_back(fmt("crx-zip", "Chrome Web Store ZIP", Platform::browser_extension,
                     zip::zip_contents_command(dir, out / fmt::format("{} chrome.zip", base)), {"ditto"})
                     .note("The store signs the extension; upload this ZIP with manifest.json at its top."));
  auto ignores = webext::web_ext_ignores(webext::referenced_dirs(manifest_of(dir)));
  // The --ignore-files option takes all the values that follow it, so it has to end this list and
  // the ignore patterns have to be the last arguments of the command.
  const std::vector<std::string> head = {"build",         "--source-dir",  exec::arg(dir), "--artifacts-dir",
                                         exec::arg(out), "--overwrite-dest", "--ignore-files"};
  auto web_ext = exec::cmd("web-ext", head, ignores);
  rows.push_back(fmt("xpi", "Firefox add-on (XPI)", Platform::browser_extension, std::move(web_ext), {"web-ext"}));
}

}  // namespace

// This and elsewhere can be called only on a temporary or a moved row. They move the row out
// again, so a named row has to be assigned the result, as in row = std::move(row).note(...).
PackageFormat PackageFormat::note(std::string text) && {
  note_text = std::move(text);
  return std::move(*this);
}

PackageFormat PackageFormat::elsewhere(std::string text) && {
  host_ok = false;
  note_text = std::move(text);
  return std::move(*this);
}

// The function shares its name with the fmt library's namespace. Before :: the language looks only
// for namespaces, types and templates that give types, so fmt::format still reaches the library.
// An empty command marks a format that is known but cannot be run yet.
PackageFormat fmt(std::string_view id, std::string_view label, model::Platform platform,
                  std::optional<model::CommandSpec> command, std::initializer_list<std::string_view> requires_) {
  PackageFormat f;
  f.id = std::string(id);
  f.label = std::string(label);
  f.platform = platform;
  f.command = std::move(command);
  for (auto r : requires_) f.requires_.emplace_back(r);
  return f;
}

std::vector<PackageFormat> formats_for(const model::Product& product, model::Host host) {
  const auto platforms = platforms_of(product);
  auto has = [&](Platform p) { return platforms.contains(p); };
  const fs::path out = default_out_dir(product);
  const std::string base = base_of(product);
  std::vector<PackageFormat> rows;
  if (has(Platform::mac_o_s)) mac_block(product, out, base, host, rows);
  // cli_block looks through the rows collected so far, so it must come after mac_block.
  if (has(Platform::cli)) cli_block(product, out, host, rows);
  if (has(Platform::windows)) windows_block(product, host, rows);
  if (has(Platform::linux)) linux_block(product, host, rows);
  if (has(Platform::android)) android_block(product, rows);
  // iPhone and iPad share one IPA, so a product with both platforms still gets a single row.
  if (has(Platform::i_o_s) || has(Platform::i_pad_o_s)) ios_block(product, rows);
  // The web extension stack is enough by itself here, even when the enabled targets name other
  // platforms.
  if (has(Platform::browser_extension) || product.has_stack({Stack::web_extension}))
    extension_block(product, out, base, rows);
  return rows;
}

fs::path expected_app(const model::Product& product) {
  for (const auto& t : product.targets) {
    if (t.platform != Platform::mac_o_s) continue;
    for (const auto& o : t.outputs) {
      if (!o.ends_with(".app")) continue;
      std::string path;
      for (char c : o) path += c == '*' ? product.name : std::string(1, c);
      return product.root / path;
    }
  }
  // No Mac target names an .app, so the usual output path of the build tool is used. With several
  // stacks the first match in the list decides, and with none of them the app is expected in the
  // root. The path is a guess that is not checked on disk: a Tauri product Demo gives
  // src-tauri/target/release/bundle/macos/Demo.app.
  std::string_view pattern = "{}.app";
  for (auto [kind, text] : {std::pair{Stack::tauri, "src-tauri/target/release/bundle/macos/{}.app"},
                            std::pair{Stack::electron, "dist/mac-arm64/{}.app"},
                            std::pair{Stack::flutter, "build/macos/Build/Products/Release/{}.app"},
                            std::pair{Stack::xcode, "build/Release/{}.app"}})
    if (product.has_stack({kind})) {
      pattern = text;
      break;
    }
  // The pattern is chosen at run time, so fmt::runtime is needed to get past the compile-time
  // check of format strings.
  return product.root / fmt::format(fmt::runtime(pattern), product.name);
}

fs::path extension_dir(const fs::path& root) {
  // Web apps have a manifest.json as well, so the file must also mention manifest_version, a key
  // that browser extensions require. This is a plain text search: a manifest with broken JSON is
  // still found. If none matches, the root is used.
  for (const auto& file : project_files(root, {"manifest.json"}, 4)) {
    auto text = fsx::read_project_string(file);
    if (text && text->find("manifest_version") != std::string::npos && file.has_parent_path())
      return file.parent_path();
  }
  return root;
}

// A missing, unreadable or malformed manifest gives a default value instead of an error, so the
// rows of an extension can be listed all the same.
json::Value manifest_of(const fs::path& dir) {
  auto text = fsx::read_project_string(dir / "manifest.json");
  if (!text) return json::Value();
  auto value = json::parse_value(*text);
  return value ? std::move(*value) : json::Value();
}

fs::path default_out_dir(const model::Product& product) {
  const std::string version = store::sanitize(product.version.value_or("dev"));
  // One enabled web target is enough to move the packages to .portlark/packages, away from dist,
  // where web builds commonly put the site itself. Disabled targets do not count.
  const bool web = std::ranges::any_of(
      product.targets, [](const model::Target& t) { return t.enabled && t.platform == Platform::web; });
  return web ? product.root / ".portlark" / "packages" / version : product.root / "dist" / "portlark" / version;
}

std::string safe_file_name(std::string_view input) {
  std::string replaced;
  replaced.reserve(input.size());
  // The loop has no step of its own: decode_at moves i past the character it has read.
  for (size_t i = 0; i < input.size();) {
    const char32_t c = text::decode_at(input, i);
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // The test for ASCII has to come before the cast. U+013A cut down to a char would be 0x3A, a
    // colon, and a harmless letter would be replaced.
    const bool reserved = c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    text::append_utf8(replaced, control || reserved ? U'-' : c);
  }
  // White space and dots in any mix: ". .x" must not become the hidden ".x".
  std::string_view s = replaced;
  // Each pass can uncover more to strip, so it repeats until nothing changes: ". .x" becomes " .x"
  // in the first pass and "x" in the second.
  for (std::string_view before; before != s;) {
    before = s;
    s = text::trim_unicode(s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  }
  // A name made of dots and spaces alone ends up empty, and "app" takes its place, so the result
  // is never an empty file name.
  return s.empty() ? std::string("app") : std::string(s);
}

std::string file_base_for(std::string_view name, std::string_view version) {
  return safe_file_name(name) + " " + safe_file_name(version);
}

std::string archive_platform(model::Host host, std::string_view machine) {
  std::string m = store::sanitize(machine);
  // Go's and Debian's words for the two common processors become uname's.
  if (m == "amd64") m = "x86_64";
  // Macs call this processor arm64 and Linux calls it aarch64, so "arm64" gives "macos-arm64" on a
  // Mac and "linux-aarch64" on Linux.
  if (m == "arm64" && host != model::Host::mac) m = "aarch64";
  const std::string_view os = host == model::Host::mac ? "macos" : host == model::Host::windows ? "windows" : "linux";
  return fmt::format("{}-{}", os, m);
}

std::string program_archive_base(std::string_view name, std::string_view version, model::Host host) {
  utsname names{};
  // uname reports the processor of the running machine; if the call fails, the model's own answer
  // is used, so the name still has all its parts.
  const std::string machine = ::uname(&names) == 0 ? std::string(names.machine) : model::this_processor();
  return fmt::format("{}-{}-{}", store::sanitize(name), store::sanitize(version), archive_platform(host, machine));
}

std::string export_options_plist(std::string_view method, const std::optional<std::string>& team) {
  // Fixed keys and a few texts: escaped here rather than built through a property-list writer.
  auto escape = [](std::string_view s) { return xml::escape(s); };
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  out += fmt::format("\t<key>method</key>\n\t<string>{}</string>\n", escape(method));
  out += "\t<key>signingStyle</key>\n\t<string>automatic</string>\n";
  out += "\t<key>destination</key>\n\t<string>export</string>\n";
  out += "\t<key>uploadSymbols</key>\n\t<true/>\n";
  // Without a team the key is left out altogether; an empty string would be a value of its own.
  if (team) out += fmt::format("\t<key>teamID</key>\n\t<string>{}</string>\n", escape(*team));
  out += "</dict>\n</plist>\n";
  return out;
}

// True needs at least one enabled target and no enabled target other than web. A product with web
// and Mac targets is no website, and neither is one whose targets are all disabled.
bool is_website(const model::Product& product) {
  bool any = false;
  for (const auto& t : product.targets) {
    if (!t.enabled) continue;
    if (t.platform != Platform::web) return false;
    any = true;
  }
  return any;
}

std::string unknown_format_message(const model::Product& product, std::string_view id) {
  if (is_website(product)) return std::string(kWebsite);
  std::vector<std::string> ids;
  // The list also names formats that need another machine, since they are valid ids for this
  // product. The ids can be moved out because the rows are a temporary that lives until the loop
  // ends.
  for (auto& f : formats_for(product)) ids.push_back(std::move(f.id));
  const std::string tail =
      ids.empty() ? std::string("It has no package formats.") : fmt::format("It has: {}.", fmt::join(ids, ", "));
  return fmt::format("{} is not a package format for {}. {}", id, product.name, tail);
}

std::optional<std::string> needs_no_package(const model::Product& product) {
  bool any = false;
  // Both flags start as true and would stay so for a product without enabled targets; the test of
  // any below keeps that case from being taken for a website.
  bool all_web = true;
  bool all_package = true;
  for (const auto& t : product.targets) {
    if (!t.enabled) continue;
    any = true;
    all_web = all_web && t.platform == Platform::web;
    all_package = all_package && t.platform == Platform::package;
  }
  if (!any) return std::nullopt;
  if (all_web) return std::string(kWebsite);
  if (all_package)
    return fmt::format(
        "{} is a registry package: building it already makes the file that is published (cargo package, npm "
        "pack...). Publish it as it is.",
        product.name);
  return std::nullopt;
}

// The order of the checks decides which message the user gets: a website is turned away before any
// rows are built, then the first row that can be made here wins. Only when there is none does the
// function explain why, from the most specific reason to the most general.
Result<PackageFormat> default_format(const model::Product& product) {
  if (is_website(product)) return std::unexpected(msg(std::string(kWebsite)));
  auto rows = formats_for(product);
  for (auto& row : rows)
    if (row.host_ok) return std::move(row);
  // Websites were already answered above, so what can come back here is the text for registry
  // packages.
  if (auto why = needs_no_package(product)) return std::unexpected(msg(std::move(*why)));
  // Rows exist, yet none has host_ok, so the trouble is the machine and not the product. The ids
  // can be moved out because the rows are not used again.
  if (!rows.empty()) {
    std::vector<std::string> ids;
    for (auto& row : rows) ids.push_back(std::move(row.id));
    return std::unexpected(msg(fmt::format(
        "{} can only be packaged on another system here ({}). Portlark can prepare the command; run it on Windows "
        "or Linux, or in CI.",
        product.name, fmt::join(ids, ", "))));
  }
  return std::unexpected(msg(fmt::format(
      "{} has no build target that makes something to package. Give it one: portlark target add {} --run "
      "\"<command>\" (an agent: add_build_target), or add a ready-made file.",
      product.name, product.id)));
}

// Tauri's command line comes from npm or from cargo, and a package.json in the folder decides for
// npm. The arguments "build", "--bundles", "deb" thus give "npx tauri build --bundles deb" or
// "cargo tauri build --bundles deb".
model::CommandSpec js(const fs::path& dir, std::string_view a, std::string_view b, std::string_view c) {
  return exec::cmd(fsx::is_file(dir / "package.json") ? "npx" : "cargo", {std::string_view("tauri"), a, b, c});
}

}  // namespace pl::package::formats
