/*
 * Carries out a GitLab publish with glab: it looks the release up, creates it or attaches the
 * missing files, and then gives the files fixed download paths. Files already attached under the
 * same name are left alone, so a run that stopped partway can be repeated and continues with what
 * is missing. The token is added to the environment only when its host matches the host of the
 * run.
 */
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/sigv4.hpp"

namespace pl::publish::gitlab {

namespace {

// glab's text is trimmed before parsing, and a parse failure becomes an error that carries the
// parser's own words.
Result<json::Value> parsed(const common::Output& out) {
  auto value = json::parse_value(text::trim_unicode(out.out));
  if (!value) return std::unexpected(msg(fmt::format("unexpected glab output: {}", value.error().display())));
  return value;
}

// Compares names exactly, case included, and returns the first match. The pointer leads into the
// given list and is valid only as long as that list.
const Link* link_named(const std::vector<Link>& links, std::string_view name) {
  for (const Link& l : links)
    if (l.name == name) return &l;
  return nullptr;
}

// The host the stored token belongs to: "gitlab:host" when it names one,
// else the public host.
std::string stored_token_host(secrets::Secrets& secrets, const model::DestinationConfig& config) {
  // The lookup can fail, find nothing, or find text that is not a host; all three end at the
  // public host instead of stopping the publish.
  auto stored = common::login_secret_for(secrets, config, kTokenHostKey);
  if (stored && *stored)
    if (auto host = host_of(**stored)) return *host;
  return std::string(hosts::kGitLabHost);
}

}  // namespace

Result<PublishResult> GitlabReleases::execute(const PublishInput& picked, secrets::Secrets& secrets,
                                              jobs::JobCtx& job) const {
  // SHA256SUMS goes beside the files, from a private folder that goes with this scope.
  const auto sums_dir = PL_TRY(common::SecretDir::create());
  PublishInput input = picked;
  input.artifacts = PL_TRY(common::with_sums(picked.artifacts, &sums_dir));
  const auto& dir = input.product.root;
  PL_TRY(common::token_host(dir, input.config, hosts::kGitLabHost));
  const std::string project = PL_TRY(repo(input));
  const std::string tag = PL_TRY(common::positional_tag(input, "glab"));
  const auto files = PL_TRY(checked_files(input));

  // The token goes only to the host it was made for.
  common::Env env;
  const std::string token_host = stored_token_host(secrets, input.config);
  const std::string run_host = host_name(input.config).value_or(std::string(hosts::kGitLabHost));
  // A port is part of the comparison: a token stored for git.example.com is held back from
  // git.example.com:8443. Letter case makes no difference.
  if (text::eq_ignore_ascii_case(token_host, run_host)) {
    if (auto token = PL_TRY(common::login_secret_for(secrets, input.config, kTokenKey)))
      env.emplace_back("GITLAB_TOKEN", std::move(*token));
  } else {
    job.info(fmt::format("The stored GitLab token is for {}, so it is not sent to {}: glab uses its own sign in.",
                         token_host, run_host));
  }
  // run hands back the exit code for the caller to judge, which the view below needs because a
  // missing release is a normal answer. run_ok is for calls that must succeed.
  auto run = [&](const model::CommandSpec& c) { return common::exec(job, run_spec(c), dir, env, {}); };
  auto run_ok = [&](const model::CommandSpec& c) { return common::exec_ok(job, run_spec(c), dir, env, {}); };

  const auto view = PL_TRY(run(view_cmd(input, project)));
  const bool existed = view.code == 0;
  bool changed = false;
  if (existed) {
    const auto links = links_of(PL_TRY(parsed(view)));
    std::vector<std::string> missing;
    for (const auto* f : files) {
      const std::string name = common::file_name(f->path);
      if (link_named(links, name))
        job.info(fmt::format("{} has {} already; it is left as it is.", tag, name));
      else
        missing.push_back(asset_arg(*f));
    }
    if (!missing.empty()) {
      job.info(fmt::format("{} exists; attaching {} missing.", tag, text::count(missing.size(), "file")));
      PL_TRY(run_ok(upload_cmd(input, project, missing)));
      changed = true;
    }
  } else {
    // Only a failure that reads like a missing release leads to creating one. Others, such as a
    // refused sign in, stop here, so they are not mistaken for an absent release.
    const std::string said = text::to_ascii_lower(view.out + "\n" + view.err);
    if (said.find("404") == std::string::npos && said.find("not found") == std::string::npos)
      return std::unexpected(msg(fmt::format("could not read the releases of {}: {}", project,
                                             view.redactor.apply(std::string(text::trim_unicode(view.err))))));
    // The notes reach glab through a private file that goes with this scope.
    auto notes_dir = PL_TRY(common::SecretDir::create());
    auto notes = PL_TRY(notes_dir.write("notes.md", input.notes));
    PL_TRY(run_ok(create_cmd(input, project, common::p(notes))));
    changed = true;
  }

  if (!files.empty()) {
    // The links are read afresh, since the view above was taken before files were created or
    // attached.
    const auto links = links_of(PL_TRY(parsed(PL_TRY(run_ok(api_cmd(input, project, "GET", std::nullopt, {}))))));
    for (const auto* f : files) {
      const std::string name = common::file_name(f->path);
      const Link* link = link_named(links, name);
      if (!link)
        return std::unexpected(msg(fmt::format(
            "GitLab did not attach {} to {}. Check the release on GitLab and publish again.", name, tag)));
      // Holds what follows the last "/downloads/" (11 characters) in the link's address:
      // ".../releases/v1.2.0/downloads/app.zip" gives "app.zip". It stays empty when there is no
      // such address, and the path is then set below.
      std::string_view path;
      if (link->direct_asset_url)
        if (auto at = link->direct_asset_url->rfind("/downloads/"); at != std::string::npos)
          path = std::string_view(*link->direct_asset_url).substr(at + 11);
      // The address may hold the name percent-encoded, so "my%20app.zip" also counts as already
      // set for "my app.zip".
      if (path == name || path == sigv4::uri_encode(name, false)) continue;
      // Without an id the link cannot be addressed. The file is attached all the same, so the run
      // goes on with the next one.
      if (!link->id) {
        job.info(fmt::format("GitLab gave no id for {}; its fixed download path was not set.", name));
        continue;
      }
      PL_TRY(run_ok(api_cmd(input, project, "PUT", link->id, {{"name", name}, {"direct_asset_path", "/" + name}})));
      job.info(fmt::format("{} is downloaded from /{} on {}.", name, name, tag));
      changed = true;
    }
  }

  if (!existed)
    common::fetch_tags(job, dir, tag);
  else if (!changed)
    job.info(fmt::format("{} already exists with every file.", tag));

  PublishResult result;
  result.url = fmt::format("{}/{}/-/releases/{}", base_url(input.config), project, tag);
  result.remote_id = tag;
  // True only when the release was there before and this run neither attached a file nor set a
  // path.
  result.already_published = existed && !changed;
  return result;
}

}  // namespace pl::publish::gitlab
