/*
 * Turns a publish input into what a winget submission needs: a checked Spec, the text of three
 * YAML manifests, the names of the branch, folder and pull request, and the gh commands that send
 * them. spec() has to come first, because the later parts rely on its checks of the identifier,
 * the repository and the fork. Winget::plan() sets these parts out as a list of steps to read,
 * while the run calls the same functions, so that both name the same branch and folder. info() and
 * the rollback recipe describe the kind to the shared modules.
 */
#include "pl/publish/kinds/winget.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/text.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/repo_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/tools/known.hpp"
#include "pl/publish/kinds/setting_help.hpp"

namespace pl::publish::winget {

namespace {

// Takes the place of the account name in the plan when no fork is set, since plan() lists the
// lookup of that name but does not have its answer.
constexpr std::string_view kOwnerPlaceholder = "<your-login>";
// This limit and the next count decoded characters, not bytes, because first_chars() steps through
// the text with decode_at.
constexpr size_t kShortDescription = 256;
constexpr size_t kNotes = 10000;

// The ranges are plain ASCII, so the locale has no say. The dot is left out on purpose of the
// split: identifier_ok() divides at it, and branch_of() allows it separately.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Cuts the text at its dots and checks each part while counting. "Tovik.MyApp" gives two parts of
// 5 characters and passes; "Tovik" gives one part and is refused.
bool identifier_ok(std::string_view id) {
  if (id.size() > 128) return false;
  size_t parts = 0;
  // The <= lets the loop see the empty part behind a trailing dot. For "A." start becomes 2, which
  // equals the size, the part is empty and the identifier is refused. An empty identifier fails in
  // the same way.
  for (size_t start = 0; start <= id.size(); ++parts) {
    size_t dot = id.find('.', start);
    if (dot == std::string_view::npos) dot = id.size();
    const std::string_view part = id.substr(start, dot - start);
    if (part.empty() || part.size() > 32 || !std::all_of(part.begin(), part.end(), id_char)) return false;
    start = dot + 1;
  }
  return parts >= 2 && parts <= 8;
}

// The first `limit` characters (scalar values) of the text.
std::string_view first_chars(std::string_view text, size_t limit, bool& cut) {
  // decode_at moves i past a whole character, so the cut does not fall inside a multi-byte
  // sequence. The result is a view and is valid only as long as the text behind it.
  size_t i = 0;
  size_t n = 0;
  while (i < text.size() && n < limit) {
    text::decode_at(text, i);
    ++n;
  }
  // Text of exactly `limit` characters is not cut: i has then reached the end.
  cut = i < text.size();
  return text.substr(0, i);
}

// Up to 256 characters pass unchanged. A longer text is cut to 253, loses its trailing space and
// gets "...", so the result stays within 256.
std::string short_description(const PublishInput& input) {
  std::string_view text = text::trim_unicode(input.product.summary ? *input.product.summary : input.product.name);
  bool longer = false;
  first_chars(text, kShortDescription, longer);
  if (!longer) return std::string(text);
  bool cut = false;
  return std::string(text::trim_unicode_end(first_chars(text, kShortDescription - 3, cut))) + "...";
}

std::string header(const PublishInput& input, std::string_view identifier) {
  return fmt::format("PackageIdentifier: {}\nPackageVersion: {}\n", y(identifier), y(input.version));
}

}  // namespace

// The enum's value is the index, so the words must keep the order of winpkg::WinArch. A new
// enumerator needs its word here, or the index runs past the array.
std::string_view arch_word(winpkg::WinArch arch) {
  static constexpr std::string_view kWords[] = {"x64", "arm64", "x86"};
  return kWords[static_cast<size_t>(arch)];
}

// Texts from settings and the product pass through here before they enter a manifest. Unquoted, a
// version such as 1.10 would be a number to YAML, and a colon in a name could break the line's
// meaning.
std::string y(std::string_view text) { return winpkg::quoted(text); }

// The setting wins over the file. Otherwise msi, zip and msix serve as the type word themselves,
// and the file name decides for the rest. The result matters beyond the manifest line: "zip" makes
// the run name a nested program.
std::string installer_type(const PublishInput& input, const model::Artifact& file) {
  if (auto set = common::opt(input.config, "installer_type")) return *set;
  if (file.kind == "msi" || file.kind == "zip" || file.kind == "msix") return file.kind;
  // A setup program installs itself; any other .exe runs where it lies.
  return winpkg::portable(common::file_name(file.path)) ? "portable" : "nullsoft";
}

// Takes the settled values as arguments and reads just the version, the product text and the notes
// from the input. The three texts share one header and the same schema version, which have to
// agree within a submission.
Manifests manifests(const PublishInput& input, std::string_view identifier, std::string_view publisher,
                    std::string_view name, std::string_view url, std::string_view license,
                    const std::vector<Installer>& installers) {
  const std::string h = header(input, identifier);
  const std::string schema = y(kSchema);
  Manifests m;
  m.version =
      h + fmt::format("DefaultLocale: {}\nManifestType: \"version\"\nManifestVersion: {}\n", y(kLocale), schema);

  m.installer = h + "Installers:\n";
  // Each installer becomes one list item: the dash opens it, and the two-space indent keeps the
  // following lines, nested ones included, in that item.
  for (const auto& i : installers) {
    m.installer += fmt::format("- Architecture: {}\n  InstallerType: {}\n  InstallerUrl: {}\n  InstallerSha256: {}\n",
                               y(i.arch), y(i.installer_type), y(i.url), y(text::to_ascii_upper(i.sha256)));
    if (i.nested) {
      // The command alias is the nested name without its suffix: "tool.exe" gives "tool". The loop
      // takes off a repeated suffix as well.
      std::string_view alias = *i.nested;
      while (alias.ends_with(".exe")) alias.remove_suffix(4);
      m.installer += fmt::format(
          "  NestedInstallerType: \"portable\"\n  NestedInstallerFiles:\n  - RelativeFilePath: {}\n    "
          "PortableCommandAlias: {}\n",
          y(*i.nested), y(alias));
    }
  }
  m.installer += fmt::format("ManifestType: \"installer\"\nManifestVersion: {}\n", schema);

  bool cut = false;
  // Notes past 10000 characters are dropped without a mark, unlike the short description, which
  // ends in dots.
  const std::string_view notes = first_chars(text::trim_unicode(input.notes), kNotes, cut);
  m.locale = h + fmt::format(
                     "PackageLocale: {}\nPublisher: {}\nPackageName: {}\nPackageUrl: {}\nLicense: {}\n"
                     "ShortDescription: {}\n",
                     y(kLocale), y(publisher), y(name), y(url), y(license), y(short_description(input)));
  // Empty notes leave the key out instead of writing an empty value.
  if (!notes.empty()) m.locale += fmt::format("ReleaseNotes: {}\n", y(notes));
  m.locale += fmt::format("ManifestType: \"defaultLocale\"\nManifestVersion: {}\n", schema);
  return m;
}

// "Tovik.MyApp" gives manifests/t/Tovik/MyApp. The single letter is lower case, while the other
// folders keep the identifier's own case.
std::string package_dir(std::string_view identifier) {
  std::string out = "manifests/";
  // The test keeps identifier[0] from being read on an empty text; an identifier that passed
  // spec() is not empty.
  out += identifier.empty() ? '_' : text::ascii_lower(identifier[0]);
  out += '/';
  for (char c : identifier) out += c == '.' ? '/' : c;
  return out;
}

// The version's dots stay as they are: version 1.2.0 of Tovik.MyApp lies in
// manifests/t/Tovik/MyApp/1.2.0.
std::string manifest_dir(std::string_view identifier, std::string_view version) {
  return fmt::format("{}/{}", package_dir(identifier), version);
}

// The same identifier and version give the same branch each time. The run depends on this, as it
// finds its earlier pull request by the branch name.
std::string branch_of(std::string_view identifier, std::string_view version) {
  const std::string raw = fmt::format("{}-{}", identifier, version);
  std::string out(kBranchPrefix);
  for (size_t i = 0; i < raw.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(raw, i);
    // i == at + 1 means that the character took one byte. Without this test the cast to char could
    // turn a wider code point into a letter. Other characters become a dash, so version 1.0+5 ends
    // the branch in 1.0-5.
    if (i == at + 1 && (id_char(static_cast<char>(c)) || c == '.'))
      out += static_cast<char>(c);
    else
      out += '-';
  }
  return out;
}

// `known` tells whether the package already has a folder upstream. plan() passes true without
// looking, so its title is a preview; the run passes the answer of its own lookup.
std::string pr_title(std::string_view identifier, std::string_view version, bool known) {
  return fmt::format("{}: {} version {}", known ? "New version" : "New package", identifier, version);
}

std::string pr_body(const Spec& spec, std::string_view version) {
  return fmt::format(
      "{} {}, sent with Portlark. The installers are the files of the GitHub release {} (their SHA-256 is in the "
      "installer manifest).",
      spec.identifier, version, spec.repo);
}

model::CommandSpec gh(const PublishInput& input, std::vector<std::string> args) {
  return repo_files::gh_cmd(input.config, std::move(args));
}

// The run takes the "login" member of this answer as the owner of the fork.
model::CommandSpec login_cmd(const PublishInput& input) { return gh(input, {"api", "user"}); }

// --clone=false keeps gh to the fork on GitHub. The later steps write through the API and need no
// local copy.
model::CommandSpec fork_cmd(const PublishInput& input) {
  return gh(input, {"repo", "fork", std::string(kUpstream), "--clone=false"});
}

// state=all brings closed and merged pull requests too. GitHub lists just the open ones by
// default, and a merged version would then look as if it had not been sent. The branch enters the
// query unescaped, which works because branch_of() leaves plain characters only.
model::CommandSpec pulls_cmd(const PublishInput& input, std::string_view owner, std::string_view branch) {
  return gh(input, {"api", fmt::format("repos/{}/pulls?head={}:{}&state=all", kUpstream, owner, branch)});
}

// owner:branch in --head names the branch in the fork, while --repo names the repository that
// receives the pull request. With title and body given, gh has no need to ask for them.
model::CommandSpec pr_cmd(const PublishInput& input, std::string_view owner, std::string_view branch, std::string title,
                          std::string body) {
  return gh(input, {"pr", "create", "--repo", std::string(kUpstream), "--head", fmt::format("{}:{}", owner, branch),
                    "--base", std::string(kBaseBranch), "--title", std::move(title), "--body", std::move(body)});
}

// ---- The destination ----

Status check_fork(std::string_view fork) {
  // GitHub's characters only: the owner goes raw into a query and --head.
  if (repo_files::github_repo(fork)) return {};
  return std::unexpected(msg(fmt::format("{} is not a fork. Write it owner/winget-pkgs", fork)));
}

// Both plan() and run() start here, so a wrong setting ends either of them with the same message.
// The order decides which error is seen first: settings, then the channel, then the files.
Result<Spec> spec(const PublishInput& input) {
  const auto& config = input.config;
  Spec s;
  s.identifier = PL_TRY(common::req(config, "identifier", "Package identifier (Publisher.Package)"));
  if (!identifier_ok(s.identifier))
    return std::unexpected(msg(fmt::format(
        "{} is not a winget package identifier. Write it Publisher.Package (for example Tovik.MyApp): letters, "
        "digits, - and _, parts separated by dots, each part up to 32 characters",
        s.identifier)));
  s.repo = PL_TRY(common::req(config, "repo", "Release repository (owner/name)"));
  PL_TRY(repo_files::check_repo(config, s.repo));
  // Tested for presence only. Spec does not keep the value; the run reads it from the
  // configuration again.
  PL_TRY(common::req(config, "license", "License (for example MIT)"));
  s.fork = common::opt(config, "fork");
  if (s.fork) PL_TRY(check_fork(*s.fork));
  // The channel is worked out from the set channel and the version together, so the setting alone
  // does not decide whether the release counts as stable.
  const auto effective = channel::effective(input.channel, input.version);
  if (effective != model::Channel::stable)
    return std::unexpected(msg(fmt::format(
        "{}: winget has no beta channel: a {} release would be listed as the newest version for everyone. Send the "
        "stable release only",
        config.label, effective == model::Channel::alpha ? "alpha" : "beta")));
  s.files = winpkg::pick(input, {"msix", "msi", "exe", "zip"}, [](std::string_view) { return true; });
  if (s.files.empty())
    return std::unexpected(msg(fmt::format(
        "{}: no Windows installer to publish (looked for .msix, .msi, .exe, .zip); build or collect it first",
        config.label)));
  // identifier_ok() has made sure of a dot, so find() gives a real position here: Tovik.MyApp
  // yields the publisher Tovik.
  s.publisher = common::opt(config, "publisher").value_or(s.identifier.substr(0, s.identifier.find('.')));
  s.name = common::opt(config, "name").value_or(input.product.name);
  return s;
}

// `requirements` holds the three settings that spec() insists on, and `further` those with a
// fallback. A new setting belongs in one of the two and in `reads`.
DestinationInfo Winget::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "winget";
  d.platforms = {Platform::windows, Platform::cli};
  d.automation = Automation::full;
  d.requirements = {
      Requirement(RequirementKind::tool, "gh", "GitHub CLI",
                  tools::hint_on("gh", "brew install gh") +
                      ", then gh auth login. winget uses this sign in, not a saved GitHub token: it forks "
                  "microsoft/winget-pkgs under your account and opens a pull request there, which a fine-grained "
                  "token cannot do."),
      Requirement(RequirementKind::setting, "identifier", "Package identifier",
                  "Publisher.Package, for example Tovik.MyApp. Fixed for the life of the package in winget."),
      Requirement(RequirementKind::setting, "repo", "Release repository", "Where the release assets live, owner/name"),
      Requirement(RequirementKind::setting, "license", "License",
                  "The license of the program, shown by winget show. An SPDX name such as MIT, or Proprietary."),
  };
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("publisher", "Publisher", "The publisher name winget shows. The first part of the package identifier when empty."),
      Requirement::setting("name", "Package name", "The name winget shows. The product name when empty."),
      Requirement::setting("installer_type", "Installer type", "nullsoft, inno, wix, msi, msix, exe, portable or zip. Read from the file when empty (a setup " ".exe is nullsoft, another .exe portable)."),
      Requirement::setting("binary", "Command name", "ZIP files only. The program inside the ZIP, without .exe, that winget puts on the PATH. The " "product name in lower case when empty."),
      Requirement::setting("homepage", "Homepage", "Shown by winget show. The release repository's page when empty."),
      Requirement::setting("fork", "Your fork", "owner/winget-pkgs, your copy of microsoft/winget-pkgs. Made for you under the signed in account " "when empty."),
      Requirement::setting("tag_prefix", "Tag prefix", std::string(setting_help::kTagPrefixMatch)),
  };
  d.reads = {"binary", "fork", "homepage", "identifier", "installer_type", "license", "name", "publisher", "repo", "tag_prefix"};
  // Holds the same ten settings as `reads`, in another order.
  d.shareable = {"identifier", "repo", "license", "publisher", "name", "installer_type", "binary", "homepage", "fork", "tag_prefix"};
  d.timeout_minutes = 20;
  d.sign_in = "github";
  // A text here makes login_requirement_with() pass over a saved token and ask for the program's
  // own login; the text is added behind the sign-in command.
  d.sign_in_always = "(winget opens its pull request with gh's own login)";
  return d;
}

std::unique_ptr<Destination> make() { return std::make_unique<Winget>(); }

// The steps stand in the order in which run() does them. Values that only GitHub can tell, such as
// the head of the fork, appear as words in their place.
Result<approvals::Plan> Winget::plan(const PublishInput& input) const {
  const Spec s = PL_TRY(spec(input));
  const std::string branch = branch_of(s.identifier, input.version);
  const std::string owner = s.fork ? s.fork->substr(0, s.fork->find('/')) : std::string(kOwnerPlaceholder);
  const std::string fork = s.fork ? *s.fork : fmt::format("{}/winget-pkgs", kOwnerPlaceholder);
  const std::string folder = manifest_dir(s.identifier, input.version);
  const std::string tag = common::tag(input);
  std::vector<std::string> names;
  for (const auto& f : s.files) names.push_back(common::file_name(f.file->path));

  approvals::Plan plan;
  plan.title = fmt::format("Send {} {} to winget", s.identifier, input.version);
  plan.destination = input.config.label;
  repo_files::add_release_step(plan, input, s.repo, names);
  if (!s.fork)
    repo_files::add_step(plan, "Look up the GitHub account that is signed in (it owns the fork)", login_cmd(input));
  repo_files::add_step(plan,
                     fmt::format("Check that {} was not sent already (an open or merged pull request from branch {})",
                                 input.version, branch),
                     pulls_cmd(input, owner, branch));
  repo_files::add_step(plan, fmt::format("Check that {} is not in {} already", input.version, kUpstream),
                     gh(input, {"api", fmt::format("repos/{}/contents/{}", kUpstream, folder)}));
  if (!s.fork)
    repo_files::add_step(
        plan, fmt::format("Only if you have no fork yet: fork {} to {} (a copy under your account)", kUpstream, fork),
        fork_cmd(input));
  repo_files::add_step(plan, fmt::format("Bring {} up to date, then make the branch {} in it", fork, branch),
                     gh(input, {"api", "--method", "POST", fmt::format("repos/{}/git/refs", fork), "-f",
                                fmt::format("ref=refs/heads/{}", branch), "-f", "sha=(head of the fork)"}));
  // One command stands for three uploads: it shows the installer manifest, and the step's text
  // names all three. That text spells out en-US, while the run builds the name from kLocale, so
  // the two have to change together.
  repo_files::add_step(
      plan,
      fmt::format("Commit the three files {0}.yaml, {0}.installer.yaml and {0}.locale.en-US.yaml in {1} on that "
                  "branch",
                  s.identifier, folder),
      repo_files::contents_put(input.config, fork, fmt::format("{}/{}.installer.yaml", folder, s.identifier),
                             "(request body file)"));
  repo_files::add_step(
      plan, fmt::format("Open the pull request to {}", kUpstream),
      pr_cmd(input, owner, branch, pr_title(s.identifier, input.version, true), pr_body(s, input.version)));
  for (const auto& f : s.files) plan.files.push_back(common::p(f.file->path));
  // Sending opens a pull request, which can still be closed; publication waits for the merge.
  plan.irreversible = false;

  plan.notes.push_back(fmt::format(
      "Publish the GitHub release {} first: the manifests download its assets. Portlark checks that the release "
      "exists before it writes anything.",
      tag));
  plan.notes.push_back(fmt::format(
      "Manifests follow schema {}. The pull request is checked by Microsoft's automated validation, then reviewed by "
      "a moderator; it can take days and may come back with questions. The pull request page shows the status.",
      kSchema));
  plan.notes.emplace_back("Nothing is installed or changed for people until the pull request is merged.");
  // `names` was filled in the order of s.files, so index i means the same file in both, here and
  // in the next loop.
  for (size_t i = 0; i < s.files.size(); ++i)
    if (s.files[i].guessed)
      plan.notes.push_back(fmt::format("{} does not say which processor it is for, so it is listed as x64.", names[i]));
  for (size_t i = 0; i < s.files.size(); ++i)
    plan.notes.push_back(fmt::format(
        "{} is sent as installer type {}. Set \"installer_type\" if that is wrong (for example inno or wix).", names[i],
        installer_type(input, *s.files[i].file)));
  plan.notes.push_back(fmt::format(
      "Publisher is {} and the package name {}: they should match what the program shows in Windows Settings, "
      "Installed apps.",
      s.publisher, s.name));
  return plan;
}

// ---- Rollback ----

const release::rollback::Recipe* Winget::rollback_recipe() const {
  // Static, because the caller gets a pointer that has to stay valid after the return.
  static const release::rollback::Recipe recipe{
      .reads = {{"identifier", {"identifier"}, {"the package"}}},
      .description = "{label}: winget keeps every version. Ask in a pull request to microsoft/winget-pkgs to remove "
                     "{current} of {identifier} (or send {target} again as a new version). Portlark cannot do that "
                     "for you."};
  return &recipe;
}

}  // namespace pl::publish::winget
