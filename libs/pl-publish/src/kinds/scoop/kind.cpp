/*
 * Publishes Windows builds through a Scoop bucket by committing a JSON manifest that points at the
 * assets of a GitHub release. Settings and files are checked once in spec, which both the plan and
 * the real run call, so they refuse the same input. The run then reads the release, pairs each
 * file with its asset address and hash, writes the manifest text and commits it to the bucket.
 * Nothing is uploaded here, so the release must already exist.
 */
#include "pl/publish/kinds/scoop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/codec.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/repo_files.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/names.hpp"
#include "pl/publish/kinds/setting_help.hpp"

namespace pl::publish::scoop {

namespace {

constexpr std::string_view kBucketLabel = "Bucket repository (owner/scoop-bucket)";
constexpr std::string_view kRepoLabel = "Release repository (owner/name)";

std::string web_address(std::string_view repo) { return fmt::format("{}/{}", hosts::kGitHubWeb, repo); }

// "    "-indented lines of one object member each, commas between.
class Lines {
 public:
  void open(int depth, std::string_view key) { line(depth, winpkg::quoted(key) + ": {"); }
  void value(int depth, std::string_view key, std::string_view text) { line(depth, winpkg::quoted(key) + ": " + winpkg::quoted(text)); }
  void close(int depth) { line(depth, "}"); }
  std::string done() { return out_ + "\n"; }

 private:
  // A member after another one of its object puts a comma after that one.
  void line(int depth, const std::string& text) {
    // The comma is added late, once another member is known to follow. None goes before a closing
    // brace, after an opening one or on the first line. Value lines end in a quote, so only an
    // opened object ends in "{".
    if (!out_.empty() && text != "}" && !out_.ends_with("{")) out_ += ",";
    // The newline goes before a line and not after it, so that out_ ends with the last character
    // written and the test above can see it. done() adds the final one.
    if (!out_.empty()) out_ += "\n";
    out_.append(static_cast<size_t>(depth) * 4, ' ');
    out_ += text;
  }
  std::string out_;
};

}  // namespace

// These are the keys Scoop expects under "architecture". Whatever is neither Arm64 nor X86 falls
// to 64bit, including a file whose processor was guessed.
std::string_view arch_word(winpkg::WinArch arch) {
  switch (arch) {
    case winpkg::WinArch::Arm64:
      return "arm64";
    case winpkg::WinArch::X86:
      return "32bit";
    default:
      return "64bit";
  }
}

std::string bin_of(const PublishInput& input, std::string_view name) {
  if (auto bin = common::opt(input.config, "bin")) return *bin;
  return common::opt(input.config, "binary").value_or(std::string(name)) + ".exe";
}

// Checks settings before files and stops at the first problem. On success the bucket and
// repository are in owner/name form, the release is a stable one and there is at least one file to
// offer.
Result<Spec> spec(const PublishInput& input) {
  const auto& config = input.config;
  Spec s;
  s.bucket = PL_TRY(common::req(config, "bucket", kBucketLabel));
  // Besides the owner/name form, only GitHub's own characters: the bucket
  // goes into gh api paths and positional arguments.
  if (!repo_files::github_repo(s.bucket))
    return std::unexpected(
        msg(fmt::format("{} is not a bucket repository. Write it owner/name, usually owner/scoop-<name> (for example "
                        "tovik/scoop-bucket); people then run scoop bucket add <name> {}",
                        s.bucket, web_address("owner/name"))));
  s.repo = PL_TRY(common::req(config, "repo", kRepoLabel));
  PL_TRY(repo_files::check_repo(config, s.repo));
  s.name = common::opt(config, "name").value_or(store::slug(input.product.name));
  PL_TRY(repo_files::check_name(config, s.name, "bucket"));
  // Judged from the version as well as the chosen channel. A bucket holds one file per manifest
  // name, so a beta would overwrite what stable users install.
  const auto effective = channel::effective(input.channel, input.version);
  if (effective != model::Channel::stable)
    return std::unexpected(msg(fmt::format(
        "{}: a {} release would replace the stable manifest {} in the bucket. Scoop has no beta channel here: give "
        "this destination its own \"name\" (and bucket) for betas",
        config.label, model::channel_names[static_cast<size_t>(effective)], s.name)));
  // The filter applies to both kinds of file: Scoop unpacks or copies a program and does not run a
  // setup wizard.
  s.files = winpkg::pick(input, {"zip", "exe"}, winpkg::portable);
  if (s.files.empty())
    return std::unexpected(msg(fmt::format(
        "{}: no Windows ZIP or portable .exe to publish (a setup program cannot be installed by Scoop); build or "
        "collect it first",
        config.label)));
  s.path = fmt::format("bucket/{}.json", s.name);
  return s;
}

// Writes the members in a fixed order, so the same input gives the same text and a repeated run
// can be recognised as unchanged. Each open needs its close at the same depth, as Lines does not
// check the nesting.
std::string manifest(const PublishInput& input, const std::vector<Download>& downloads, std::string_view homepage,
                     std::string_view repo, std::string_view license, std::string_view bin) {
  // The outer object has no key: its opening brace stands alone on the first line.
  Lines m;
  m.value(1, "version", input.version);
  m.value(1, "description", repo_files::described(input));
  m.value(1, "homepage", homepage);
  m.value(1, "license", license);
  m.open(1, "architecture");
  for (const auto& d : downloads) {
    m.open(2, d.arch);
    m.value(3, "url", d.url);
    m.value(3, "hash", d.sha256);
    m.close(2);
  }
  m.close(1);
  m.value(1, "bin", bin);
  m.open(1, "checkver");
  // Scoop's update check looks at the releases of this repository, not at the bucket.
  m.value(2, "github", web_address(repo));
  m.close(1);
  m.open(1, "autoupdate");
  m.open(2, "architecture");
  for (const auto& d : downloads) {
    m.open(3, d.arch);
    // Scoop puts the new version in place of $version when it updates the manifest. No hash is
    // written in this part, as that of a later release cannot be known yet.
    m.value(4, "url", repo_files::versioned(d.url, input.version, "$version"));
    m.close(3);
  }
  m.close(2);
  m.close(1);
  // Closes the brace that the return line puts in front. Lines never sees that brace; the first
  // member gets no comma because out_ is still empty then.
  m.close(0);
  return "{\n" + m.done();
}

DestinationInfo Scoop::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Scoop bucket";
  d.platforms = {Platform::windows, Platform::cli};
  d.automation = Automation::full;
  d.requirements = repo_files::repo_file_needs("bucket", "Bucket repository",
                                             "owner/scoop-bucket (made for you when it does not exist)");
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("name", "Manifest name", "The name people type after scoop install. The product name in lower case when empty."),
      Requirement::setting("binary", "Command name", "The program put on the PATH, without .exe. The manifest name when empty."),
      Requirement::setting("bin", "Program file", "The exact file inside the download to put on the PATH, e.g. bin/tool.exe. Command name plus .exe " "when empty."),
      Requirement::setting("license", "License", "An SPDX name such as MIT. Unknown when empty."),
      Requirement::setting("homepage", "Homepage", "Shown by scoop info. The release repository's page when empty."),
      Requirement::setting("branch", "Bucket branch", "The branch of the bucket repository to commit to. Its default branch when empty."),
      Requirement::setting("tag_prefix", "Tag prefix", std::string(setting_help::kTagPrefixMatch)),
  };
  // Both lists hold the same nine keys in different orders. A setting newly read by this kind
  // belongs in here too, or the declared list no longer matches the code.
  d.reads = {"bin", "binary", "branch", "bucket", "homepage", "license", "name", "repo", "tag_prefix"};
  d.shareable = {"bucket", "repo", "name", "binary", "bin", "license", "homepage", "branch", "tag_prefix"};
  d.timeout_minutes = 20;
  d.sign_in = "github";
  return d;
}

std::unique_ptr<Destination> make() { return std::make_unique<Scoop>(); }

// Describes the run without doing it: it is given neither secrets nor a job. The steps stand in
// the order execute takes them, so a change there needs one here.
Result<approvals::Plan> Scoop::plan(const PublishInput& input) const {
  const Spec s = PL_TRY(spec(input));
  const std::string tag = common::tag(input);
  // Kept parallel to s.files: names[i] belongs to s.files[i], which the notes below rely on.
  std::vector<std::string> names;
  for (const auto& f : s.files) names.push_back(common::file_name(f.file->path));

  approvals::Plan plan;
  plan.title = fmt::format("Update the Scoop manifest {} to {}", s.name, input.version);
  plan.destination = input.config.label;
  repo_files::add_release_step(plan, input, s.repo, names);
  repo_files::add_step(plan, fmt::format("Read the current {} in {}", s.path, s.bucket),
                     repo_files::contents_get(input.config, s.bucket, s.path, common::opt(input.config, "branch")));
  repo_files::add_step(
      plan, fmt::format("Only if {} does not exist yet: make it as a public repository (with a README)", s.bucket),
      repo_files::repo_create_cmd(input, s.bucket, std::string(kBucketDescription)));
  // The text in brackets stands where the real command names its body file, which does not exist
  // while planning.
  repo_files::add_step(plan, fmt::format("Commit {} pointing at the release assets (with their SHA-256)", s.path),
                     repo_files::contents_put(input.config, s.bucket, s.path, "(request body file)"));
  for (const auto& f : s.files) plan.files.push_back(common::p(f.file->path));
  // A manifest can be committed back to an earlier version, which is what rollback_recipe
  // describes.
  plan.irreversible = false;

  plan.notes.push_back(fmt::format(
      "Publish the GitHub release {} first: the manifest downloads its assets. Portlark checks that the release "
      "exists before it writes anything.",
      tag));
  for (size_t i = 0; i < s.files.size(); ++i)
    if (s.files[i].guessed)
      plan.notes.push_back(
          fmt::format("{} does not say which processor it is for, so it is listed as 64bit.", names[i]));
  // A missing license is only a note and does not stop the release.
  if (!common::opt(input.config, "license"))
    plan.notes.emplace_back(
        "No license is set, so the manifest says Unknown. Set \"license\" (an SPDX name such as MIT) before sharing "
        "the bucket.");
  plan.notes.push_back(fmt::format(
      "The manifest installs {} onto the PATH and checks this release repository for new versions by itself "
      "afterwards.",
      bin_of(input, s.name)));
  plan.notes.push_back(
      fmt::format("If the bucket repository {} does not exist, it is made first as a public repository.", s.bucket));
  return plan;
}

// The bucket is written in the last step only. A bad setting, a missing token or release, or an
// asset that cannot be found returns earlier and leaves the bucket as it was.
Result<PublishResult> Scoop::execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const {
  const Spec s = PL_TRY(spec(input));
  const common::Env env = PL_TRY(repo_files::token_env(secrets, input.config));
  std::vector<std::string> names;
  for (const auto& f : s.files) names.push_back(common::file_name(f.file->path));
  // Has to come before the loop: asset_url_in looks up each address in this answer.
  const std::string release = PL_TRY(repo_files::read_release(job, input, s.repo, "Scoop manifest", names, env));
  const std::string bin = bin_of(input, s.name);

  std::vector<Download> downloads;
  for (size_t i = 0; i < s.files.size(); ++i) {
    const model::Artifact& file = *s.files[i].file;
    std::string url = PL_TRY(repo_files::asset_url_in(input, s.repo, names[i], release));
    // Scoop saves a download under the name after "#/". A bare tool-1.2.0-x64.exe thus arrives as
    // tool.exe, the name the manifest's "bin" entry asks for. A ZIP needs no such ending, as its
    // contents keep their names.
    if (file.kind == "exe") url += "#/" + bin;
    // The file is read and hashed only when the artifact carries no SHA-256 yet.
    std::string sha = file.sha256 ? *file.sha256 : PL_TRY(package::checksum::sha256_file(file.path));
    downloads.push_back(Download{std::string(arch_word(s.files[i].arch)), std::move(url), std::move(sha)});
  }
  const std::string homepage = common::opt(input.config, "homepage").value_or(web_address(s.repo));
  const std::string license = common::opt(input.config, "license").value_or("Unknown");
  const std::string text = manifest(input, downloads, homepage, s.repo, license, bin);

  auto committed =
      PL_TRY(repo_files::commit_text(job, input, s.bucket, s.path, text, fmt::format("{} {}", s.name, input.version),
                                   common::opt(input.config, "branch"), kBucketDescription, env));
  PublishResult result;
  result.url = fmt::format("{}/blob/HEAD/{}", web_address(s.bucket), s.path);
  // Without a commit to name, the manifest's path serves as the id.
  result.remote_id = committed.commit ? *committed.commit : s.path;
  // A bucket that already holds exactly this text counts as published, so running again does no
  // harm.
  result.already_published = committed.unchanged;
  return result;
}

// ---- Rollback ----

const release::rollback::Recipe* Scoop::rollback_recipe() const {
  // Static, because the caller gets a bare pointer that must outlive this call. The words in
  // braces stay as they are here; this function does not fill them in.
  static const release::rollback::Recipe recipe{
      .reads = {{"bucket", {"bucket"}, {"the bucket"}}},
      .description = "Point the manifest in {bucket} ({label}) back to {target}: its version, download URLs and hashes."};
  return &recipe;
}

}  // namespace pl::publish::scoop
