/*
 * Describes GitLab Releases as a destination and builds the plan a person approves before a
 * publish. The plan settles host, project, tag and files with the helpers that execute also uses,
 * and takes its glab command lines from the same builders, so a change to a builder shows up in
 * both. Since the plan cannot know whether the release exists yet, it lists the create step and
 * the attach step side by side, while a run takes one of them. The rollback recipe at the end is
 * text for steps done by hand.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::gitlab {

namespace {

// Takes the place of the notes path in the shown create command. The real file is written by
// execute, and only once the release turns out to be missing.
constexpr std::string_view kNotesPlaceholder = "(release notes file)";

// Names the package registry takes as they are.
bool plain_name(std::string_view name) {
  // Bytes outside ASCII fall in none of these ranges, so an accented name counts as odd.
  // "app-1.2+3.zip" passes, "my app.zip" fails on its space. A false result only leads to a note
  // in the plan, not to a refusal.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '+' || c == '~';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The pointers lead into input.artifacts, so the input must outlive the result. The order of
// release_files is kept, and the first file that fails ends the check.
Result<std::vector<const model::Artifact*>> checked_files(const PublishInput& input) {
  auto files = release_files(input);
  for (const auto* file : files) {
    if (fsx::is_dir(file->path))
      return std::unexpected(msg(fmt::format("{}: {} is a folder, and a release holds files. Package it first (a zip "
                                             "or a dmg).",
                                             input.config.label, common::file_name(file->path))));
    // asset_arg joins path, name and type with #, so a # inside the path would move the fields.
    // The whole path is searched, because a folder name can hold one too.
    const std::string path = common::p(file->path);
    if (path.find('#') != std::string::npos)
      return std::unexpected(msg(fmt::format("{}: glab cannot take a file whose path has a # in it ({}). Move or "
                                             "rename it.",
                                             input.config.label, path)));
  }
  return files;
}

DestinationInfo GitlabReleases::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "GitLab Releases";
  d.platforms = {Platform::mac_o_s, Platform::windows, Platform::linux, Platform::cli, Platform::android};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("glab", "GitLab CLI", tools::install_hint("glab")),
      Requirement(RequirementKind::setting, "repo", "Project", "group/name, e.g. group/my-app"),
      Requirement(RequirementKind::secret, std::string(kTokenKey), "GitLab token",
                  "A personal access token with the api scope. The link fills in the name and scope."),
  };
  // This reaches the token by its place as the last requirement; an entry added after it would
  // become the optional one instead. The token can be left out because glab may have a sign in of
  // its own.
  d.requirements.back().optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("host", "GitLab address", "Only for a self managed GitLab: its host name, e.g. gitlab.example.com. gitlab.com when empty."),
      Requirement::setting("target", "Tag points at", "The branch or commit a new tag is made on. The default branch when empty."),
      Requirement::setting("tag_prefix", "Tag prefix", std::string(setting_help::kTagPrefix)),
  };
  d.reads = {"host", "target", "tag_prefix"};
  // The host a stored token is for, read by its key check and by the run.
  d.stored_keys = {{std::string(kTokenHostKey), "Your GitLab host (for a token of your own GitLab)"}};
  d.shareable = {"repo", "host", "target", "tag_prefix"};
  d.services = {{"gitlab", "GitLab"}};
  d.lives = {{std::string(kTokenKey), "GitLab", std::nullopt,
              "https://" + std::string(hosts::kGitLabHost) + "/-/user_settings/personal_access_tokens?name=Portlark&scopes=api",
              nullptr, 2}};
  d.programs = {{"glab", std::string(kTokenKey)}};
  d.sign_ins = {{"gitlab", "glab", "GitLab sign in", "glab auth login", std::string(kTokenKey), "", 2, &logins::gitlab}};
  d.sign_in = "gitlab";
  // The plus turns the lambda, which captures nothing, into a plain function pointer. The two key
  // names before it are the token and the host that token is for.
  d.key_checks.push_back({{std::string(kTokenKey), std::string(kTokenHostKey)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view /*account*/,
                                    std::optional<std::string_view> profile) {
                            return keycheck::gitlab_check(ctx, endpoints, profile);
                          }});
  d.keeps_tag = true;
  return d;
}

std::unique_ptr<Destination> make() { return std::make_unique<GitlabReleases>(); }

Result<approvals::Plan> GitlabReleases::plan(const PublishInput& picked) const {
  // A failed host check ends the plan here. Execute makes the same check before it looks up the
  // token.
  PL_TRY(common::token_host(picked.product.root, picked.config, hosts::kGitLabHost));
  // The plan shows the files as the run sends them: SHA256SUMS beside them.
  PublishInput input = picked;
  // No folder is handed over here, while execute passes a private one for the checksum file. The
  // picked list stays untouched so the two can be compared further down.
  input.artifacts = PL_TRY(common::with_sums(picked.artifacts, nullptr));
  const std::string project = PL_TRY(repo(input));
  const std::string tag = PL_TRY(common::positional_tag(input, "glab"));
  const auto files = PL_TRY(checked_files(input));

  approvals::Plan plan;
  // These are the bare commands: execute also sends each through run_spec, which adds the settings
  // that keep glab from prompting.
  auto step = [&](std::string description, const model::CommandSpec& c) {
    plan.steps.push_back(approvals::PlanStep{std::move(description), common::masked(c, {"GITLAB_TOKEN"}),
                                             std::nullopt, std::nullopt});
  };
  // One pass fills three lists: names with sizes for the reader, arguments for glab, and names
  // that deserve a warning.
  std::vector<std::string> shown;
  std::vector<std::string> assets;
  std::vector<std::string> odd;
  for (const auto* f : files) {
    const std::string name = common::file_name(f->path);
    shown.push_back(fmt::format("{} ({})", name, common::size(f->size)));
    assets.push_back(asset_arg(*f));
    if (!plain_name(name)) odd.push_back(name);
  }
  step(fmt::format("Check whether {} already has the release {}", project, tag), view_cmd(input, project));
  step(fmt::format("Create the release {} with the notes and {}", tag,
                   shown.empty() ? std::string("no files") : fmt::format("{}", fmt::join(shown, ", "))),
       create_cmd(input, project, kNotesPlaceholder));
  // With no files the plan ends after the check and the create step, just as the run then skips
  // the link work.
  if (!files.empty()) {
    step(fmt::format("Only if {} exists already: attach the files it is missing", tag),
         upload_cmd(input, project, assets));
    // Only the reading call can be shown. The PUT calls that set the paths need link ids, which
    // are known once the run has read the links.
    step(fmt::format("Give each file a fixed download path on {} (/{}), so the update feed can point at it", tag,
                     files.size() == 1 ? common::file_name(files[0]->path) : std::string("<file name>")),
         api_cmd(input, project, "GET", std::nullopt, {}));
  }

  plan.notes.push_back(
      common::goes_to("The GitLab token", host_name(input.config).value_or(std::string(hosts::kGitLabHost))));
  if (channel::effective(input.channel, input.version) != model::Channel::stable)
    plan.notes.push_back(fmt::format("GitLab has no pre-release mark: {} is shown as a normal release, and the "
                                     "\"latest\" address of {} points at it until a newer release exists.",
                                     tag, project));
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  plan.notes.push_back(fmt::format("If {} exists already, missing files are attached and a file with the same name "
                                   "is left as it is. To replace one, delete it from the release on GitLab first.",
                                   tag));
  // A longer list means a checksum file was added to what the person picked.
  if (input.artifacts.size() > picked.artifacts.size()) plan.notes.emplace_back(common::kSumsNote);
  if (!odd.empty())
    plan.notes.push_back(fmt::format("GitLab's package registry may refuse these names (spaces and some symbols): "
                                     "{}. Rename them if the upload fails.",
                                     fmt::join(odd, ", ")));
  auto downloads = download_base(input.config, input.product.effective_tag_prefix(), input.version);
  if (!downloads) downloads = fmt::format("{}/{}/-/releases/{}", base_url(input.config), project, tag);
  plan.notes.push_back(fmt::format("People download from {}/<file>.", *downloads));

  plan.title = fmt::format("Publish {} on GitLab Releases", tag);
  plan.destination = input.config.label;
  // Lists the picked files alone; an added SHA256SUMS appears in the steps and in the note above.
  for (const auto& a : picked.artifacts) plan.files.push_back(common::p(a.path));
  plan.irreversible = true;
  return plan;
}

// ---- Rollback ----

namespace {

std::string at_host(std::string_view value) {
  auto host = host_of(value);
  return host ? fmt::format(" at {}", *host) : fmt::format(" at {}", text::trim_unicode(value));
}

}  // namespace

// The recipe is built on the first call and lives until the program ends, so the caller may keep
// the pointer but must not delete it.
const release::rollback::Recipe* GitlabReleases::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      // A GitLab of its own is named, so the step is not read as the public one's.
      .reads = {{"project", {"repo", "repository"}, {"the project"}},
                {.name = "at-host", .keys = {"host"}, .otherwise = {""}, .shape = &at_host}},
      .description = "{label}: GitLab treats the newest release by date as the latest one. Delete the release "
                     "{current} on {project}{at-host} (Deploy, Releases) so the latest address points at {target} "
                     "again. Its tag stays."};
  return &recipe;
}

}  // namespace pl::publish::gitlab
