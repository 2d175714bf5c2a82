// The winget submission run: the release checked, the manifests built, the
// version looked for upstream, a branch in the fork, the pull request.
#include <fmt/format.h>

#include <algorithm>

#include "pl/base/clock.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/json/json.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/repo_files.hpp"
#include "pl/publish/kinds/winget.hpp"
#include "pl/store/names.hpp"

namespace pl::publish::winget {

namespace {

constexpr std::string_view kManualStep =
    "Sent for review. Microsoft's checks run first, then a moderator reviews the pull request; it can take days. The "
    "pull request page shows the status and any questions.";

// Both streams are joined, so a search for words such as "Not Found" works whichever one gh wrote
// them to.
std::string output_text(const common::Output& out) { return std::string(text::trim_unicode(out.out + "\n" + out.err)); }

bool holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// `what` goes into the error text right behind "output", so a non-empty one has to bring its own
// leading space.
Result<json::Value> api_answer(const common::Output& out, std::string_view what) {
  auto parsed = json::parse_value(text::trim_unicode(out.out));
  if (!parsed)
    return std::unexpected(msg(fmt::format("unexpected gh api output{}: {}", what, parsed.error().display())));
  return std::move(*parsed);
}

// Waits in short slices, so that a stop of the job ends the wait at once.
Status wait_unless_stopped(const jobs::JobCtx& job, std::chrono::milliseconds total) {
  // The stop is tested before the time left, so a stopped job fails here even with a wait of zero.
  // A wait of 120 ms sleeps 50, 50 and 20.
  constexpr std::chrono::milliseconds kSlice{50};
  while (true) {
    if (job.token().is_cancelled()) return std::unexpected(msg("Stopped while waiting for the fork."));
    if (total <= std::chrono::milliseconds::zero()) return {};
    const auto step = std::min(total, kSlice);
    clock::sleep_for(step);
    total -= step;
  }
}

// The last line of the output that begins with "https://", trimmed.
std::optional<std::string> last_address(std::string_view out) {
  // Each match replaces the one before, so addresses in earlier messages give way to the last.
  // Without a match the pull request still counts as sent, and the result has no address.
  std::optional<std::string> found;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim_unicode(line);
    if (line.starts_with("https://")) found = std::string(line);
    start = end + 1;
  }
  return found;
}

}  // namespace

// Counts as a success, so a repeated run ends well without sending again. The address stays empty
// when GitHub's answer held none.
PublishResult already_sent(const std::optional<std::string>& address) {
  PublishResult r;
  r.url = address;
  r.remote_id = address;
  r.already_published = true;
  return r;
}

// A value that is no object, a missing member and a member that is no string all give nullopt, so
// callers need a single test.
std::optional<std::string> field(const json::Value& value, std::string_view member) {
  if (!value.as_object()) return std::nullopt;
  const json::Value* v = value.find(member);
  if (!v || !v->as_string()) return std::nullopt;
  return *v->as_string();
}

// Repeats a command while GitHub may still be making the fork. With `patient` false there is one
// try, and its failure is final.
Result<common::Output> exec_ok_patient(const jobs::JobCtx& job, const PublishInput& input,
                                       const model::CommandSpec& command, bool patient,
                                       std::chrono::milliseconds wait) {
  const int tries = patient ? kForkTries : 1;
  for (int attempt = 1;; ++attempt) {
    // The runner's own failures (not installed, stopped, out of time) end
    // the run at once; only gh's failing answers are waited out.
    auto out = PL_TRY(common::exec(job, command, input.product.root, {}, {}));
    auto failed = common::exec_fail(command, out);
    if (!failed) return out;
    // This test comes before the wait, so no time is spent after the last try: n tries have at
    // most n - 1 waits between them.
    if (attempt >= tries) return std::unexpected(std::move(*failed));
    if (attempt == 1) job.info("Waiting for GitHub to finish making the fork.");
    PL_TRY(wait_unless_stopped(job, wait));
  }
}

// Passes on the usual wait; run() takes it as a parameter, so a caller can choose a shorter one.
// The secrets stay unused, because gh brings its own login.
Result<PublishResult> Winget::execute(const PublishInput& input, secrets::Secrets&, jobs::JobCtx& job) const {
  return run(input, job, kForkWait);
}

// Reads come first and writes last: up to the fork step nothing on GitHub is changed, so an error
// before it leaves nothing behind. From there on, the steps accept what a broken-off run left,
// such as a branch or some of the files, and a new run can carry on.
Result<PublishResult> run(const PublishInput& input, const jobs::JobCtx& job, std::chrono::milliseconds fork_wait) {
  const auto& dir = input.product.root;
  const Spec s = PL_TRY(spec(input));
  const std::string& id = s.identifier;
  const std::string& version = input.version;
  std::vector<std::string> names;
  for (const auto& f : s.files) names.push_back(common::file_name(f.file->path));
  const std::string release = PL_TRY(repo_files::read_release(job, input, s.repo, "winget manifest", names, {}));

  std::vector<Installer> installers;
  for (size_t i = 0; i < s.files.size(); ++i) {
    const model::Artifact& file = *s.files[i].file;
    Installer one;
    one.installer_type = installer_type(input, file);
    // Only a ZIP needs the name of a program inside it. Without the setting, that name is the slug
    // of the product name with .exe behind it.
    if (one.installer_type == "zip")
      one.nested = common::opt(input.config, "binary").value_or(store::slug(input.product.name)) + ".exe";
    one.arch = std::string(arch_word(s.files[i].arch));
    one.url = PL_TRY(repo_files::asset_url_in(input, s.repo, names[i], release));
    // A recorded digest is used as it is; otherwise the local file is hashed. Either way the
    // digest describes the local artifact, while the address points to the release asset, so the
    // two must be the same file.
    one.sha256 = file.sha256 ? *file.sha256 : PL_TRY(package::checksum::sha256_file(file.path));
    installers.push_back(std::move(one));
  }
  const std::string url =
      common::opt(input.config, "homepage").value_or(fmt::format("{}/{}", hosts::kGitHubWeb, s.repo));
  const std::string license = common::opt(input.config, "license").value_or("");
  const Manifests texts = manifests(input, id, s.publisher, s.name, url, license, installers);
  const std::string branch = branch_of(id, version);

  std::string owner;
  if (s.fork) {
    owner = s.fork->substr(0, s.fork->find('/'));
  } else {
    auto user = PL_TRY(api_answer(PL_TRY(common::exec_ok(job, login_cmd(input), dir, {}, {})), ""));
    // github_repo() tests an owner/name pair, so "/x" is added to the login to test the owner part
    // alone.
    auto login = field(user, "login");
    // The login goes raw into a query and --head: only a GitHub account name.
    if (!login || !repo_files::github_repo(*login + "/x"))
      return std::unexpected(msg("gh did not say which GitHub account is signed in"));
    owner = std::move(*login);
  }
  const std::string fork = s.fork ? *s.fork : fmt::format("{}/winget-pkgs", owner);
  // A fork made during this run may not be readable at once, so reads of it are repeated. A fork
  // named in the settings gets no such wait.
  const bool patient = !s.fork;

  auto pulls = PL_TRY(common::exec(job, pulls_cmd(input, owner, branch), dir, {}, {}));
  // A failed lookup ends the run, since going on could send the same version twice.
  if (pulls.code != 0)
    return std::unexpected(msg(fmt::format("could not look up earlier pull requests for {} {}, so nothing was sent: {}",
                                           id, version, output_text(pulls))));
  const json::Value earlier = PL_TRY(api_answer(pulls, " for the pull requests"));
  if (const json::Array* list = earlier.as_array()) {
    for (const json::Value& pr : *list) {
      const auto state = field(pr, "state");
      const json::Value* merged = pr.find("merged_at");
      // GitHub reports "closed" for merged and refused pull requests alike, so merged_at tells
      // them apart: a value other than null means merged. Closed without a merge does not count as
      // sent.
      if (state == "open" || (merged && !merged->is_null())) {
        job.info(fmt::format("{} {} was already sent ({}).", id, version, state.value_or("pull request")));
        return already_sent(field(pr, "html_url"));
      }
    }
    if (!list->empty()) job.info("The earlier pull request was closed without a merge; sending the manifests again.");
  }

  const std::string folder = manifest_dir(id, version);
  auto upstream = PL_TRY(
      common::exec(job, gh(input, {"api", fmt::format("repos/{}/contents/{}", kUpstream, folder)}), dir, {}, {}));
  // Finds a version that came in by another account or branch, which the search by head branch
  // cannot see.
  if (upstream.code == 0) {
    job.info(fmt::format("{} {} is already in {}.", id, version, kUpstream));
    return already_sent(fmt::format("{}/{}/tree/{}/{}", hosts::kGitHubWeb, kUpstream, kBaseBranch, folder));
  }
  // Only a clear not-found answer lets the run go on. Another failure, such as a lost network,
  // ends it before the first write.
  if (const std::string all = output_text(upstream); !holds(all, "Not Found") && !holds(all, "404"))
    return std::unexpected(msg(fmt::format("could not check whether {} {} is already in {}, so nothing was sent: {}",
                                           id, version, kUpstream, all)));

  // The first write. gh also succeeds here when the account already has the fork, so a second run
  // gets past this step.
  if (!s.fork) PL_TRY(common::exec_ok(job, fork_cmd(input), dir, {}, {}));
  auto repo =
      PL_TRY(exec_ok_patient(job, input, gh(input, {"api", fmt::format("repos/{}", fork)}), patient, fork_wait));
  // Kept when the answer is unreadable or names no default branch.
  std::string default_branch = "master";
  if (auto parsed = json::parse_value(text::trim_unicode(repo.out)))
    if (auto named = field(*parsed, "default_branch")) default_branch = std::move(*named);

  auto merged = PL_TRY(common::exec(job,
                                    gh(input, {"api", "--method", "POST", fmt::format("repos/{}/merge-upstream", fork),
                                               "-f", fmt::format("branch={}", default_branch)}),
                                    dir, {}, {}));
  // Not fatal: an older base can still carry the new version's files.
  if (merged.code != 0) job.info("Could not bring the fork up to date; using it as it is.");

  // Read after merge-upstream, because that call can move the head; a head read earlier would
  // start the branch from the old commit.
  auto ref = PL_TRY(exec_ok_patient(job, input,
                                    gh(input, {"api", fmt::format("repos/{}/git/ref/heads/{}", fork, default_branch)}),
                                    patient, fork_wait));
  std::optional<std::string> head;
  if (auto parsed = json::parse_value(text::trim_unicode(ref.out)))
    if (const json::Value* object = parsed->find("object")) head = field(*object, "sha");
  if (!head) return std::unexpected(msg(fmt::format("could not read the head of {}", fork)));

  auto made =
      PL_TRY(common::exec(job,
                          gh(input, {"api", "--method", "POST", fmt::format("repos/{}/git/refs", fork), "-f",
                                     fmt::format("ref=refs/heads/{}", branch), "-f", fmt::format("sha={}", *head)}),
                          dir, {}, {}));
  // A branch left by a broken-off run or a closed pull request is used again; the loop below then
  // compares its files with the new texts.
  if (made.code != 0 && !holds(output_text(made), "already exists"))
    return std::unexpected(
        msg(fmt::format("could not make the branch {} in {}: {}", branch, fork, text::trim_unicode(made.err))));

  // The body reaches gh through a private file that goes with this scope.
  auto private_dir = PL_TRY(common::SecretDir::create());
  const std::pair<std::string, const std::string*> files[] = {
      {fmt::format("{}/{}.yaml", folder, id), &texts.version},
      {fmt::format("{}/{}.installer.yaml", folder, id), &texts.installer},
      {fmt::format("{}/{}.locale.{}.yaml", folder, id, kLocale), &texts.locale},
  };
  for (const auto& [path, text] : files) {
    std::optional<std::string> sha;
    auto read = PL_TRY(common::exec(job, repo_files::contents_get(input.config, fork, path, branch), dir, {}, {}));
    if (read.code == 0) {
      auto existing = PL_TRY(repo_files::existing_file(read.out));
      // An unchanged file is skipped, so a repeated run adds no needless commit. For a changed one
      // the sha is kept, because GitHub refuses to replace an existing file without it.
      if (existing.content == *text) continue;
      sha = std::move(existing.sha);
    } else if (const std::string all = output_text(read); !holds(all, "Not Found") && !holds(all, "404")) {
      return std::unexpected(msg(fmt::format("could not read {} in {}: {}", path, fork, text::trim_unicode(read.err))));
    }
    const auto body = repo_files::put_body(fmt::format("{} version {}", id, version), *text, sha, branch);
    auto body_file = PL_TRY(private_dir.write("body.json", json::to_compact(body)));
    PL_TRY(common::exec_ok(job, repo_files::contents_put(input.config, fork, path, common::p(body_file)), dir, {}, {}));
  }

  // Needed just for the title, so a failed lookup does not stop the run; it gives "New package".
  auto known = PL_TRY(common::exec(
      job, gh(input, {"api", fmt::format("repos/{}/contents/{}", kUpstream, package_dir(id))}), dir, {}, {}));
  auto opened = PL_TRY(common::exec_ok(
      job, pr_cmd(input, owner, branch, pr_title(id, version, known.code == 0), pr_body(s, version)), dir, {}, {}));
  const auto address = last_address(opened.out);
  job.info("Sent to winget-pkgs for review. It is not published until the pull request is merged.");

  PublishResult result;
  result.url = address;
  result.remote_id = address;
  result.manual_steps = {std::string(kManualStep)};
  return result;
}

}  // namespace pl::publish::winget
