/*
 * Carries out the publishing run and can be repeated after a stop. It looks the release up first:
 * a missing one is created with all its files in one call, while an existing one only gets what it
 * lacks, has differing files replaced, and is made public if it was left as a draft. Checks come
 * before the token is read, and a lookup that fails for another reason than "not found" ends the
 * run.
 */
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/github.hpp"

namespace pl::publish::github {

namespace {

// gh reports a missing release by text, so both streams and both spellings are searched. This
// answer alone lets execute go on to create.
bool says_not_found(const common::Output& out) {
  const std::string all = out.out + "\n" + out.err;
  return all.find("not found") != std::string::npos || all.find("Not Found") != std::string::npos;
}

std::string files_count(size_t n) { return text::count(n, "file"); }

}  // namespace

// Compares by digest where both sides have one, else by size. With neither a digest nor a size
// from GitHub the file counts as equal and is left alone.
bool asset_differs(const model::Artifact& file, const common::ReleaseAsset& asset) {
  if (asset.digest) {
    std::optional<std::string> mine = file.sha256;
    // Hashes the file only when no sum was recorded; if that fails too, the size comparison below
    // decides.
    if (!mine)
      if (auto computed = package::checksum::sha256_file(file.path)) mine = std::move(*computed);
    if (mine) {
      std::string_view theirs = *asset.digest;
      // "sha256:" is 7 characters long, so what remains is the bare hex text, compared without
      // regard to case.
      if (theirs.starts_with("sha256:")) theirs.remove_prefix(7);
      return !(theirs.size() == mine->size() && text::eq_ignore_ascii_case(theirs, *mine));
    }
  }
  if (!asset.size) return false;
  std::error_code ec;
  const auto on_disk = std::filesystem::file_size(file.path, ec);
  // Prefers the size on disk now; the recorded one serves only when the file cannot be asked.
  const uint64_t size = ec ? file.size : static_cast<uint64_t>(on_disk);
  return *asset.size != size;
}

bool latest_mark(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                 const std::filesystem::path& product_dir, const common::Env& env) {
  if (channel::effective(input.channel, input.version) != model::Channel::stable || draft(input.config)) return false;
  auto out = common::exec(job, list_cmd(input, repo), product_dir, env, {});
  if (!out) return false;
  auto parsed = json::parse_value(text::trim_unicode(out->out));
  if (!parsed) return false;
  const std::string tag = common::tag(input);
  std::vector<std::string> tags;
  if (const auto* list = parsed->as_array())
    for (const json::Value& entry : *list) {
      const json::Value* name = entry.find("tagName");
      const json::Value* is_draft = entry.find("isDraft");
      // The release's own tag is skipped, as a draft being published may already be in the list.
      if (!name || !name->as_string() || *name->as_string() == tag) continue;
      // Drafts are not public and so do not hold back the mark; an entry without isDraft counts as
      // published.
      if (is_draft && is_draft->as_bool() == true) continue;
      tags.push_back(*name->as_string());
    }
  if (!channel::is_older_than_newest(input.version, tags)) return false;
  job.info(fmt::format("{} is older than a release already on {}, so it is not marked Latest.", input.version, repo));
  return true;
}

Result<PublishResult> GitHubReleases::execute(const PublishInput& picked, secrets::Secrets& secrets,
                                              jobs::JobCtx& job) const {
  // SHA256SUMS goes beside the files, from a private folder that goes with this scope.
  const auto sums_dir = PL_TRY(common::SecretDir::create());
  PublishInput input = picked;
  input.artifacts = PL_TRY(common::with_sums(picked.artifacts, &sums_dir));
  const auto& dir = input.product.root;
  PL_TRY(check_host(dir, input.config));
  const std::string repo = PL_TRY(checked_repo(input.config));
  const std::string tag = PL_TRY(checked_tag(input));
  common::Env env;
  // With no stored token the environment stays empty and gh uses its own sign in.
  if (auto token = PL_TRY(common::login_secret_for(secrets, input.config, kTokenKey)))
    env.emplace_back("GH_TOKEN", std::move(*token));

  if (makes_test_repo(input.config)) {
    // exec hands back a non-zero exit code as a result, where exec_ok treats it as a failure. Here
    // such a code means the repository has to be made.
    auto seen = PL_TRY(common::exec(job, repo_view_cmd(input.config, repo), dir, env, {}));
    if (seen.code == 0) {
      job.info(fmt::format("{} exists already.", repo));
    } else {
      PL_TRY(common::exec_ok(job, repo_create_cmd(input.config, repo), dir, env, {}));
      job.info(fmt::format("Made the private repository {}.", repo));
    }
  }

  auto view = PL_TRY(common::exec(job, view_cmd(input, repo), dir, env, {}));
  PublishResult result;
  result.remote_id = tag;
  if (view.code == 0) {
    auto release = json::parse_value(text::trim_unicode(view.out));
    if (!release) return std::unexpected(msg(fmt::format("unexpected gh output: {}", release.error().display())));
    if (const json::Value* url = release->find("url"); url && url->as_string()) result.url = *url->as_string();
    const auto assets = common::release_assets(*release);
    std::vector<std::string> missing;
    std::vector<std::string> replaced;
    for (const auto& file : input.artifacts) {
      const auto* asset = common::find_asset(assets, common::file_name(file.path));
      if (!asset)
        missing.push_back(common::p(file.path));
      else if (asset_differs(file, *asset))
        replaced.push_back(common::p(file.path));
    }
    const json::Value* is_draft = release->find("isDraft");
    // A draft is published only when the settings no longer ask for one; a wanted draft stays as
    // it is.
    const bool publish_draft = is_draft && is_draft->as_bool() == true && !draft(input.config);
    // Both uploads come before the draft is published, so it does not go public with files missing
    // or outdated. A failed upload returns at once and leaves it a draft.
    if (!missing.empty()) {
      job.info(fmt::format("{} exists; uploading {} missing.", tag, files_count(missing.size())));
      PL_TRY(common::exec_ok(job, upload_cmd(input, repo, missing, false), dir, env, {}));
    }
    if (!replaced.empty()) {
      job.info(fmt::format("{} already has {} with other content than yours; replacing {}.", tag,
                           files_count(replaced.size()), replaced.size() == 1 ? "it" : "them"));
      PL_TRY(common::exec_ok(job, upload_cmd(input, repo, replaced, true), dir, env, {}));
    }
    if (publish_draft) {
      job.info(fmt::format("{} was left as a draft by an earlier run; publishing it.", tag));
      const bool not_latest = latest_mark(job, input, repo, dir, env);
      PL_TRY(common::exec_ok(job, publish_draft_cmd(input, repo, not_latest), dir, env, {}));
    }
    // Reported as already published only when this run changed nothing.
    if (missing.empty() && replaced.empty() && !publish_draft) {
      job.info(fmt::format("{} already exists with every file.", tag));
      result.already_published = true;
    }
    return result;
  }
  // A network or sign in failure must not be taken for a missing release, or the run would try to
  // create one that may exist.
  if (!says_not_found(view))
    return std::unexpected(
        msg(fmt::format("could not read releases of {}: {}", repo, text::trim_unicode(view.err))));

  // The notes reach gh through a private file that goes with this scope.
  auto notes_dir = PL_TRY(common::SecretDir::create());
  auto notes = PL_TRY(notes_dir.write("notes.md", input.notes));
  const bool not_latest = latest_mark(job, input, repo, dir, env);
  auto created = PL_TRY(common::exec_ok(job, create_cmd(input, repo, common::p(notes), not_latest), dir, env, {}));
  // A draft has no tag on GitHub until it is published, so there is nothing to fetch.
  if (!draft(input.config)) common::fetch_tags(job, dir, tag);
  result.url = common::find_url(created.out, hosts::kGitHubHost);
  // Falls back to the usual release address when gh printed none.
  if (!result.url) result.url = fmt::format("https://{}/{}/releases/tag/{}", hosts::kGitHubHost, repo, tag);
  return result;
}

}  // namespace pl::publish::github
