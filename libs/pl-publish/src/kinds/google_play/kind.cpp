/*
 * Publishes an Android bundle or APK to Google Play through fastlane's supply, or lists the Play
 * Console steps when fastlane is not found. The plan and the run make that choice with the same
 * test and build the upload with the same supply_cmd; the plan puts descriptions where the run has
 * private file paths. Track, status, rollout share and notes are each worked out in one helper, so
 * the wording of the plan follows what is sent. After a failed upload, the run searches fastlane's
 * output for known refusals and answers with advice.
 */
#include "pl/publish/kinds/google_play.hpp"

#include <fmt/format.h>

#include <charconv>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/net/http.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/common_values.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"

namespace pl::publish::google_play {

namespace {

// The name the key is stored under. The requirement, the key check and the run all look it up by
// this one constant.
constexpr std::string_view kKey = "play:service_account_json";

Error message(std::string text) { return Error(error::Message{std::move(text)}); }

// plan, supply_cmd and execute all pick their file through this call, so the file that is named is
// also the file that is uploaded.
Result<const model::Artifact*> bundle_of(const PublishInput& input) {
  return common::artifact(input, {"aab", "apk"}, "Android App Bundle (.aab) or APK");
}

// The setting wins over the product's bundle id. A setting that fails the check is an error and
// does not fall back to the bundle id; a blank bundle id counts as none.
Result<std::string> package_name(const PublishInput& input) {
  if (auto name = common::opt(input.config, "package_name")) {
    // fastlane puts it into the API's addresses as one part.
    PL_TRY(common::segment(input.config.label, "package_name", *name));
    return *name;
  }
  if (input.product.bundle_id && !text::trim_unicode(*input.product.bundle_id).empty())
    return std::string(text::trim_unicode(*input.product.bundle_id));
  return std::unexpected(
      message(fmt::format("{}: set \"package_name\" (e.g. {})", input.config.label, hosts::kExamplePackage)));
}

// The value is not compared with the known statuses here. One that is not known goes to fastlane
// as written, and the plan names it in a note.
std::string status_of(const PublishInput& input) { return common::opt(input.config, "release_status").value_or("completed"); }

// For com.example.app the address ends in "details?id=com.example.app". Escaping keeps other
// characters from being read as part of the query.
std::string listing(std::string_view package) {
  return fmt::format("{}/store/apps/details?id={}", hosts::kPlaySite, http::query_escape(package));
}

}  // namespace

DestinationInfo GooglePlay::info() const {
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Google Play";
  d.platforms = {model::Platform::android};
  d.automation = Automation::full;
  d.docs_url = std::string(hosts::kSupplyDocs);
  d.requirements = {
      Requirement::tool("fastlane", "fastlane",
                        tools::hint_on("fastlane", "brew install fastlane") +
                            " (without it Portlark lists the Play Console steps)"),
      Requirement(RequirementKind::secret, std::string(kKey), "Service account JSON",
                  "Google Cloud: Service accounts, Keys, Add key, JSON. Only for fastlane uploads."),
      Requirement(RequirementKind::setting, "package_name", "Package name",
                  fmt::format("e.g. {}; the product bundle id when empty", hosts::kExamplePackage)),
  };
  // These two lines go by position: 0 is fastlane and 2 is the package name. Reordering the list
  // above means changing the numbers as well.
  d.requirements[0].optional = true;
  d.requirements[2].optional = true;
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("track", "Track", "production, beta, alpha or internal (or the name of a closed track). production for Stable, beta " "for Beta, internal for Alpha when empty."),
      Requirement::setting("release_status", "Release status", "completed (live), draft (you release it in Play Console), inProgress (staged rollout, needs a " "rollout fraction) or halted. completed when empty."),
      Requirement::setting("rollout", "Rollout fraction", "For inProgress: the share of users, from 0 to 1 (0.1 is 10 percent)."),
      Requirement::setting("build_number", "Version code", "Tells two uploads apart in Portlark's history. The file's checksum when empty."),
  };
  d.reads = {"package_name", "release_status", "rollout", "track", "build_number", "version_code"};
  d.shareable = {"package_name", "track", "release_status", "rollout", "build_number", "version_code"};
  d.services = {{"play", "Google Play"}};
  d.lives = {{std::string(kKey), "Google Play", std::nullopt,
              "https://console.cloud.google.com/iam-admin/serviceaccounts", nullptr, 14}};
  // The plus makes a plain function pointer of the lambda, which works because it captures
  // nothing.
  d.key_checks.push_back({{std::string(kKey)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::play_check(ctx, endpoints, profile);
                          }});
  d.check_prefixes = {"android."};
  // Goes with Google Play's refusal of a version code it has already received, which the plan also
  // tells the person.
  d.sends_once = true;
  return d;
}

// Chooses between upload and manual steps for the plan, the run and the requirements. It reads
// only the config of the input, which is why requirements can call it with an otherwise empty one.
bool has_fastlane(const PublishInput& input) {
  return tools::find(common::tool(input.config, "fastlane")).has_value();
}

std::vector<Requirement> GooglePlay::requirements(const model::DestinationConfig& config) const {
  auto out = info().requirements;
  PublishInput probe;
  probe.config = config;
  // The manual path never reads the service account key, so without fastlane the key must not be
  // demanded.
  if (!has_fastlane(probe))
    for (auto& r : out)
      if (r.kind == RequirementKind::secret) r.optional = true;
  return out;
}

std::unique_ptr<Destination> make() { return std::make_unique<GooglePlay>(); }

// A track from the settings is used as written, which allows the name of a closed track. Otherwise
// the channel decides, and channels other than stable and beta go to internal, the track with the
// smallest audience.
std::string track(const PublishInput& input) {
  if (auto t = common::opt(input.config, "track")) return *t;
  switch (input.channel) {
    case model::Channel::stable:
      return "production";
    case model::Channel::beta:
      return "beta";
    default:
      return "internal";
  }
}

// Blank notes give no value, which later means no changelog file at all. The limit counts
// characters and not bytes, so text outside ASCII is not cut short early.
std::optional<std::string> release_notes(std::string_view notes) {
  const auto trimmed = text::trim_unicode(notes);
  if (trimmed.empty()) return std::nullopt;
  return std::string(text::first_chars(trimmed, kNotesLimit));
}

// No value means the status is not inProgress, even if a share is set; that share is then ignored.
// An error means a staged rollout whose share is missing or unusable.
Result<std::optional<std::string>> rollout(const PublishInput& input) {
  if (status_of(input) != "inProgress") return std::optional<std::string>();
  const auto& label = input.config.label;
  auto share = common::opt(input.config, "rollout");
  if (!share)
    return std::unexpected(message(fmt::format(
        "{}: a staged rollout (release_status inProgress) needs \"rollout\", the share of users to start with (0.1 is "
        "10 percent)",
        label)));
  double value = 0;
  const char* end = share->data() + share->size();
  // from_chars ignores the system's language settings, so the decimal sign is a point. "0,1" stops
  // at the comma, leaves at short of end and is refused.
  auto [at, ec] = std::from_chars(share->data(), end, value, std::chars_format::general);
  // Written as a negated range so that "nan", which from_chars accepts, is refused too. 0 is out
  // and 1 is in.
  if (ec != std::errc() || at != end || !(value > 0.0 && value <= 1.0))
    return std::unexpected(message(fmt::format(
        "{}: \"rollout\" is the share of users to start with, between 0 and 1 (0.1 is 10 percent)", label)));
  // The text goes on as the person typed it, not as a reprinted number.
  return share;
}

// key_path and metadata_path are only placed in the command and not opened, which lets the plan
// pass descriptions in their place. An unusable rollout or package name fails here, so the plan
// reports it before anything is uploaded.
Result<model::CommandSpec> supply_cmd(const PublishInput& input, std::string_view key_path,
                                      const std::optional<std::string>& metadata_path) {
  const model::Artifact* file = PL_TRY(bundle_of(input));
  std::vector<std::string> args = {"supply", file->kind == "aab" ? "--aab" : "--apk", common::p(file->path),
                                   "--track", track(input), "--package_name", PL_TRY(package_name(input)),
                                   "--release_status", status_of(input)};
  if (auto share = PL_TRY(rollout(input))) args.insert(args.end(), {"--rollout", *share});
  // Store texts, images and screenshots are skipped so that an upload does not touch the app's
  // listing. Changelogs have a switch of their own, set below only when there are no notes.
  args.insert(args.end(), {"--skip_upload_metadata", "true"});
  if (metadata_path)
    args.insert(args.end(), {"--metadata_path", *metadata_path});
  else
    args.insert(args.end(), {"--skip_upload_changelogs", "true"});
  args.insert(args.end(), {"--skip_upload_images", "true", "--skip_upload_screenshots", "true"});
  model::CommandSpec c(common::tool(input.config, "fastlane"), std::move(args));
  // The path of the key file goes in through the environment and so does not appear among the
  // arguments.
  c.env = {{"SUPPLY_JSON_KEY", std::string(key_path)}, {"FASTLANE_SKIP_UPDATE_CHECK", "1"}, {"FASTLANE_HIDE_TIMESTAMP", "1"}};
  return c;
}

// The checksum is plain text from the caller: the plan passes a remark that it is computed later,
// the run passes the real value.
std::vector<std::string> manual_steps(const PublishInput& input, const std::filesystem::path& file,
                                      std::string_view sha256) {
  const std::string t = track(input);
  // Internal and production have their own pages in Play Console. Other tracks, beta among them,
  // are described by name under Testing.
  const std::string place = t == "internal"     ? std::string("Test and release, Testing, Internal testing")
                            : t == "production" ? std::string("Test and release, Production")
                                                : fmt::format("Test and release, Testing, the \"{}\" track", t);
  const auto notes = release_notes(input.notes);
  return {
      fmt::format("Open {} and choose {}.", hosts::kPlayConsole, input.product.name),
      fmt::format("Go to {} and click \"Create new release\".", place),
      fmt::format("Upload {} (SHA-256 {}).", common::p(file), sha256),
      notes ? fmt::format("Set the release name to {} and paste these release notes (Play shows up to {} characters): {}",
                          input.version, kNotesLimit, *notes)
            : fmt::format("Set the release name to {} and write the release notes.", input.version),
      "Click \"Next\", fix anything the review page flags, then \"Save and publish\" (or \"Start rollout\").",
  };
}

Result<approvals::Plan> GooglePlay::plan(const PublishInput& input) const {
  const model::Artifact* file = PL_TRY(bundle_of(input));
  const std::string name = common::file_name(file->path);
  approvals::Plan plan;
  plan.destination = input.config.label;
  plan.files = {common::p(file->path)};
  // Without fastlane the run sends nothing, so this plan is marked as reversible and holds one
  // step, the checksum. The manual steps become notes.
  if (!has_fastlane(input)) {
    plan.title = fmt::format("Release {} {} on Google Play (by hand)", input.product.name, input.version);
    plan.steps.push_back(approvals::PlanStep{fmt::format("Check {} and compute its SHA-256", name), std::nullopt,
                                             std::nullopt, std::nullopt});
    plan.irreversible = false;
    plan.notes.emplace_back("fastlane is not installed, so the upload is manual:");
    for (auto& s : manual_steps(input, file->path, "(computed when run)")) plan.notes.push_back(std::move(s));
    return plan;
  }
  const std::string t = track(input);
  const auto notes = release_notes(input.notes);
  // Built even though the paths are descriptions, because this also brings up errors in the
  // settings while the plan is made.
  auto cmd = PL_TRY(supply_cmd(input, "(private temporary service account file)",
                               notes ? std::optional<std::string>("(private temporary folder with the release notes)")
                                     : std::nullopt));
  plan.title = fmt::format("Upload {} {} to Google Play ({})", input.product.name, input.version, t);
  plan.steps.push_back(approvals::PlanStep{
      fmt::format("Upload {} ({}) to the {} track", name, common::size(file->size), t), std::move(cmd), std::nullopt,
      std::nullopt});
  plan.irreversible = true;
  const std::string status = status_of(input);
  const auto share = PL_TRY(rollout(input));
  // share has a value only for inProgress, so that branch needs no test of the status. The last
  // branch is left for statuses not known here.
  if (status == "draft")
    plan.notes.emplace_back(
        "Release status draft: the release is saved in Play Console but not published. Open it there and click "
        "\"Start rollout\"; this is also how the very first release of a new app has to go.");
  else if (status == "halted")
    plan.notes.emplace_back("Release status halted: the rollout is paused.");
  else if (status == "completed")
    plan.notes.push_back(fmt::format(
        "Release status completed: the release goes to everyone on the {} track as soon as Google Play accepts it.", t));
  else if (share)
    plan.notes.push_back(fmt::format(
        "Release status inProgress: a staged rollout to {} of your users (1 is everyone). Raise it later in Play "
        "Console.",
        *share));
  else
    plan.notes.push_back(fmt::format("Release status {}.", status));
  plan.notes.emplace_back(
      "Portlark cannot tell whether this app already has a release. If it does not, Google Play refuses a release that "
      "is not a draft: set \"release_status\" to draft for the first one, or make the first release by hand in Play "
      "Console.");
  // Counts the trimmed notes, as release_notes does, so the plan speaks of a cut exactly when one
  // was made. Notes of exactly kNotesLimit characters are sent whole.
  if (!notes) {
    plan.notes.emplace_back("No release notes were given, so Play gets no changelog for this release.");
  } else if (text::char_count(text::trim_unicode(input.notes)) <= kNotesLimit) {
    plan.notes.emplace_back("Your release notes are sent as the changelog of this release (en-US).");
  } else {
    std::string_view first = *notes;
    // Only the first line is quoted. Without a line break find returns npos and substr keeps the
    // whole text; the next line drops the carriage return of Windows line ends.
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    plan.notes.push_back(fmt::format(
        "Your release notes are sent as the changelog, cut to Play's limit of {} characters (en-US): {}...", kNotesLimit,
        first));
  }
  plan.notes.emplace_back("Google Play never accepts the same version code twice.");
  return plan;
}

Result<PublishResult> GooglePlay::execute(const PublishInput& input, secrets::Secrets& secrets,
                                          jobs::JobCtx& job) const {
  const model::Artifact* file = PL_TRY(bundle_of(input));
  // Settled before the fastlane test because the store address in the result needs it, so the
  // manual path also fails without a package name.
  const std::string package = PL_TRY(package_name(input));
  PublishResult result;
  result.url = listing(package);
  if (!has_fastlane(input)) {
    // A checksum the artifact already carries is used as it is; the file is read only when there
    // is none.
    const std::string sha = file->sha256 ? *file->sha256 : PL_TRY(package::checksum::sha256_file(file->path));
    job.info(fmt::format("{} is ready (SHA-256 {}). fastlane is not installed; the steps follow.",
                         common::file_name(file->path), sha));
    result.by_hand = true;
    result.manual_steps = manual_steps(input, file->path, sha);
    return result;
  }
  const std::string key = PL_TRY(common::secret_for(secrets, input.config, kKey));
  // dir has to stay in scope until fastlane has ended, since both the key file and the notes lie
  // in it.
  auto dir = PL_TRY(common::SecretDir::create());
  const auto key_file = PL_TRY(dir.write("play-service-account.json", key));
  // The key is hidden as a whole and its private key also line by line, because output may show a
  // single line or real line breaks where the JSON has escapes. If the JSON cannot be parsed, the
  // whole text is still masked.
  std::vector<std::string> masked = {key};
  if (auto parsed = json::parse_value(key))
    if (const json::Value* pem = parsed->find("private_key"); pem && pem->as_string())
      for (std::string_view rest = *pem->as_string(); !rest.empty();) {
        // "A\nB\n" adds "A" and then "B". After the last break the rest is empty, which ends the
        // loop.
        const size_t nl = rest.find('\n');
        masked.emplace_back(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
  std::optional<std::string> metadata;
  if (auto notes = release_notes(input.notes)) {
    // supply looks for changelogs by language below the metadata folder and takes default.txt when
    // none is named after the version code. The path handed over is therefore the android folder,
    // not the language folder.
    PL_TRY(dir.write("android/en-US/changelogs/default.txt", *notes));
    metadata = common::p(dir.path() / "android");
  }
  const auto cmd = PL_TRY(supply_cmd(input, common::p(key_file), metadata));
  // exec returns the output of a failed run as well, which the checks below need.
  auto out = PL_TRY(common::exec(job, cmd, input.product.root, {}, masked));
  if (out.code == 0) {
    // Names the app and the track, as in "com.example.app@beta".
    result.remote_id = package + "@" + track(input);
    return result;
  }
  // The output is lowered once, so the phrases below must be written in lower case to match. Both
  // streams are searched, and the first group that matches decides the message.
  const std::string said = text::to_ascii_lower(out.out + "\n" + out.err);
  auto has = [&](std::initializer_list<std::string_view> phrases) {
    for (auto p : phrases)
      if (said.find(p) != std::string::npos) return true;
    return false;
  };
  if (has({"has already been used"}))
    return std::unexpected(message(
        "Not uploaded: Google Play already has this version code. Every upload needs a higher versionCode: raise it in "
        "your app (build.gradle, defaultConfig, versionCode), build the bundle again and publish again."));
  if (has({"draft app", "only releases with status draft"}))
    return std::unexpected(message(fmt::format(
        "Google Play only takes the first release of {} as a draft. Set \"release_status\" to draft and publish "
        "again, then open the release in Play Console and click \"Start rollout\". Or make the first release by hand "
        "in Play Console.",
        package)));
  if (has({"package not found", "applicationnotfound", "no application was found"}))
    return std::unexpected(message(fmt::format(
        "Google Play does not know the app {}. Create the app in Play Console and make its first release there by "
        "hand; the API only updates an app that exists. Check the package name too.",
        package)));
  if (has({"the caller does not have permission", "insufficient permissions"}))
    return std::unexpected(message(
        "Google Play refused the service account. In Play Console, Users and permissions, invite its email address "
        "and give it permission to release this app; a new invitation can take a few hours to work."));
  // Reached when no known refusal was found: the general report on the command is used, and the
  // line after it covers the case where that gives nothing.
  if (auto failed = common::exec_fail(cmd, out)) return std::unexpected(std::move(*failed));
  return std::unexpected(message("fastlane failed"));
}

// ---- Rollback ----

const release::rollback::Recipe* GooglePlay::rollback_recipe() const {
  // Built once and kept until the program ends, so the returned pointer stays valid and is not the
  // caller's to delete.
  static const release::rollback::Recipe recipe{
      .description = "{label}: if {current} is still in a staged rollout, halt it in Play Console (Release, "
                     "Production, Halt rollout). Otherwise publish the code of {target} as {next}."};
  return &recipe;
}

}  // namespace pl::publish::google_play
