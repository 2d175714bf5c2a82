/*
 * Plans the commands that sign a package, a disk image or a bundle, then runs them one after
 * another. The plan depends on the lower-cased extension and on whether the path is a folder, and
 * building it changes nothing on disk. Signing always starts from that plan, checks the identity
 * next and runs the steps last, so a bad path or identity is reported before any tool starts. A
 * pkg takes one more step: productsign writes a second file, which is then renamed over the input,
 * and both halves get its name from the same helper.
 */
#include "pl/package/sign/codesign.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/package/exec.hpp"
#include "pl/package/sign/identity.hpp"

namespace pl::package::sign {

namespace {

constexpr std::string_view kPreserve = "--preserve-metadata=entitlements,flags,runtime";

// The path without trailing separators, so that its last component is its name.
fs::path named(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

// Goes through named() first, so "Demo.DMG/" gives "dmg" like "Demo.DMG" does. An extension that
// is not UTF-8 comes back empty, which the callers treat like any kind other than pkg or dmg.
std::string ext(const fs::path& path) {
  const fs::path dotted = named(path).extension();
  std::string_view e = dotted.native();
  if (e.starts_with('.')) e.remove_prefix(1);
  if (!text::is_utf8(e)) return {};
  return text::to_ascii_lower(e);
}

model::CommandSpec sign_cmd(std::string_view identity, const fs::path& path, bool runtime,
                            const std::optional<fs::path>& entitlements) {
  std::vector<std::string> args = {"--force", "--sign", std::string(identity),
                                   identity == kAdHoc ? "--timestamp=none" : "--timestamp"};
  if (runtime) args.insert(args.end(), {"--options", "runtime"});
  // --force replaces an existing signature, so without an entitlements file the runtime case asks
  // codesign to carry the old metadata over. With neither, as for a dmg, no such option is added.
  if (entitlements)
    args.insert(args.end(), {"--entitlements", exec::arg(*entitlements)});
  else if (runtime)
    args.emplace_back(kPreserve);
  args.push_back(exec::arg(path));
  return exec::cmd("codesign", args);
}

// "/out/Demo.pkg" gives "/out/Demo.pkg.signing". Staying in the same folder keeps the later rename
// within one file system.
fs::path productsign_tmp(const fs::path& package) { return named(package) += ".signing"; }

Result<std::vector<model::CommandSpec>> codesign_plan(const fs::path& path, std::string_view identity,
                                                      const std::optional<fs::path>& entitlements) {
  // Checked here as well as by the signing step, so a plan never names a file that is not there.
  if (entitlements && !fsx::is_file(*entitlements))
    return std::unexpected(not_found("entitlements " + exec::arg(*entitlements)));
  std::error_code ec;
  // Follows links, and the result is used again below to tell a folder from a single file.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected(not_found(exec::arg(path)));
  if (text::trim_unicode(identity).empty()) return std::unexpected(msg("choose a signing identity"));

  const std::string kind = ext(path);
  if (kind == "pkg") {
    if (identity == kAdHoc)
      return std::unexpected(
          msg("installer packages cannot be signed ad hoc; choose a Developer ID Installer identity"));
    const std::string package = exec::arg(path), signed_copy = exec::arg(productsign_tmp(path));
    return std::vector{exec::cmd("productsign", {"--sign", identity, "--timestamp", package, signed_copy})};
  }
  if (kind == "dmg") return std::vector{sign_cmd(identity, path, false, std::nullopt)};
  // Inner code comes before the bundle, deepest first, because an outer signature seals what lies
  // inside it. An app holding one framework gives two commands, framework then app, and only the
  // last one gets the entitlements file.
  std::vector<model::CommandSpec> plan;
  if (fs::is_directory(status))
    for (const auto& inner : nested_code(path)) plan.push_back(sign_cmd(identity, inner, true, std::nullopt));
  plan.push_back(sign_cmd(identity, path, true, entitlements));
  return plan;
}

Status codesign(const jobs::JobCtx& job, const fs::path& path, std::string_view identity,
                const std::optional<fs::path>& entitlements) {
  const auto plan = PL_TRY(codesign_plan(path, identity, entitlements));
  job.info(fmt::format("Signing {} ({} steps)", exec::arg(path), plan.size()));
  PL_TRY(ensure_identity(identity));
  const fs::path dir = exec::run_dir(path);
  // A failed step returns here, so the rename below is reached only once productsign has
  // succeeded.
  for (const auto& command : plan) PL_TRY(exec::step(command, dir, job));
  if (ext(path) == "pkg") {
    const fs::path signed_copy = productsign_tmp(path);
    if (std::rename(signed_copy.c_str(), path.c_str()) != 0) {
      // Saved at once, since the calls that build the message may change errno.
      const int err = errno;
      return std::unexpected(io_message(fmt::format("cannot put the signed package {} in place of {}: {}",
                                                    exec::arg(signed_copy), exec::arg(path), io_error(err).display())));
    }
  }
  return ok();
}

}  // namespace pl::package::sign
