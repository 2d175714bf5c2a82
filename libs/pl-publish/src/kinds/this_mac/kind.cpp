/*
 * Publishes a release by copying its files into a product and version folder on the local disk,
 * then writing release notes and a checksum list beside them. Planning and executing resolve the
 * same target folder and file names through shared helpers, so the steps shown match the paths
 * written. Planning only describes; executing makes the folder, copies each artifact as a site, a
 * plain folder or a single file, and writes the two text files last. No state is kept in the
 * class: everything comes from the input and its settings.
 */
#include "pl/publish/kinds/this_mac.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/host.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::this_mac {

namespace {

struct Named {
  // Borrowed from input.artifacts, so the input must outlive the list.
  const model::Artifact* file;
  std::string name;
};

Error nothing_to_copy(const PublishInput& input) {
  return msg(fmt::format("{}: nothing to copy; build or package it first", input.config.label));
}

// Each file with the name it takes in the release folder. A path without a
// last part ("/", "x/..") would name the whole path, and joined onto the
// release folder that path would replace it: such a file is refused.
Result<std::vector<Named>> named(const PublishInput& input) {
  if (input.artifacts.empty()) return std::unexpected(nothing_to_copy(input));
  std::vector<Named> out;
  for (const auto& a : input.artifacts) {
    std::string name = common::file_name(a.path);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return std::unexpected(msg(fmt::format("{}: {} has no file name, so it is not copied.", input.config.label,
                                             common::p(a.path))));
    out.push_back(Named{&a, std::move(name)});
  }
  return out;
}

std::string sys(const std::error_code& ec) { return ec.message(); }

// Removes whatever stands at the target: a link as a link, a folder with
// everything in it.
Status clear(const fs::path& target) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose destination is gone still counts as
  // present and is removed.
  const auto st = fs::symlink_status(target, ec);
  // A missing target is the normal case on a first publish, so that one error is not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(msg(fmt::format("could not replace {}: {}", common::p(target), sys(ec))));
  if (!fs::exists(st)) return {};
  fs::remove_all(target, ec);
  if (ec) return std::unexpected(msg(fmt::format("could not replace {}: {}", common::p(target), sys(ec))));
  return {};
}

// Copies into a hidden file beside the target and renames it over the name,
// so a link left at the target is replaced, never written through.
Status copy_file(const fs::path& source, const fs::path& target, const std::string& name) {
  std::error_code ec;
  // A rename cannot put a file over a folder, so a real folder is cleared first. Files and links,
  // even a link to a folder, are left for the rename to replace, which keeps the old one in place
  // until the new copy is complete.
  if (fs::is_directory(fs::symlink_status(target, ec))) PL_TRY(clear(target));
  // Being in the target's own folder keeps the rename on one file system, where it needs no second
  // copy. The random part keeps two runs from sharing a name: "app.dmg" becomes ".app.dmg.<32 hex
  // digits>.tmp".
  const fs::path part = target.parent_path() / fmt::format(".{}.{}.tmp", name, ids::uuid_v4_hex32());
  auto failed = [&](const std::error_code& why) -> Status {
    // The cleanup has its own error code because `why` refers to the caller's `ec`; reusing that
    // one would overwrite the reason before it is reported.
    std::error_code ignored;
    fs::remove(part, ignored);
    return std::unexpected(msg(fmt::format("could not copy {}: {}", common::p(source), sys(why))));
  };
  fs::copy_file(source, part, fs::copy_options::none, ec);
  if (ec) return failed(ec);
  fs::rename(part, target, ec);
  if (ec) return failed(ec);
  return {};
}

std::string notes_text(const PublishInput& input) {
  // Notes made only of white space count as empty, and then version 1.2.0 gets a "## 1.2.0"
  // heading with a stock sentence.
  std::string_view notes = text::trim_unicode(input.notes);
  if (notes.empty()) return fmt::format("## {}\n\nNo release notes were written.\n", input.version);
  return std::string(notes) + "\n";
}

}  // namespace

DestinationInfo ThisMac::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = fmt::format("{} (test)", model::this_computer_label());
  // The dereference is unchecked: it relies on platform_from_name accepting each word in
  // platform_names.
  for (auto word : model::platform_names) d.platforms.push_back(*model::platform_from_name(word));
  d.automation = Automation::full;
  d.requirements = {Requirement(RequirementKind::setting, "folder", "Folder",
                                "~/Portlark Releases when empty; each release goes in <product>/<version> inside it")};
  d.requirements.back().optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.reads = {"folder"};
  d.shareable = {"folder"};
  d.timeout_minutes = 5;
  return d;
}

std::unique_ptr<Destination> make() { return std::make_unique<ThisMac>(); }

// Turns the folder setting into a path: unset gives the default folder under home, "~" gives home,
// and "~/Out" gives "Out" under home. Other text is taken as it stands, so a relative path passes
// through here and is refused later by release_folder.
fs::path base_folder(const model::DestinationConfig& config) {
  const fs::path home = store::home_dir();
  auto folder = common::opt(config, "folder");
  if (!folder) return home / kDefaultFolder;
  if (*folder == "~") return home;
  if (folder->starts_with("~/")) {
    std::string_view rest = std::string_view(*folder).substr(2);
    // Joining an empty part would leave a trailing slash on home, so "~/" is handled apart.
    return rest.empty() ? home : home / rest;
  }
  return fs::path(*folder);
}

// Makes one safe path part out of free text such as a product name or version. Separators and
// control characters become "-", then outer white space and leading dots go: " .a/b:c " becomes
// "a-b-c". Text with nothing left, such as "..", becomes "Product", so the result is never empty
// and cannot climb out of the base folder.
std::string folder_name(std::string_view text) {
  std::string replaced;
  // The loop has no step of its own; decode_at moves i past the character it reads.
  for (size_t i = 0; i < text.size();) {
    const char32_t c = text::decode_at(text, i);
    const bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    text::append_utf8(replaced, control || c == '/' || c == ':' || c == '\\' ? U'-' : c);
  }
  std::string_view name = text::trim_unicode(replaced);
  while (name.starts_with('.')) name.remove_prefix(1);
  // Removing the dots can expose more white space, as in ". App", so the name is trimmed again.
  name = text::trim_unicode(name);
  return name.empty() ? std::string("Product") : std::string(name);
}

Result<fs::path> release_folder(const PublishInput& input) {
  const fs::path base = base_folder(input.config);
  // A relative base would depend on the process's current directory, so it is refused before
  // anything is written.
  if (!base.is_absolute())
    return std::unexpected(
        msg(fmt::format("{}: the folder must be a full path, not {}", input.config.label, common::p(base))));
  return base / folder_name(input.product.name) / folder_name(input.version);
}

model::CommandSpec ditto(const fs::path& source, const fs::path& target) {
#ifdef __APPLE__
  return model::CommandSpec("ditto", {common::p(source), common::p(target)});
#else
  // -P copies links as links instead of what they point to. With cp -R, a target folder that
  // already exists would receive the source inside it, so execute clears the target first.
  return model::CommandSpec("cp", {"-R", "-P", "--preserve=mode,timestamps", common::p(source), common::p(target)});
#endif
}

std::optional<site_files::Folder> ThisMac::site_folder(const PublishInput& input) const {
  // The first web artifact that is a folder becomes the site. A web artifact that is a single
  // file, or a second web folder, is copied like any other artifact.
  for (const auto& a : input.artifacts)
    if (a.kind == "web" && fsx::is_dir(a.path)) return site_files::Folder{a.path};
  return std::nullopt;
}

void ThisMac::pin(PublishInput& input) const {
  // Stores the resolved path back in the setting, so later calls to base_folder return it directly
  // and no longer depend on the home directory or the default.
  input.config.settings["folder"] = common::p(base_folder(input.config));
}

Result<approvals::Plan> ThisMac::plan(const PublishInput& input) const {
  // Checked before the folder is resolved, so an empty release reports that there is nothing to
  // copy even when the folder setting is also wrong.
  if (input.artifacts.empty()) return std::unexpected(nothing_to_copy(input));
  const fs::path release = PL_TRY(release_folder(input));
  const auto files = PL_TRY(named(input));
  const auto site = PL_TRY(site_files::planned(*this, input));

  approvals::Plan plan;
  plan.title = fmt::format("Copy {} {} to {} (test)", input.product.name, input.version, model::this_computer());
  plan.destination = input.config.label;
  plan.steps.push_back(approvals::PlanStep{fmt::format("Make the folder {}", common::p(release)), std::nullopt,
                                           std::nullopt, std::nullopt});
  for (const auto& f : files) {
    // The site test comes before the folder test because a site is a folder too; the other way
    // round it would be planned as a plain recursive copy instead of by its list of files.
    if (site && fsx::same_components(f.file->path, fs::path(site->folder)))
      plan.steps.push_back(approvals::PlanStep{fmt::format("Copy {}: {} ({})", f.name,
                                                           text::count(site->files.size(), "file"),
                                                           common::size(site->bytes())),
                                               std::nullopt, std::nullopt, std::nullopt});
    else if (fsx::is_dir(f.file->path))
      plan.steps.push_back(
          approvals::PlanStep::run(fmt::format("Copy {} (a folder)", f.name), ditto(f.file->path, release / f.name)));
    else
      plan.steps.push_back(approvals::PlanStep{fmt::format("Copy {} ({})", f.name, common::size(f.file->size)),
                                               std::nullopt, std::nullopt, std::nullopt});
  }
  plan.steps.push_back(approvals::PlanStep{fmt::format("Write the release notes to {}", kNotesFile), std::nullopt,
                                           std::nullopt, std::nullopt});
  plan.steps.push_back(approvals::PlanStep{fmt::format("Write {} with the SHA-256 of each file", kSumsFile),
                                           std::nullopt, std::nullopt, std::nullopt});
  for (const auto& a : input.artifacts) plan.files.push_back(common::p(a.path));
  if (site) plan.notes = site_files::notes(*site);
  plan.notes.push_back(fmt::format(
      "A test: nothing leaves {}. Files with the same names in that folder are replaced.", model::this_computer()));
  plan.irreversible = false;
  return plan;
}

Result<PublishResult> ThisMac::execute(const PublishInput& input, secrets::Secrets&, jobs::JobCtx& job) const {
  // All three checks run before the first write, so a refused folder, name or site leaves the disk
  // as it was.
  const fs::path release = PL_TRY(release_folder(input));
  const auto files = PL_TRY(named(input));
  const auto site = PL_TRY(site_files::approved(*this, input));
  std::error_code ec;
  // A folder that already exists is no error here, so the same version can be published again.
  fs::create_directories(release, ec);
  if (ec) return std::unexpected(msg(fmt::format("could not make {}: {}", common::p(release), sys(ec))));

  // SHA256SUMS says what is in the release folder: each file by the digest
  // of its approved copy, a folder's and a site's files each under its name.
  std::vector<model::Artifact> listed;
  std::vector<common::SumLine> site_lines;
  for (const auto& f : files) {
    // Cancelling takes effect between files. What was copied before that stays in the release
    // folder.
    if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
    const fs::path target = release / f.name;
    std::error_code same_ec;
    // Only the path changes in this copy of the artifact; the checksum list is built from it, with
    // the other fields as they came in.
    model::Artifact placed = *f.file;
    placed.path = target;
    if (site && fsx::same_components(f.file->path, fs::path(site->folder))) {
      // A site published from the release folder itself is already in place.
      if (!fs::equivalent(f.file->path, target, same_ec)) {
        PL_TRY(clear(target));
        PL_TRY(site_files::copy_into(*site, input.config.label, target));
      }
      // A site called "dist" holding "assets/app.js" is listed as "dist/assets/app.js". These
      // lines are added even when the copy was skipped because the site was already in place.
      for (const auto& file : site->files) site_lines.emplace_back(f.name + "/" + file.path, file.sha256);
    } else if (fsx::is_dir(f.file->path)) {
      // A folder published from the release folder itself is already in
      // place; clearing the target first would remove the source.
      if (!fs::equivalent(f.file->path, target, same_ec)) {
        PL_TRY(clear(target));
        PL_TRY(common::exec_ok(job, ditto(f.file->path, target), release, {}, {}));
      }
      listed.push_back(std::move(placed));
    } else {
      // No same-place check is needed here: a file published from the release folder is first
      // copied to the temporary name and then renamed over itself.
      PL_TRY(copy_file(f.file->path, target, f.name));
      listed.push_back(std::move(placed));
    }
    job.info(fmt::format("Copied {}", f.name));
  }
  PL_TRY(store::write_atomic(release / kNotesFile, notes_text(input)));
  // A picked SHA256SUMS went in as it is.
  const bool picked = std::any_of(files.begin(), files.end(), [](const Named& f) { return f.name == kSumsFile; });
  const auto sums = PL_TRY(common::sums_beside(listed, std::move(site_lines)));
  if (!picked) PL_TRY(store::write_atomic(release / kSumsFile, sums.value_or("")));
  job.info(fmt::format("Wrote {} and {} in {}", kNotesFile, kSumsFile, common::p(release)));

  PublishResult result;
  result.remote_id = common::p(release);
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* ThisMac::rollback_recipe() const {
  // Only a description is given, with no tool or arguments. The recipe is static because callers
  // receive a pointer to it.
  static const release::rollback::Recipe recipe{
      .description = "{label}: every version has its own folder on this Mac, so there is nothing to undo. Open the "
                     "folder of {target} to use that version, or delete the folder of {current}."};
  return &recipe;
}

}  // namespace pl::publish::this_mac
