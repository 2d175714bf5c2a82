#include "pl/package/start/run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/artifact.hpp"
#include "pl/package/checksum.hpp"
#include "pl/package/dmg/make.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/package/pkg.hpp"
#include "pl/package/sign/codesign.hpp"
#include "pl/package/sign/verify.hpp"
#include "pl/package/start/stack_format.hpp"
#include "format_ids.hpp"
#include "pl/package/zip.hpp"

namespace pl::package::start {

namespace {

std::string path_text(const fs::path& p) { return text::from_utf8_lossy(p.native()); }

// A path as a JSON string; a path that is not UTF-8 is the JSON error.
Result<json::Value> path_value(const fs::path& p) {
  PL_TRY(model::check_path(p));
  return json::Value(p.string());
}

std::string summary_of(const std::vector<model::Artifact>& artifacts) {
  std::vector<std::string> names;
  for (const auto& a : artifacts) {
    std::string name = fsx::file_name_text(a.path);
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (artifacts.empty()) return "Done; no new package files were found.";
  return fmt::format("Made {}", fmt::join(names, ", "));
}

Result<NotaryResult> notarize_file(const Prepared& p, const fs::path& file, const jobs::JobCtx& job,
                                   json::Object& data) {
  auto result = notary::notarize(job, file, *p.request.notarize, p.accounts_key);
  if (!result) return std::unexpected(notarize_stage(std::move(result).error()));
  data.set("notary", json::to_value(*result));
  return std::move(*result);
}

Result<model::Artifact> mac_road(const Prepared& p, const jobs::JobCtx& job, json::Object& data) {
  const std::string& id = p.request.format;
  const auto& identity = p.request.sign_identity;
  if (identity) PL_TRY(sign::codesign(job, p.input, *identity, p.request.entitlements));
  if (id == "zip" && p.request.notarize) PL_TRY(notarize_file(p, p.input, job, data));

  if (id == "dmg") {
    const DmgLayout layout = p.dmg ? *p.dmg : DmgLayout::default_for(p.product.name);
    PL_TRY(dmg::make_dmg(p.input, layout, p.output, job));
    if (identity && *identity != "-") PL_TRY(sign::codesign(job, p.output, *identity, std::nullopt));
  } else if (id == "zip") {
    PL_TRY(zip::make_app_zip(p.input, p.output, job));
  } else if (id == "tar.gz") {
    PL_TRY(zip::make_tar_gz(p.input, p.output, job));
  } else {
    if (!p.bundle_id) return std::unexpected(msg(std::string(kNoBundleId)));
    PL_TRY(pkg::make_pkg(p.input, *p.bundle_id, p.version, p.request.installer_identity, p.output, job));
  }
  if (id != "zip" && p.request.notarize) PL_TRY(notarize_file(p, p.output, job, data));

  const bool archive = is_archive(id);
  const fs::path& verified = archive ? p.input : p.output;
  std::vector<Check> checks;
  const std::string ext = sign::ext(verified);
  if (ext == "app" || ext == "dmg" || ext == "pkg") checks = PL_TRY(sign::verify(verified, identity, job));
  data.set("checks", json::to_value(checks));

  // Read only now: signing and stapling have changed the file for the last time.
  if (id == "dmg") return artifact(p.output, "dmg", model::Platform::mac_o_s);
  if (id == "zip") return artifact(p.output, "zip", zip::platform_of(p.input));
  if (id == "tar.gz") {
    // A program's tarball is for the command line; an app's stays the Mac's.
    const model::Platform platform = zip::platform_of(p.input);
    return artifact(p.output, "tarball", platform == model::Platform::package ? model::Platform::cli : platform);
  }
  return artifact(p.output, "pkg", model::Platform::mac_o_s);
}

}  // namespace

Status make_out_dir(const fs::path& root, const fs::path& out_dir) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(io_error(ec.value()));
  for (const fs::path& folder : {root / ".portlark", root / "dist/portlark"}) {
    if (fsx::inside(out_dir, folder)) PL_TRY(fsx::ignore_all_in(folder));
  }
  return ok();
}

Error notarize_stage(Error error) {
  const auto* d = error.get_if<error::WithData>();
  if (d && d->data) {
    if (!d->data->as_object()) return error;
    json::Value data = *d->data;
    data.as_object()->set("stage", "notarize");
    return with_data(d->message, std::move(data));
  }
  return with_data(error.display(), json::Value::object({{"stage", "notarize"}}));
}

Result<model::Artifact> extension_zip(const Prepared& p, const jobs::JobCtx& job) {
  if (!fsx::is_file(p.input)) return zip::make_extension_zip(p.input, p.output, job);
  if (PL_TRY(zip::has_root_manifest(p.input, job))) {
    job.info(fmt::format("Using the ZIP the build made: {}", path_text(p.input)));
    PL_TRY(zip::copy_zip(p.input, p.output));
    return artifact(p.output, "zip", model::Platform::browser_extension);
  }
  job.info(fmt::format("{} has no manifest.json at its top; packing the extension folder instead.",
                       path_text(p.input)));
  return zip::make_extension_zip(formats::extension_dir(p.product.root), p.output, job);
}

Result<jobs::JobOutput> run(Prepared prepared, const jobs::JobCtx& job) {
  const Prepared& p = prepared;
  PL_TRY(make_out_dir(p.product.root, p.out_dir));
  if (p.version_note) job.info(*p.version_note);
  json::Object data;
  data.set("version", p.version);

  const std::string& id = p.request.format;
  std::vector<model::Artifact> artifacts;
  if (id == "crx-zip") {
    artifacts.push_back(PL_TRY(extension_zip(p, job)));
  } else if (from_build(id)) {
    artifacts.push_back(PL_TRY(mac_road(p, job, data)));
  } else {
    artifacts = PL_TRY(run_stack_format(p, job));
  }

  if (!artifacts.empty()) {
    const fs::path sums = PL_TRY(checksum::write_checksums(artifacts, p.out_dir));
    data.set("checksums", PL_TRY(path_value(sums)));
  }
  jobs::JobOutput out;
  out.summary = summary_of(artifacts);
  out.artifacts = std::move(artifacts);
  out.data = json::Value(std::move(data));
  return out;
}

}  // namespace pl::package::start
