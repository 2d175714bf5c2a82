/*
 * Guides a person through a Microsoft Store update instead of uploading anything. plan() and
 * execute() pick the package with the same package_of() and word the work with the same steps();
 * they differ in the hash, which the plan leaves as a remark and the run fills in. The run's
 * result is marked as done by hand and carries those steps.
 */
#include "pl/publish/kinds/microsoft.hpp"

#include <fmt/format.h>

#include "pl/jobs/ctx.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"

namespace pl::publish::microsoft {

namespace {

constexpr std::string_view kOverviewPath = "/dashboard/apps-and-games/overview";

// The kinds listed here are the ones a run accepts, and steps() treats only msi and exe apart. A
// new installer kind has to be added there too, or its text would ask for an upload.
Result<const model::Artifact*> package_of(const PublishInput& input) {
  return common::artifact(input, {"msix", "msixbundle", "msixupload", "appx", "appxbundle", "appxupload", "msi", "exe"},
                          "Windows package (MSIX, APPX, MSI or EXE)");
}

std::string overview() { return fmt::format("{}{}", hosts::kPartnerCenter, kOverviewPath); }

}  // namespace

DestinationInfo MicrosoftStore::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Microsoft Store";
  d.platforms = {model::Platform::windows};
  d.automation = Automation::guided;
  d.docs_url = std::string(hosts::kStorePublishDocs);
  d.requirements = {
      Requirement(RequirementKind::setting, "store_product_id", "Partner Center product ID",
                  "Opens the right app in Partner Center"),
      Requirement(RequirementKind::setting, "package_url", "Installer URL",
                  "Only for MSI or EXE apps: where the installer is hosted"),
  };
  // Runs after the list is filled, so each entry in it becomes optional. steps() has a text to
  // fall back on for either setting when it is missing.
  for (auto& r : d.requirements) r.optional = true;
  // What the shared modules read of this kind.
  d.reads = {"package_url", "store_product_id"};
  d.shareable = {"store_product_id", "package_url"};
  return d;
}

// The configuration is not looked at: each destination of this kind has the same requirements.
std::vector<Requirement> MicrosoftStore::requirements(const model::DestinationConfig&) const {
  return info().requirements;
}

std::unique_ptr<Destination> make() { return std::make_unique<MicrosoftStore>(); }

// Builds text only and contacts nothing. The hash is printed as given, which lets plan() pass a
// remark in its place.
std::vector<std::string> steps(const PublishInput& input, const model::Artifact& file, std::string_view sha256) {
  const auto product = common::opt(input.config, "store_product_id");
  // With the product ID set, the first step links to that product's own page; without it, to the
  // overview of all apps, where the person looks for the product by name.
  const std::string open =
      product ? fmt::format("{}/dashboard/products/{}/overview", hosts::kPartnerCenter, *product) : overview();
  // MSI and EXE files are given to the Store as a link, so their step names package_url, or
  // describes the link when that is not set. The other kinds are uploaded, so their step shows the
  // file's full path.
  const bool installer = file.kind == "msi" || file.kind == "exe";
  return {
      fmt::format("Open {} and choose {}.", open, input.product.name),
      "Start an update: \"Start update\" on the current submission (or \"Create a new submission\").",
      installer ? fmt::format("Under Packages, set the package URL to {} for {} (SHA-256 {}), with its silent install "
                              "switches.",
                              common::opt(input.config, "package_url")
                                  .value_or("the HTTPS link where the installer is hosted (for example its GitHub "
                                            "release asset)"),
                              common::file_name(file.path), sha256)
                : fmt::format("Under Packages, upload {} (SHA-256 {}) and remove the previous package if it should no "
                              "longer ship.",
                              common::p(file.path), sha256),
      fmt::format("Under Store listings, put the release notes for {} into \"What's new in this version\".",
                  input.version),
      "Click \"Submit to the Store\"; certification usually takes up to three business days.",
  };
}

Result<approvals::Plan> MicrosoftStore::plan(const PublishInput& input) const {
  const model::Artifact* file = PL_TRY(package_of(input));
  approvals::Plan plan;
  plan.title = fmt::format("Prepare {} {} for the Microsoft Store", input.product.name, input.version);
  plan.destination = input.config.label;
  // The three empty values leave this step as a description alone. The hash is not computed while
  // planning.
  plan.steps.push_back(approvals::PlanStep{
      fmt::format("Check {} ({}) and compute its SHA-256", common::file_name(file->path), common::size(file->size)),
      std::nullopt, std::nullopt, std::nullopt});
  plan.files = {common::p(file->path)};
  // Has to come before the loop, since it introduces the steps that follow it in the notes.
  plan.notes.emplace_back("Submission happens in Partner Center:");
  for (auto& s : steps(input, *file, "(computed when run)")) plan.notes.push_back(std::move(s));
  return plan;
}

// The secrets have no name here because no sign-in takes place. Success means that the package was
// found and its hash is known, not that the Store has received it.
Result<PublishResult> MicrosoftStore::execute(const PublishInput& input, secrets::Secrets&, jobs::JobCtx& job) const {
  const model::Artifact* file = PL_TRY(package_of(input));
  // A hash already recorded with the artifact is used as it is; otherwise the file is read now,
  // and a file that cannot be read ends the run with that error.
  const std::string sha = file->sha256 ? *file->sha256 : PL_TRY(package::checksum::sha256_file(file->path));
  job.info(fmt::format("{} is ready (SHA-256 {}).", common::file_name(file->path), sha));
  PublishResult result;
  result.url = overview();
  // This marks the result as waiting for a person; the steps below, now with the real hash, say
  // what is left to do.
  result.by_hand = true;
  result.manual_steps = steps(input, *file, sha);
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* MicrosoftStore::rollback_recipe() const {
  // Offers no way back, only the older code under a new version number. It is static, so the
  // returned pointer stays valid after the call.
  static const release::rollback::Recipe recipe{
      .description = "{label} cannot go back to an older version. Publish the code of {target} again as {next}."};
  return &recipe;
}

}  // namespace pl::publish::microsoft
