/*
 * Builds the gh commands, request bodies and download addresses needed to put one text file into a
 * GitHub repository and tie it to a release. Small checks and builders feed two functions that run
 * gh: read_release fetches the release's asset list, which asset_url_in turns into one address,
 * and commit_text reads the file, creates the repository if it is missing, then writes. Both take
 * the environment made by token_env, so a stored token reaches gh as a variable and not as an
 * argument. Failures come back as unexpected values whose message is written for the person
 * publishing.
 */
#include "pl/publish/kinds/repo_files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "pl/base/encoding.hpp"
#include "pl/base/replace.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/sigv4.hpp"
#include "pl/tools/known.hpp"

namespace pl::publish::repo_files {

namespace {

// Plain ranges give the same answer in every locale, which std::isalnum does not, and the bytes of
// a non-ASCII UTF-8 letter are refused.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Empty text passes, as all_of is true for no elements, so callers test for emptiness themselves.
bool only(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Callers search this for error phrases, whichever stream gh used. The newline keeps a phrase from
// matching across the seam between the two.
std::string joined_output(const common::Output& out) { return out.out + "\n" + out.err; }

}  // namespace

model::CommandSpec gh_cmd(const model::DestinationConfig& config, std::vector<std::string> args) {
  return model::CommandSpec(common::tool(config, "gh"), std::move(args));
}

// Splits at the first slash; a second one lands in the name, where only() refuses it: "a/b/c"
// gives owner "a" and name "b/c", so false. An owner beginning with - is refused because the repo
// is also passed to gh as an argument of its own, where it would read as an option.
bool github_repo(std::string_view repo) {
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = repo.substr(0, slash);
  const std::string_view name = repo.substr(slash + 1);
  return !owner.empty() && owner[0] != '-' && only(owner, "-") && !name.empty() && name != "." && name != ".." &&
         only(name, ".-_");
}

bool file_stem(std::string_view name) {
  return !name.empty() && name[0] != '.' && name[0] != '-' && only(name, ".-_+@");
}

Status check_repo(const model::DestinationConfig& config, std::string_view repo) {
  if (github_repo(repo)) return {};
  return std::unexpected(msg(fmt::format("{}: the repository is written owner/name, not \"{}\".", config.label, repo)));
}

Status check_name(const model::DestinationConfig& config, std::string_view name, std::string_view where) {
  // The name becomes a path in the person's repository: never another file.
  if (file_stem(name)) return {};
  return std::unexpected(msg(fmt::format(
      "{}: the name \"{}\" cannot name a file in the {}. Use letters, digits, ., -, _, + and @, not beginning with . "
      "or -.",
      config.label, name, where)));
}

// Without a ref GitHub answers for the default branch. The repo and path go into the address as
// they stand, so they must already have the form that check_repo and check_name ask for.
model::CommandSpec contents_get(const model::DestinationConfig& config, const std::string& repo,
                                const std::string& path, const std::optional<std::string>& ref) {
  std::string target = fmt::format("repos/{}/contents/{}", repo, path);
  // Encoded, so a branch can never add a parameter or end the path early.
  if (ref) target += "?ref=" + sigv4::uri_encode(*ref, true);
  return gh_cmd(config, {"api", std::move(target)});
}

// The JSON body is named by file, so the content never has to fit on a command line.
model::CommandSpec contents_put(const model::DestinationConfig& config, const std::string& repo,
                                const std::string& path, const std::string& body_file) {
  return gh_cmd(config,
                {"api", "--method", "PUT", fmt::format("repos/{}/contents/{}", repo, path), "--input", body_file});
}

// One small field is enough: commit_text looks at the exit code and the error text, not at the
// answer.
model::CommandSpec repo_view_cmd(const PublishInput& input, const std::string& repo) {
  return gh_cmd(input.config, {"repo", "view", repo, "--json", "name"});
}

// The readme gives the new repository a first commit, and with it a default branch for the write
// that follows in commit_text.
model::CommandSpec repo_create_cmd(const PublishInput& input, const std::string& repo, const std::string& description) {
  return gh_cmd(input.config, {"repo", "create", repo, "--public", "--add-readme", "--description", description});
}

// The tag is a positional argument here, which is why read_release checks it before running this.
// The answer holds the assets alone, in the shape asset_url_in parses.
model::CommandSpec release_view_cmd(const PublishInput& input, const std::string& repo) {
  return gh_cmd(input.config, {"release", "view", common::tag(input), "--repo", repo, "--json", "assets"});
}

// Only text that is not JSON is an error. A content or sha that is missing, not a string or not
// decodable leaves its field as constructed, so a caller can still get the sha when the content
// could not be read.
Result<ExistingFile> existing_file(std::string_view answer) {
  auto parsed = json::parse_value(text::trim_unicode(answer));
  if (!parsed) return std::unexpected(msg(fmt::format("unexpected gh api output: {}", parsed.error().display())));
  ExistingFile file;
  if (const json::Value* content = parsed->find("content"); content && content->as_string()) {
    // GitHub breaks its base64 into lines, so the breaks are taken out before decoding.
    std::string packed;
    for (char c : *content->as_string())
      if (c != '\n' && c != '\r') packed += c;
    if (auto bytes = base64::decode(packed))
      file.content =
          text::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (const json::Value* sha = parsed->find("sha"); sha && sha->as_string()) file.sha = *sha->as_string();
  return file;
}

// GitHub wants the sha of the file being replaced and none for a new file. Without a branch the
// commit goes to the default one. The content is given as plain text and encoded here, so callers
// must not encode it first.
json::Value put_body(std::string_view message, std::string_view content, const std::optional<std::string>& sha,
                     const std::optional<std::string>& branch) {
  // Appended, not inserted: the members keep this order in every program.
  json::Object body;
  body.push_back_unchecked("message", json::Value(std::string(message)));
  body.push_back_unchecked("content", json::Value(base64::encode(content)));
  if (sha) body.push_back_unchecked("sha", json::Value(*sha));
  if (branch) body.push_back_unchecked("branch", json::Value(*branch));
  return json::Value(std::move(body));
}

// Percent-encodes the asset name byte by byte: "my app.zip" becomes "my%20app.zip". The loop
// variable is unsigned so that a UTF-8 byte such as 0xC3 prints as %C3 and not as a negative
// number. The repo and tag are inserted unchanged.
std::string asset_url(std::string_view repo, std::string_view tag, std::string_view asset_name) {
  std::string name;
  for (unsigned char c : asset_name) {
    if (ascii_alnum(static_cast<char>(c)) ||
        std::string_view("-._~+").find(static_cast<char>(c)) != std::string_view::npos)
      name += static_cast<char>(c);
    else
      name += fmt::format("%{:02X}", c);
  }
  return fmt::format("{}/{}/releases/download/{}/{}", hosts::kGitHubWeb, repo, tag, name);
}

// Turns a concrete address into a template: with version 1.2.0 and placeholder VER,
// "v1.2.0/app-1.2.0.zip" becomes "vVER/app-VER.zip".
std::string versioned(std::string_view address, std::string_view version, std::string_view placeholder) {
  return text::replace_all(address, version, placeholder);
}

// Expects the text read_release returned. The address gh reported wins; otherwise one is built
// from the asset's own name in the release, not from file_name.
Result<std::string> asset_url_in(const PublishInput& input, const std::string& repo, const std::string& file_name,
                                 std::string_view answer) {
  auto parsed = json::parse_value(text::trim_unicode(answer));
  if (!parsed) return std::unexpected(msg(fmt::format("unexpected gh output: {}", parsed.error().display())));
  const auto assets = common::release_assets(*parsed);
  const std::string tag = common::tag(input);
  const common::ReleaseAsset* found = common::find_asset(assets, file_name);
  if (!found)
    return std::unexpected(
        msg(fmt::format("the GitHub release {} of {} has no asset for {}; publish the release with this file first",
                        tag, repo, file_name)));
  if (found->url) return *found->url;
  return asset_url(repo, tag, found->name);
}

// The caller's own setting goes between the gh tool and the release repository. The token has to
// stay the last entry, because the optional mark is set through back().
std::vector<Requirement> repo_file_needs(std::string key, std::string label, std::string help) {
  std::vector<Requirement> needs = {
      Requirement(RequirementKind::tool, "gh", "GitHub CLI",
                  tools::hint_on("gh", "brew install gh") + ", then gh auth login"),
      Requirement(RequirementKind::setting, std::move(key), std::move(label), std::move(help)),
      Requirement(RequirementKind::setting, "repo", "Release repository", "Where the release assets live, owner/name"),
      Requirement(RequirementKind::secret, std::string(github::kTokenKey), "GitHub token",
                  "Owner: the repo's owner. Contents: Read and write, on the release repo and the tap. An "
                  "organization may need an admin to approve it."),
  };
  // Without a stored token gh uses its own sign-in.
  needs.back().optional = true;
  return needs;
}

// A missing token gives an empty environment and no error; only a failed lookup is passed on.
Result<common::Env> token_env(secrets::Secrets& secrets, const model::DestinationConfig& config) {
  common::Env env;
  if (auto token = PL_TRY(common::login_secret_for(secrets, config, github::kTokenKey)))
    env.emplace_back("GH_TOKEN", std::move(*token));
  return env;
}

// Nothing runs here: the plan keeps the command in its masked form, with GH_TOKEN named as the
// variable to mask.
void add_step(approvals::Plan& plan, std::string description, const model::CommandSpec& command) {
  plan.steps.push_back(
      approvals::PlanStep{std::move(description), common::masked(command, {"GH_TOKEN"}), std::nullopt, std::nullopt});
}

// Uses the same builder as read_release, so the command shown in the plan is the one that runs
// later.
void add_release_step(approvals::Plan& plan, const PublishInput& input, const std::string& repo,
                      const std::vector<std::string>& files) {
  add_step(plan, fmt::format("Find {} in the GitHub release {} of {}", fmt::join(files, ", "), common::tag(input), repo),
           release_view_cmd(input, repo));
}

// Returns gh's JSON unparsed, and tells a release that does not exist yet from one that could not
// be read, since the person has to act differently on each.
Result<std::string> read_release(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                                 std::string_view what, const std::vector<std::string>& files, const common::Env& env) {
  PL_TRY(common::positional_tag(input, "gh"));  // gh would read a tag that begins with - as an option
  auto view = PL_TRY(common::exec(job, release_view_cmd(input, repo), input.product.root, env, {}));
  if (view.code == 0) return std::move(view.out);
  const std::string tag = common::tag(input);
  // Lowercased first, so that "release not found" and "Not Found" both match.
  if (holds(text::to_ascii_lower(joined_output(view)), "not found"))
    return std::unexpected(msg(fmt::format(
        "The GitHub release {} of {} does not exist yet, and the {} downloads from it. Publish it first with a GitHub "
        "Releases destination (with {} among its files), then run this again.",
        tag, repo, what, fmt::join(files, ", "))));
  return std::unexpected(msg(fmt::format("could not read the GitHub release {} of {}: {}; publish it first", tag, repo,
                                         text::trim_unicode(view.err))));
}

// Reads before it writes, which makes a repeated publish harmless: if the file already has this
// text, no commit is made and the result says so. Otherwise the sha from the read decides between
// replacing a file and adding one.
Result<Committed> commit_text(const jobs::JobCtx& job, const PublishInput& input, const std::string& repo,
                              const std::string& path, std::string_view text, std::string_view message,
                              const std::optional<std::string>& branch, std::string_view description,
                              const common::Env& env) {
  const auto& dir = input.product.root;
  std::optional<std::string> sha;
  auto read = PL_TRY(common::exec(job, contents_get(input.config, repo, path, branch), dir, env, {}));
  if (read.code == 0) {
    auto file = PL_TRY(existing_file(read.out));
    if (file.content == text) {
      job.info(fmt::format("{} already has {}.", path, input.version));
      return Committed{true, std::nullopt};
    }
    // Sent back with the write, so GitHub refuses it if the file changed after this read, and
    // another person's commit is not overwritten.
    sha = std::move(file.sha);
  } else {
    const std::string all = joined_output(read);
    // A 404 can mean that the file or the whole repository is missing, so the repository is asked
    // for next. Any other failure stops here, before anything is created or written.
    if (!holds(all, "Not Found") && !holds(all, "404"))
      return std::unexpected(msg(fmt::format("could not read {} in {}: {}", path, repo, text::trim_unicode(read.err))));
    auto view = PL_TRY(common::exec(job, repo_view_cmd(input, repo), dir, env, {}));
    if (view.code != 0) {
      const std::string seen = joined_output(view);
      // Only an answer that says the repository is unknown leads on to creating it; a network or
      // sign-in failure must not.
      if (!holds(seen, "Could not resolve") && !holds(seen, "Not Found"))
        return std::unexpected(msg(fmt::format("could not look for {}: {}", repo, text::trim_unicode(view.err))));
      PL_TRY(common::exec_ok(job, repo_create_cmd(input, repo, std::string(description)), dir, env, {}));
      job.info(fmt::format("Made the public repository {}.", repo));
    }
  }
  // The body goes through a private file that goes with this scope.
  auto private_dir = PL_TRY(common::SecretDir::create());
  // private_dir has to stay alive until the PUT below has finished, because gh reads the body from
  // it.
  auto body = PL_TRY(private_dir.write("body.json", json::to_compact(put_body(message, text, sha, branch))));
  auto written = PL_TRY(common::exec_ok(job, contents_put(input.config, repo, path, common::p(body)), dir, env, {}));
  // The file is already written at this point, so an answer that cannot be parsed just leaves the
  // commit id empty and does not turn success into an error.
  Committed done;
  if (auto answer = json::parse_value(text::trim_unicode(written.out)))
    if (const json::Value* commit = answer->find("commit"))
      if (const json::Value* id = commit->find("sha"); id && id->as_string()) done.commit = *id->as_string();
  return done;
}

// Falls back to the product name when there is no summary, and drops closing periods: "Reads
// logs..." becomes "Reads logs". The result is copied because the view points into input.
std::string described(const PublishInput& input) {
  std::string_view text = text::trim_unicode(input.product.summary ? *input.product.summary : input.product.name);
  while (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace pl::publish::repo_files
