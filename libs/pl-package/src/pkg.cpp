/*
 * Builds a macOS installer package from an app bundle. make_pkg copies the app into a staging
 * root, has pkgbuild describe the bundles there, rewrites that description with not_relocatable,
 * and builds a component package from it. productbuild then wraps the component into the final
 * installer, signed if an identity was given. Each step reads what the one before left in the
 * temporary folder, so their order is fixed.
 */
#include "pl/package/pkg.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/build_into.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/temp_folder.hpp"
#include "pl/store/durable.hpp"

namespace pl::package::pkg {

namespace {

using PlistOwner = std::unique_ptr<void, void (*)(plist_t)>;

bool blank(std::string_view s) { return text::trim_unicode(s).empty(); }

// The app's own name, its last component: trailing separators and "."
// do not count; ".." and the root have none.
std::optional<fs::path> app_name(const fs::path& app) {
  // "/Apps/Demo.app/" splits into "/", "Apps", "Demo.app" and an empty part, which leaves
  // "Demo.app". For "/" the last part is the root itself, which is refused below.
  fs::path last;
  for (const auto& c : app)
    if (!c.empty() && c != ".") last = c;
  if (last.empty() || last == ".." || last == app.root_directory()) return std::nullopt;
  return last;
}

}  // namespace

// Switches relocation off for each top-level entry. With it on, Installer may update a copy of the
// app it finds elsewhere on the disk and leave /Applications without one.
Result<std::string> not_relocatable(std::string_view bytes) {
  // libplist takes a 32-bit length, so a larger input would be cut short by the cast below.
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    return std::unexpected(msg("component list from pkgbuild is not readable: it is larger than 4 GiB"));
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // Frees the whole tree on every return below; a null root is left alone.
  PlistOwner owner(root, plist_free);
  if (root == nullptr)
    return std::unexpected(
        msg("component list from pkgbuild is not readable: not a property list in XML or binary form"));
  if (plist_get_node_type(root) != PLIST_ARRAY) return std::unexpected(msg("component list from pkgbuild is not a list"));
  const uint32_t n = plist_array_get_size(root);
  for (uint32_t i = 0; i < n; ++i) {
    // Borrowed from the array, so it must not be freed here. The new boolean node passes to the
    // dictionary.
    plist_t item = plist_array_get_item(root, i);
    // An existing key is replaced where it stands; a new one goes last.
    if (plist_get_node_type(item) == PLIST_DICT) plist_dict_set_item(item, "BundleIsRelocatable", plist_new_bool(0));
  }
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (xml == nullptr) return std::unexpected(msg("cannot write the component list as a property list"));
  // Copied because the buffer belongs to libplist and is released with its own function on the
  // next line.
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

model::CommandSpec product_command(const fs::path& component, std::string_view bundle_id, std::string_view version,
                                   const std::optional<std::string>& identity, const fs::path& out) {
  auto c = exec::cmd("productbuild",
                     {"--package", exec::arg(component), "--identifier", bundle_id, "--version", version});
  // Without an identity the result is an unsigned installer. The timestamp is requested only along
  // with a signature.
  if (identity) {
    c.args.emplace_back("--sign");
    c.args.push_back(*identity);
    c.args.emplace_back("--timestamp");
  }
  // productbuild expects the output path after all options, so it is added last.
  c.args.push_back(exec::arg(out));
  return c;
}

Result<model::Artifact> make_pkg(const fs::path& app, std::string_view bundle_id, std::string_view version,
                                 const std::optional<std::string>& identity, const fs::path& out,
                                 const jobs::JobCtx& job) {
  if (!fsx::is_dir(app)) return std::unexpected(not_found(fmt::format("app {}", exec::arg(app))));
  // Checked before any work starts, because both values go to pkgbuild and productbuild as
  // arguments.
  if (blank(bundle_id) || blank(version)) return std::unexpected(msg("an installer needs a bundle id and a version"));
  const auto name = app_name(app);
  if (!name) return std::unexpected(msg("app has no name"));

  // Holds the staged copy, the component list and the component package, so it must outlive every
  // step below.
  const TempFolder temp = PL_TRY(TempFolder::make(kTempPkg));
  const fs::path root = temp / "root";
  const fs::path list = temp / "component.plist";
  const fs::path component = temp / "component.pkg";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec.value()));

  job.info("Staging the app");
  // The app is copied under its own name into an otherwise empty root. The root's contents are
  // what gets installed, so root/Demo.app ends up as /Applications/Demo.app.
  PL_TRY(exec::step(exec::cmd("ditto", {exec::arg(app), exec::arg(root / *name)}), temp.path(), job));
  // With --analyze, pkgbuild builds no package and only writes the component list, which is edited
  // and handed back to it below.
  PL_TRY(exec::step(exec::cmd("pkgbuild", {"--analyze", "--root", exec::arg(root), exec::arg(list)}), temp.path(),
                    job));
  const std::string analysed = PL_TRY(fsx::read_all(list));
  PL_TRY(store::write_atomic(list, PL_TRY(not_relocatable(analysed))));
  PL_TRY(exec::step(exec::cmd("pkgbuild", {"--root", exec::arg(root), "--component-plist", exec::arg(list),
                                           "--identifier", bundle_id, "--version", version, "--install-location",
                                           "/Applications", exec::arg(component)}),
                    temp.path(), job));
  // Checked only now: the component build above needs no identity.
  if (identity) PL_TRY(sign::ensure_identity(*identity));
  // productbuild writes to the path build_into hands it, not straight to the requested output.
  PL_TRY(build_into(out, [&](const fs::path& partial) {
    return exec::step(product_command(component, bundle_id, version, identity, partial), temp.path(), job);
  }));
  return artifact(out, "pkg", model::Platform::mac_o_s);
}

}  // namespace pl::package::pkg
