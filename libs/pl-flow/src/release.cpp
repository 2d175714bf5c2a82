#include "pl/flow/release.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/detect/version.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"

namespace pl::flow::release {

namespace changelog = pl::release::changelog;
namespace history = pl::release::history;
namespace semver = pl::release::semver;
namespace refresh = pl::detect::refresh;
namespace version = pl::detect::version;
using pl::release::Release;

Result<pl::release::Changelog> changes_since_release(const Context& ctx, const model::Product& product,
                                                     std::optional<std::string_view> from,
                                                     std::optional<std::string_view> releasing) {
  const std::string prefix = product.effective_tag_prefix();
  if (from) return changelog::changelog_for(product.root, from, prefix);
  const std::optional<std::string> commit = history::last_published_commit(ctx.store, product.id);
  const std::optional<std::string> own = releasing ? std::optional(product.tag_for(*releasing)) : std::nullopt;
  return changelog::changelog_since_release(product.root,
                                            commit ? std::optional<std::string_view>(*commit) : std::nullopt, prefix,
                                            own ? std::optional<std::string_view>(*own) : std::nullopt);
}

std::optional<pl::release::Release> empty_draft(const Context& ctx, std::string_view product_id,
                                                std::string_view version) {
  for (auto& r : history::releases(ctx.store, product_id))
    if (r.version == version && r.state == history::ReleaseState::draft && r.artifacts.empty()) return std::move(r);
  return std::nullopt;
}

std::optional<pl::release::Suggestion> suggest_for(const Context& ctx, std::string_view product_id,
                                                   std::string_view version, const pl::release::Changelog& log) {
  // A short marketing version ("0.99") is bumped as the three fields it stands for.
  const std::string current = detect::release_form(version);
  if (empty_draft(ctx, product_id, current)) return std::nullopt;
  return pl::release::semver::suggest_bump(log, current);
}

std::vector<std::string> version_file_lines(std::span<const detect::VersionFile> files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) lines.push_back(fmt::format("{} {}", f.path, f.version));
  return lines;
}

model::Channel channel_of(std::string_view version) {
  const size_t dash = version.find('-');
  if (dash == std::string_view::npos) return model::Channel::stable;
  return version.substr(dash + 1).starts_with("alpha") ? model::Channel::alpha : model::Channel::beta;
}

std::optional<std::string> first_release_version(const Context& ctx, const model::Product& product) {
  auto check = refresh::refresh_version(ctx.store, product.id);
  if (!check || !check->product.version) return std::nullopt;
  if (!history::releases(ctx.store, product.id).empty()) return std::nullopt;
  auto log = changes_since_release(ctx, check->product, std::nullopt);
  if (!log || !log->first_release) return std::nullopt;
  return detect::release_form(*check->product.version);
}

std::optional<pl::release::Suggestion> suggested_bump(const Context& ctx, const model::Product& product) {
  auto check = refresh::refresh_version(ctx.store, product.id);
  if (!check || !check->product.version) return std::nullopt;
  auto log = changes_since_release(ctx, check->product, std::nullopt);
  if (!log) return std::nullopt;
  return suggest_for(ctx, product.id, *check->product.version, *log);
}

namespace {

// The notes and commit of a new draft from the commits since the last
// release; an unreadable history leaves both empty.
void fill_from_history(const Context& ctx, const model::Product& product, Release& draft) {
  auto log = changes_since_release(ctx, product, std::nullopt);
  if (!log) return;
  draft.notes = changelog::render_markdown(*log, draft.version, store::local_date());
  if (!log->to.empty()) draft.commit = log->to;
}

std::vector<std::string> paths_of(std::span<const detect::VersionFile> files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (auto& m : more) to.push_back(std::move(m));
}

Error ready_made(const model::Product& product) {
  return msg(fmt::format(
      "{} is a ready-made file: it has no version files, so there is nothing to bump. Publish it as it is.",
      product.name));
}

// Where a new version goes: the project's own version files; an annotated tag
// for a tool whose version comes from its tags (a file would be a stray one
// that nothing reads and git flags as a change); only Portlark's records for a
// plain site, whose folder is published as it is; else a new VERSION file.
enum class Home { files, tag, records, version_file };

bool is_plain_site(const model::Product& product) {
  return std::ranges::find(product.stacks, model::Stack(model::Stack::static_site)) != product.stacks.end();
}

Home home_of(const model::Product& product, std::span<const detect::VersionFile> files, bool by_tags) {
  if (!files.empty()) return Home::files;
  if (by_tags) return Home::tag;
  return is_plain_site(product) ? Home::records : Home::version_file;
}

constexpr std::chrono::seconds kGitLimit{30};

bool tag_exists(const fs::path& root, const std::string& tag) {
  return runner::capture(model::CommandSpec::git({"rev-parse", "--quiet", "--verify", "refs/tags/" + tag}), root,
                         kGitLimit)
      .has_value();
}

// The annotated tag of the release on its commit (HEAD when the history gave none).
Status make_tag(const fs::path& root, const std::string& tag, const Release& release) {
  const std::string commit = release.commit.value_or("HEAD");
  auto made = runner::capture(
      model::CommandSpec::git({"tag", "--annotate", "--message", "Release " + release.version, tag, commit}), root,
      kGitLimit);
  if (made) return ok();
  const auto* failed = made.error().get_if<error::CommandFailed>();
  if (failed != nullptr && (failed->tail.find("user.email") != std::string::npos ||
                            failed->tail.find("identity") != std::string::npos))
    return std::unexpected(msg(fmt::format(
        "Portlark could not make the tag {}: git needs your name and email for it first. Set them with git config "
        "--global user.name \"Your Name\" and git config --global user.email you@example.com, then run the release "
        "again.",
        tag)));
  return std::unexpected(msg(fmt::format("Portlark could not make the tag {}: {}", tag, made.error().display())));
}


// Plans the version (preview) or writes it, then saves the product's new
// version and the draft, in that order. A failed save leaves the files written.
Status plan_or_write(const Context& ctx, const model::Product& product, std::span<const detect::VersionFile> files,
                     bool by_tags, PreparedRelease& out) {
  const std::string& next = out.release.version;
  const Home home = home_of(product, files, by_tags);
  if (home == Home::tag) {
    PL_TRY(version::check_version(next));
    const std::string tag = product.tag_for(next);
    if (tag_exists(product.root, tag))
      return std::unexpected(msg(fmt::format(
          "The tag {} already exists in {}. Give another version with --set, or delete the tag if it was made by "
          "mistake (git tag -d {}).",
          tag, product.root.string(), tag)));
    // The tag is made by the Ship run once its steps have run (tag_release):
    // a tag for work that never ran would name a release that is not there.
    out.tag = tag;
    out.files.clear();
    if (out.preview) return ok();
    PL_TRY(refresh::tag_waits(ctx.store, product.id, next));
  } else if (home == Home::records) {
    PL_TRY(version::check_version(next));
    out.files.clear();
    if (out.preview) return ok();
  } else if (out.preview) {
    if (auto plan = version::plan_version(product.root, files, next)) append(out.messages, plan->notes());
    out.files = files.empty() ? std::vector<std::string>{"VERSION"} : paths_of(files);
    return ok();
  } else {
    version::Written written = PL_TRY(version::set_version(product.root, files, next));
    append(out.messages, written.notes());
    out.files.clear();
    for (const auto& path : written.paths)
      out.files.push_back(fsx::inside(path, product.root) ? path.lexically_relative(product.root).string()
                                                          : path.string());
    out.commit_note = uncommitted_note(product, out.files, next);
    if (out.commit_note) out.messages.push_back(*out.commit_note);
  }
  PL_TRY(ctx.store.update_product(product.id, [&](model::Product& p) {
    p.version = next;
    p.updated = store::now_rfc3339();
  }));
  return history::save_release(ctx.store, product.id, out.release);
}

}  // namespace

// The version files just written that git sees changed (none outside a
// repository), and the sentence that says so with the command that commits
// them alone: a later `git add -A` would carry them with whatever else waits,
// another product's work in the same repository among it.
std::optional<std::string> uncommitted_note(const model::Product& product, const std::vector<std::string>& files,
                                            std::string_view version) {
  if (files.empty()) return std::nullopt;
  // Paths as given, relative to the product's folder: changed since the
  // last commit (staged or not), or new to git.
  std::string listed;
  for (std::vector<std::string> args : {std::vector<std::string>{"diff", "--name-only", "--relative", "-z", "HEAD"},
                                        std::vector<std::string>{"ls-files", "--others", "--exclude-standard", "-z"}}) {
    args.emplace_back("--");
    args.insert(args.end(), files.begin(), files.end());
    auto names = runner::capture(model::CommandSpec::git(std::move(args)), product.root, kGitLimit);
    if (!names) return std::nullopt;
    listed += *names + '\0';
  }
  std::vector<std::string> changed;
  for (const std::string& file : files)
    if (listed.find(file + '\0') == 0 || listed.find('\0' + file + '\0') != std::string::npos)
      changed.push_back(file);
  if (changed.empty()) return std::nullopt;
  std::vector<std::string> commit{"commit"};
  commit.insert(commit.end(), changed.begin(), changed.end());
  commit.emplace_back("-m");
  commit.push_back(fmt::format("Release {} {}", product.name, version));
  const bool one = changed.size() == 1;
  return fmt::format(
      "The release wrote {} into {}; {} not committed. Commit {} on {} own in {}, so no other change goes with {}: {}",
      version, fmt::join(changed, ", "), one ? "it is" : "they are", one ? "it" : "them", one ? "its" : "their",
      product.root.string(), one ? "it" : "them", model::CommandSpec("git", std::move(commit)).display());
}

Result<std::optional<std::string>> tag_release(const Context& ctx, const model::Product& product,
                                               const Release& release) {
  if (!version::versioned_by_tags(detect::detect(product.root))) return std::nullopt;
  std::string tag = product.tag_for(release.version);
  std::optional<std::string> made;
  if (!tag_exists(product.root, tag)) {
    PL_TRY(make_tag(product.root, tag, release));
    made = std::move(tag);
  }
  // The tag holds the version from now on.
  PL_TRY(refresh::tag_made(ctx.store, product.id));
  return made;
}

Result<PreparedRelease> prepare_release(const Context& ctx, std::string_view product_id, pl::release::Bump how,
                                        bool preview) {
  refresh::VersionCheck check = PL_TRY(refresh::refresh_version(ctx.store, product_id));
  const model::Product& product = check.product;
  if (check.ready_made) return std::unexpected(ready_made(product));
  PreparedRelease out;
  out.preview = preview;
  if (auto note = check.note()) out.messages.push_back(std::move(*note));
  if (!product.version)
    return std::unexpected(msg(fmt::format("{} has no usable version in its project files, so there is nothing to "
                                           "bump. Set one first: portlark release {} --set 0.1.0",
                                           product.name, product.id)));
  if (check.files.empty() && !check.tag && !is_plain_site(product))
    return std::unexpected(msg(fmt::format("Portlark found no file in {} that holds the version", product.root.string())));
  if (auto note = check.tag_bump_note()) out.messages.push_back(std::move(*note));
  const std::string current = detect::release_form(*product.version);
  out.previous = *product.version;
  out.file_versions = version_file_lines(check.files);
  if (auto odd = check.disagreeing(); !odd.empty())
    out.messages.push_back(fmt::format(
        "The version files disagree: {}. Portlark goes on from {} and sets every file to the new version.",
        refresh::files_with_versions(odd), current));

  if (auto draft = empty_draft(ctx, product_id, current)) {
    out.messages.push_back(fmt::format(
        "Draft {} is empty: an earlier run stopped before it made anything. Continuing it instead of bumping again.",
        draft->version));
    out.reused = true;
    if (draft->notes.empty())
      if (auto log = changes_since_release(ctx, product, std::nullopt))
        draft->notes = changelog::render_markdown(*log, draft->version, store::local_date());
    // The files already carry the version: only the draft is saved again.
    if (!preview) PL_TRY(history::save_release(ctx.store, product_id, *draft));
    out.release = std::move(*draft);
    out.files = paths_of(check.files);
    return out;
  }

  std::string next = PL_TRY(semver::bump(current, how));
  out.release = Release(std::move(next), how.kind == semver::Bump::prerelease ? how.channel : model::Channel::stable);
  fill_from_history(ctx, product, out.release);
  PL_TRY(plan_or_write(ctx, product, check.files, check.tag.has_value(), out));
  return out;
}

Result<PreparedRelease> set_release(const Context& ctx, std::string_view product_id, std::string_view given,
                                    bool preview) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  if (auto gone = product.folder_not_found(model::folder_hint(product, front_end()))) return std::unexpected(msg(*gone));
  // A "VERSION" file would land beside the person's file, which no build reads.
  if (product.source.is_artifact()) return std::unexpected(ready_made(product));
  std::string_view bare = text::trim_unicode(given);
  while (bare.starts_with('v')) bare.remove_prefix(1);
  const std::string wanted(bare);
  PL_TRY(version::check_version(wanted));
  if (wanted == "0.0.0")
    return std::unexpected(
        msg("0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0."));

  const detect::Detection found = detect::detect(product.root);
  PreparedRelease out;
  out.preview = preview;
  out.previous = product.version.value_or(found.version.value_or(found.version_invalid.value_or("none")));
  out.release = Release(wanted, channel_of(wanted));
  fill_from_history(ctx, product, out.release);
  PL_TRY(plan_or_write(ctx, product, found.version_files, version::versioned_by_tags(found), out));
  return out;
}

}  // namespace pl::flow::release
