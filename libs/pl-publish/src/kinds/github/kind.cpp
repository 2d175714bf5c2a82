/*
 * Publishes a product version as a GitHub release by driving the gh command line program. The
 * command builders turn settings and input into argument lists, and both the plan and the real run
 * draw on them, so a change to a builder shows in both. Repository, tag and host are checked
 * before the release commands are built, because the builders take them as given. The draft
 * setting and the effective channel together decide the release flags, including the Latest mark.
 * The rollback recipe at the end moves that mark to another full release.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/text.hpp"
#include "pl/detect/source.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/keycheck.hpp"
#include "pl/publish/kinds/setting_help.hpp"
#include "pl/publish/logins.hpp"

namespace pl::publish::github {

namespace {

constexpr std::string_view kNotesPlaceholder = "(release notes file)";
constexpr std::string_view kTestRepoDescription = "A test release made by Portlark. Safe to delete.";

// Each effective channel other than stable counts as a pre-release, so the answer rests on the
// version as well as on the chosen channel.
bool prerelease(const PublishInput& input) {
  return channel::effective(input.channel, input.version) != model::Channel::stable;
}

std::string title(const PublishInput& input) { return input.product.name + " " + input.version; }

}  // namespace

DestinationInfo GitHubReleases::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "GitHub Releases";
  d.platforms = {Platform::mac_o_s, Platform::windows, Platform::linux, Platform::cli, Platform::android};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("gh", "GitHub CLI", tools::hint_on("gh", "brew install gh") + ", then gh auth login"),
      Requirement(RequirementKind::setting, "repo", "Repository", "owner/name, e.g. you/my-app"),
      Requirement(RequirementKind::secret, std::string(kTokenKey), "GitHub token",
                  "Owner: the repo's owner. Contents: Read and write, on the release repo and the tap. An "
                  "organization may need an admin to approve it."),
  };
  // This marks the token, as it is the last entry of the list above; a requirement added after the
  // token would take the optional flag from it.
  d.requirements.back().optional = true;
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("draft", "Leave as a draft", "true keeps the release a draft that only you can see; publish it from GitHub when ready. false " "or empty publishes it."),
      Requirement::setting("target", "Tag points at", "The branch or commit a new tag is made on. The repository's default branch when empty."),
      Requirement::setting("tag_prefix", "Tag prefix", std::string(setting_help::kTagPrefix)),
  };
  // create_repo is read here by makes_test_repo, but it is neither offered among the settings
  // above nor shareable.
  d.reads = {"create_repo", "draft", "target", "tag_prefix"};
  d.shareable = {"repo", "draft", "target", "tag_prefix"};
  d.services = {{"github", "GitHub"}};
  // The 90 here and the expires_in of the address belong together, so change both at once.
  d.lives = {{std::string(kTokenKey), "GitHub", 90,
              std::string(hosts::kGitHubWeb) + "/settings/personal-access-tokens/new?name=Portlark&contents=write&expires_in=90",
              nullptr, 1}};
  d.programs = {{"gh", std::string(kTokenKey)}};
  d.sign_ins = {{"github", "gh", "GitHub sign in", "gh auth login", std::string(kTokenKey), "", 1, &logins::github}};
  d.sign_in = "github";
  // The unary plus turns the lambda into a plain function pointer, which works only while it
  // captures nothing. The check asks the user endpoint for the login field.
  d.key_checks.push_back({{std::string(kTokenKey)}, +[](Context& ctx, const keycheck::Endpoints& endpoints, std::string_view account,
                                    std::optional<std::string_view> profile) {
                            return keycheck::token_call(ctx, profile, account, "GitHub", endpoints.github + "/user", false, {"login"});
                          }});
  d.keeps_tag = true;
  return d;
}

std::vector<Requirement> GitHubReleases::requirements(const model::DestinationConfig&) const {
  return info().requirements;
}

// Accepts each request: the repository, tag and host are checked in plan and execute, where a
// failure ends the work before a gh command runs.
Status GitHubReleases::check_request(const model::Product&, const model::DestinationConfig&, std::string_view) const {
  return {};
}

std::unique_ptr<Destination> make() { return std::make_unique<GitHubReleases>(); }

// Only the exact text "true" keeps a draft; an unset setting, "True" or "yes" publishes the
// release.
bool draft(const model::DestinationConfig& config) { return common::opt(config, "draft") == "true"; }

// The kind is compared first because the same setting name on another kind of destination must not
// count. Only the value "private" asks for a test repository.
bool makes_test_repo(const model::DestinationConfig& config) {
  return config.kind == kKind && common::opt(config, "create_repo") == "private";
}

// Resolves the host the token is meant for and refuses all but GitHub's own, so a token for
// another server is not sent to GitHub. plan and execute both call it before they build a command.
Status check_host(const std::filesystem::path& product_dir, const model::DestinationConfig& config) {
  auto host = PL_TRY(common::token_host(product_dir, config, hosts::kGitHubHost));
  if (host != hosts::kGitHubHost)
    return std::unexpected(msg(fmt::format("{}: Portlark publishes GitHub releases on {} only, so nothing is sent to {}.",
                                           config.label, hosts::kGitHubHost, host)));
  return {};
}

// Returns the repository setting unchanged once both halves pass. For "you/my-app" the slash is at
// index 3, so "you" and "my-app" are tested; with "a/b/c" the second half is "b/c", which still
// holds a slash.
Result<std::string> checked_repo(const model::DestinationConfig& config) {
  auto repo = common::opt(config, "repo");
  if (!repo)
    return std::unexpected(
        msg(fmt::format("{}: set \"{}\" ({}) in the destination settings", config.label, "Repository (owner/name)", "repo")));
  // Owner and name each as GitHub allows them: gh takes the repository
  // positionally, so one that begins with "-" would read as an option, and
  // ".." or a second "/" would reach another address.
  const auto slash = repo->find('/');
  // The test for a missing slash has to come first: npos + 1 wraps to 0, so the last substr would
  // otherwise test the whole text as the name.
  if (slash == std::string::npos || !detect::source::good_name(std::string_view(*repo).substr(0, slash)) ||
      !detect::source::good_name(std::string_view(*repo).substr(slash + 1)))
    return std::unexpected(
        msg(fmt::format("{}: the repository is written owner/name, not \"{}\".", config.label, *repo)));
  return *repo;
}

Result<std::string> checked_tag(const PublishInput& input) { return common::positional_tag(input, "gh"); }

// Base of the gh commands below. GH_HOST pins them to GitHub even when gh is signed in to another
// server by default. The token is not added here; execute passes it in the environment of the run.
model::CommandSpec gh(const model::DestinationConfig& config, std::vector<std::string> args) {
  model::CommandSpec c(common::tool(config, "gh"), std::move(args));
  c.env["GH_HOST"] = std::string(hosts::kGitHubHost);
  return c;
}

// execute reads the exit code to learn whether the release exists, and url, assets and isDraft
// from the JSON to decide what is left to do.
model::CommandSpec view_cmd(const PublishInput& input, const std::string& repo) {
  return gh(input.config,
            {"release", "view", common::tag(input), "--repo", repo, "--json", "url,assets,isDraft,isPrerelease"});
}

// latest_mark compares the version with this list, so a release beyond the 100 listed has no say
// in the Latest mark.
model::CommandSpec list_cmd(const PublishInput& input, const std::string& repo) {
  return gh(input.config,
            {"release", "list", "--repo", repo, "--json", "tagName,isDraft,isPrerelease", "--limit", "100"});
}

// Creates the release and uploads its files in one gh call. notes is the path of a file, not the
// text, which keeps long or multi-line notes off the command line. not_latest matters only for a
// stable release that is not a draft.
model::CommandSpec create_cmd(const PublishInput& input, const std::string& repo, const std::string& notes,
                              bool not_latest) {
  std::vector<std::string> args{"release", "create", common::tag(input)};
  for (const auto& a : input.artifacts) args.push_back(common::p(a.path));
  for (std::string_view w : {"--repo", repo.c_str(), "--title"}) args.emplace_back(w);
  args.push_back(title(input));
  args.emplace_back("--notes-file");
  args.push_back(notes);
  // Without a target the flag is left out, and a new tag is made on the repository's default
  // branch.
  if (auto target = common::opt(input.config, "target")) {
    args.emplace_back("--target");
    args.push_back(*target);
  }
  const bool is_draft = draft(input.config);
  if (is_draft) args.emplace_back("--draft");
  // A pre-release gets --latest=false even as a draft. A stable draft gets neither form, since
  // publish_draft_cmd settles the mark when the draft goes public. A stable release that is not a
  // draft states its choice outright, so GitHub does not pick one by itself.
  if (prerelease(input)) {
    args.emplace_back("--prerelease");
    args.emplace_back("--latest=false");
  } else if (!is_draft) {
    args.emplace_back(not_latest ? "--latest=false" : "--latest");
  }
  return gh(input.config, std::move(args));
}

// Without clobber, gh refuses a file whose name the release already has. execute therefore sets it
// only for files it found to differ, and missing files cannot overwrite something by accident.
model::CommandSpec upload_cmd(const PublishInput& input, const std::string& repo,
                              const std::vector<std::string>& paths, bool clobber) {
  std::vector<std::string> args{"release", "upload", common::tag(input)};
  args.insert(args.end(), paths.begin(), paths.end());
  args.emplace_back("--repo");
  args.push_back(repo);
  if (clobber) args.emplace_back("--clobber");
  return gh(input.config, std::move(args));
}

// Turns an existing draft public without touching its title, notes or files. A pre-release gets no
// Latest flag, as GitHub does not mark one Latest.
model::CommandSpec publish_draft_cmd(const PublishInput& input, const std::string& repo, bool not_latest) {
  std::vector<std::string> args{"release", "edit", common::tag(input), "--repo", repo, "--draft=false"};
  if (!prerelease(input)) args.emplace_back(not_latest ? "--latest=false" : "--latest");
  return gh(input.config, std::move(args));
}

// Only the exit code matters to execute; one small JSON field keeps the output short.
model::CommandSpec repo_view_cmd(const model::DestinationConfig& config, const std::string& repo) {
  return gh(config, {"repo", "view", repo, "--json", "name"});
}

// --add-readme gives the new repository a first commit, without which there is nothing for a
// release tag to point at.
model::CommandSpec repo_create_cmd(const model::DestinationConfig& config, const std::string& repo) {
  return gh(config, {"repo", "create", repo, "--private", "--add-readme", "--description",
                     std::string(kTestRepoDescription)});
}

// --yes answers gh's confirmation prompt, so the caller must have settled that the repository may
// go.
model::CommandSpec repo_delete_cmd(const model::DestinationConfig& config, const std::string& repo) {
  return gh(config, {"repo", "delete", repo, "--yes"});
}

// Describes the run without starting a gh command. What depends on the state of GitHub cannot be
// known here, so those steps are worded as conditions ("Only if ...") and execute decides between
// them later. The three checks come first, so a bad setting gives an error and no plan.
Result<approvals::Plan> GitHubReleases::plan(const PublishInput& picked) const {
  PL_TRY(check_host(picked.product.root, picked.config));
  // The plan shows the files as the run sends them: SHA256SUMS beside them.
  PublishInput input = picked;
  input.artifacts = PL_TRY(common::with_sums(picked.artifacts, nullptr));
  const std::string repo = PL_TRY(checked_repo(input.config));
  const std::string tag = PL_TRY(checked_tag(input));
  const bool is_draft = draft(input.config);
  const bool is_pre = prerelease(input);
  const bool test = makes_test_repo(input.config);
  // Draft wins over pre-release in the wording: a beta kept as a draft is called a "draft
  // release", though create_cmd still passes --prerelease.
  const std::string words = is_draft ? "draft release" : is_pre ? "pre-release" : "release (marked latest)";
  // The same condition under which latest_mark reads the release list; keep the two in step, or
  // the plan shows a listing that does not happen.
  const bool latest_check = !is_pre && !is_draft;

  approvals::Plan plan;
  // GH_TOKEN is named to the masking, so its value stays out of the displayed command.
  auto step = [&](std::string description, const model::CommandSpec& c) {
    plan.steps.push_back(
        approvals::PlanStep{std::move(description), common::masked(c, {"GH_TOKEN"}), std::nullopt, std::nullopt});
  };
  if (test)
    step(fmt::format("Create the private repository {} with a README, unless it exists", repo),
         repo_create_cmd(input.config, repo));
  step(fmt::format("Check whether {} already has {}", repo, tag), view_cmd(input, repo));
  if (latest_check)
    step(fmt::format("Read the releases of {}, so {} does not take the Latest mark from a newer version", repo,
                     input.version),
         list_cmd(input, repo));
  std::vector<std::string> shown;
  std::vector<std::string> paths;
  for (const auto& a : input.artifacts) {
    shown.push_back(fmt::format("{} ({})", common::file_name(a.path), common::size(a.size)));
    paths.push_back(common::p(a.path));
  }
  // More files than were picked means a checksum file was added: two picked and three here gives
  // true, and its note is shown further down.
  const bool sums = input.artifacts.size() > picked.artifacts.size();
  // The placeholder stands where execute puts the path of the notes file. not_latest is passed as
  // false because the releases have not been read yet; a note below tells the reader that the mark
  // may be dropped.
  step(fmt::format("Create the {} {} with the notes and {}", words, tag,
                   shown.empty() ? std::string("no files") : fmt::format("{}", fmt::join(shown, ", "))),
       create_cmd(input, repo, std::string(kNotesPlaceholder), false));
  // The command lists each file, since it is not known yet which ones differ; execute names only
  // those that do.
  if (!paths.empty())
    step(fmt::format("Only if {} already has a file of the same name with different content: replace it", tag),
         upload_cmd(input, repo, paths, true));
  if (!is_draft)
    step(fmt::format("Only if {} exists as an unpublished draft (an earlier run stopped): publish it", tag),
         publish_draft_cmd(input, repo, false));

  if (test)
    plan.notes.emplace_back("A test: only you can see the private repository. Delete test repo removes it again.");
  plan.notes.push_back(
      fmt::format("The release and the GitHub token go to {} and nowhere else.", hosts::kGitHubHost));
  if (auto note = channel::note(input.channel, input.version)) plan.notes.push_back(*note);
  if (latest_check)
    plan.notes.push_back(fmt::format(
        "{} is marked Latest unless {} already has a newer stable release; then it is published without the Latest "
        "mark.",
        input.version, repo));
  if (sums) plan.notes.emplace_back(common::kSumsNote);
  plan.notes.push_back(fmt::format(
      "If {} exists already, missing files are uploaded and a file with the same name but different content is "
      "replaced (--clobber). Files that match are left alone.",
      tag));
  plan.title = fmt::format("Publish {} on GitHub Releases", tag);
  plan.destination = input.config.label;
  // Taken from the picked files, so an added checksum file appears in the steps but not in this
  // list.
  for (const auto& a : picked.artifacts) plan.files.push_back(common::p(a.path));
  plan.irreversible = true;
  return plan;
}

// ---- Rollback ----

namespace {

// Set only when the target release is a full release.
std::optional<std::string> stable_release(const release::rollback::Texts& t) {
  // A target whose release-channel text is not the stable name yields no value, and the recipe
  // below lists that value under needs.
  if (release::rollback::text_of(t, "release-channel") != model::name(model::Channel::stable)) return std::nullopt;
  return "stable";
}

}  // namespace

bool GitHubReleases::serves_update_feed(const model::DestinationConfig&) const { return true; }

const release::rollback::Recipe* GitHubReleases::rollback_recipe() const {
  // Static, so the returned pointer stays valid for the whole run of the program and each caller
  // shares one recipe.
  static const release::rollback::Recipe recipe{
      .reads = {{"repo", {"repository", "repo"}}, {.name = "stable", .derive = stable_release}},
      .tool = "gh",
      .args = {{"release"}, {"edit"}, {"{tag}"}, {"--latest"}, {"--repo", {"repo"}}, {"{repo}", {"repo"}}},
      .description = "Mark release {tag} as the latest on {label}. Feeds served from releases/latest/download follow it.",
      .needs = {"stable"},
      .fallback = "{label}: {target} is a prerelease and GitHub marks only full releases as latest, so it stays as it is.",
      .fallback_is_note = true,
      .token_account = kTokenKey,
      .token_variable = "GH_TOKEN"};
  return &recipe;
}

}  // namespace pl::publish::github
