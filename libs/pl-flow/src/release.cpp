#include "pl/flow/release.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/refresh.hpp"
#include "pl/detect/version.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/standing.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"

namespace pl::flow::release {

namespace changelog = pl::release::changelog;
namespace history = pl::release::history;
namespace semver = pl::release::semver;
namespace refresh = pl::detect::refresh;
namespace version = pl::detect::version;
using pl::release::Release;

namespace {

// Portlark's own release commits: the one it advises ("chore(release):
// 1.0.1"), and the "Release {name} {version}" an earlier Portlark advised.
// They are neither changes nor a sign that a history is not conventional.
bool own_release_commit(const model::Product& product, const pl::release::Entry& e) {
  if (e.kind == "chore" && e.scope == "release") return true;
  const std::string head = fmt::format("Release {} ", product.name);
  if (e.kind != "other" || !e.text.starts_with(head)) return false;
  std::string_view v = std::string_view(e.text).substr(head.size());
  if (v.starts_with('v')) v.remove_prefix(1);
  return detect::is_release_version(v);
}

// The tag's version: the tag without the product's prefix (a bare numeric tag
// for the usual "v").
std::string_view tag_version(std::string_view tag, std::string_view prefix) {
  if (tag.starts_with(prefix)) tag.remove_prefix(prefix.size());
  return tag;
}

// The tags of the product's prefix reachable from HEAD above the version its
// files say that name no release Portlark recorded: no release before this
// one can carry them, so they do not mark where the next release's notes
// start. A tag at or below that version stays a release made by hand.
std::vector<std::string> stray_tags(const Context& ctx, const model::Product& product) {
  if (!product.version) return {};
  auto current = semver::parse_release_form(*product.version);
  if (!current) return {};
  const auto releases = history::releases(ctx.store, product.id);
  const std::string prefix = product.effective_tag_prefix();
  std::vector<std::string> out;
  for (std::string& tag : changelog::tags_with(product.root, prefix)) {
    const std::string_view v = tag_version(tag, prefix);
    auto theirs = semver::parse_release_form(v);
    if (!theirs || !(*theirs > *current)) continue;
    const bool recorded = std::ranges::any_of(releases, [&](const Release& r) {
      return (r.tag && *r.tag == tag) || pl::publish::channel::bare_version(r.version) == v;
    });
    if (!recorded) out.push_back(std::move(tag));
  }
  return out;
}

}  // namespace

Result<pl::release::Changelog> changes_since_release(const Context& ctx, const model::Product& product,
                                                     std::optional<std::string_view> from,
                                                     std::optional<std::string_view> releasing) {
  const std::string prefix = product.effective_tag_prefix();
  pl::release::Changelog log;
  if (from) {
    log = PL_TRY(changelog::changelog_for(product.root, from, prefix));
  } else {
    const std::optional<std::string> commit = history::last_published_commit(ctx.store, product.id);
    std::vector<std::string> passed = stray_tags(ctx, product);
    if (releasing) passed.push_back(product.tag_for(*releasing));
    log = PL_TRY(changelog::changelog_since_release(
        product.root, commit ? std::optional<std::string_view>(*commit) : std::nullopt, prefix, passed));
  }
  std::erase_if(log.entries, [&](const pl::release::Entry& e) { return own_release_commit(product, e); });
  return log;
}

std::optional<std::string> stray_tag_note(const Context& ctx, const model::Product& product,
                                          std::string_view version) {
  const std::string prefix = product.effective_tag_prefix();
  auto mine = semver::parse_release_form(version);
  if (!mine) return std::nullopt;
  std::vector<std::string> above;
  for (const std::string& tag : stray_tags(ctx, product))
    if (auto theirs = semver::parse_release_form(tag_version(tag, prefix)); theirs && *theirs > *mine)
      above.push_back(tag);
  if (above.empty()) return std::nullopt;
  const bool one = above.size() == 1;
  return fmt::format(
      "The tag{} {} {} above {}, and no release Portlark made or recorded carries {}, so the notes pass over {} and "
      "count from the release before. Delete {} if {} made by mistake (git tag -d {}), or give this release a "
      "version above {}.",
      one ? "" : "s", fmt::join(above, ", "), one ? "is" : "are", version, one ? "it" : "them", one ? "it" : "them",
      one ? "it" : "them", one ? "it was" : "they were", fmt::join(above, " "), one ? "it" : "them");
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

std::optional<std::string> patch_reason(const Context& ctx, const model::Product& product) {
  auto check = refresh::refresh_version(ctx.store, product.id);
  if (!check || !check->product.version) return std::nullopt;
  const std::string current = detect::release_form(*check->product.version);
  if (empty_draft(ctx, product.id, current)) return std::nullopt;
  auto log = changes_since_release(ctx, check->product, std::nullopt);
  if (!log) return std::nullopt;
  return semver::why_patch(*log, current);
}

Result<std::string> next_version(std::string_view current, pl::release::Bump how,
                                 const std::optional<pl::release::Suggestion>& suggested) {
  // A prerelease of a stable version is one of the release the commits call for.
  auto v = semver::parse(current);
  if (how.kind == semver::Bump::prerelease && v && v->pre.empty() && suggested &&
      suggested->bump.kind != semver::Bump::prerelease) {
    PL_TRY(semver::check_bump(how));
    const std::string base = PL_TRY(semver::bump(current, suggested->bump));
    return fmt::format("{}-{}.1", base, model::name(how.channel));
  }
  return semver::bump(current, how);
}

Status version_files_read(std::span<const detect::UnreadableFile> unreadable) {
  auto said = refresh::unreadable_text(unreadable);
  if (!said) return ok();
  return std::unexpected(msg(fmt::format("{}, so Portlark cannot tell or write the version. {}, then try again.",
                                         *said, refresh::unreadable_fix(unreadable))));
}

std::vector<std::string> standing_messages(const Context& ctx, const model::Product& product, std::string_view version,
                                           bool move_back) {
  std::vector<std::string> out;
  const auto releases = history::releases(ctx.store, product.id);
  if (auto same = std::ranges::find(releases, version, &Release::version);
      same != releases.end() && same->state != history::ReleaseState::draft)
    out.push_back(fmt::format(
        "{} was released already ({}): releasing it again sends nothing new where it went. Give a new version unless "
        "a destination still lacks it.",
        version, text::to_ascii_lower(history::display_name(same->state))));
  if (auto note = pl::publish::standing::after_its_stable(releases, version)) out.push_back(std::move(*note));
  const auto lines = pl::publish::history::history(ctx.store, product.id);
  const std::string_view how = front_end() == FrontEnd::Desktop ? "tick Move the tag back when you publish it"
                                                                 : "run the release with --move-latest";
  for (size_t i = 0; i < product.destinations.size(); ++i) {
    auto kind = pl::publish::registry::destination(product.destinations[i].kind);
    if (!kind) continue;
    const auto st = pl::publish::standing::of(*kind, product, i, version, lines);
    if (auto note = pl::publish::standing::below_note(st, version, move_back, how)) out.push_back(std::move(*note));
  }
  if (auto note = stray_tag_note(ctx, product, version)) out.push_back(std::move(*note));
  return out;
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

// The lock files beside a version file that a release's build rewrites
// with the new version (cargo and npm put the package's own version in them).
std::vector<std::string> companions(const model::Product& product, const std::string& file) {
  static constexpr std::pair<std::string_view, std::string_view> kLocks[] = {
      {"Cargo.toml", "Cargo.lock"},
      {"package.json", "package-lock.json"},
      {"package.json", "npm-shrinkwrap.json"},
      {"pyproject.toml", "uv.lock"},
  };
  std::vector<std::string> out;
  const fs::path written(file);
  for (const auto& [manifest, lock] : kLocks) {
    if (written.filename() != manifest) continue;
    // A workspace keeps one lock at its top: the folder and those above it, up to the product's.
    for (fs::path folder = written.parent_path();; folder = folder.parent_path()) {
      const fs::path candidate = folder / lock;
      if (fsx::is_file(product.root / candidate)) {
        out.push_back(candidate.generic_string());
        break;
      }
      if (folder.empty()) break;
    }
  }
  return out;
}

// Paths, relative to the product's folder, that git sees changed since the
// last commit (staged or not) and those new to git, each as given.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> git_changes(
    const model::Product& product, const std::vector<std::string>& files) {
  std::array<std::string, 2> listed;
  const std::array<std::vector<std::string>, 2> asks = {
      std::vector<std::string>{"diff", "--name-only", "--relative", "-z", "HEAD"},
      std::vector<std::string>{"ls-files", "--others", "--exclude-standard", "-z"}};
  for (size_t i = 0; i < asks.size(); ++i) {
    std::vector<std::string> args = asks[i];
    args.emplace_back("--");
    args.insert(args.end(), files.begin(), files.end());
    auto names = runner::capture(model::CommandSpec::git(std::move(args)), product.root, kGitLimit);
    if (!names) return std::nullopt;
    listed[i] = '\0' + *names + '\0';
  }
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const std::string& file : files) {
    if (listed[0].find('\0' + file + '\0') != std::string::npos) out.first.push_back(file);
    else if (listed[1].find('\0' + file + '\0') != std::string::npos) out.second.push_back(file);
  }
  return out;
}

}  // namespace

std::string release_commit_message(std::string_view version) { return fmt::format("chore(release): {}", version); }

std::optional<std::string> uncommitted_note(const model::Product& product, const std::vector<std::string>& files,
                                            std::string_view version) {
  if (files.empty()) return std::nullopt;
  std::vector<std::string> all = files;
  std::vector<std::string> locks;
  for (const std::string& file : files)
    for (std::string& lock : companions(product, file))
      if (std::ranges::find(all, lock) == all.end()) {
        all.push_back(lock);
        locks.push_back(std::move(lock));
      }
  auto changes = git_changes(product, all);
  if (!changes) return std::nullopt;
  auto& [changed, fresh] = *changes;
  std::vector<std::string> wrote, built;
  for (const std::string& f : all) {
    const bool seen = std::ranges::find(changed, f) != changed.end() || std::ranges::find(fresh, f) != fresh.end();
    if (!seen) continue;
    (std::ranges::find(locks, f) == locks.end() ? wrote : built).push_back(f);
  }
  if (wrote.empty() && built.empty()) return std::nullopt;
  std::vector<std::string> commit{"commit"};
  commit.insert(commit.end(), wrote.begin(), wrote.end());
  commit.insert(commit.end(), built.begin(), built.end());
  commit.emplace_back("-m");
  commit.push_back(release_commit_message(version));
  // A file new to git is added first: a path git does not know yet stops a commit.
  std::string how = model::CommandSpec("git", std::move(commit)).display();
  if (!fresh.empty()) {
    std::vector<std::string> add{"add"};
    add.insert(add.end(), fresh.begin(), fresh.end());
    how = fmt::format("{}, then {}", model::CommandSpec("git", std::move(add)).display(), how);
  }
  const bool one = wrote.size() + built.size() == 1;
  std::string what = wrote.empty() ? std::string()
                                   : fmt::format("The release wrote {} into {}", version, fmt::join(wrote, ", "));
  if (!built.empty())
    what += fmt::format("{}{} changed {}", what.empty() ? "The release's" : "; its", what.empty() ? " build" : " build",
                        fmt::join(built, ", "));
  return fmt::format("{}; {} not committed. Commit {} on {} own in {}, so no other change goes with {}: {}", what,
                     one ? "it is" : "they are", one ? "it" : "them", one ? "its" : "their", product.root.string(),
                     one ? "it" : "them", how);
}

namespace {

// A version file that no longer says what this release read from it: when
// the files now say another version, another release wrote them meanwhile,
// which is said as such (nothing to detect again); else the error as it is.
Error raced(const model::Product& product, std::span<const detect::VersionFile> files, Error error) {
  if (files.empty()) return error;
  const detect::Detection now = detect::detect(product.root);
  if (now.version_files.empty() || now.version_files.front().version == files.front().version) return error;
  return msg(fmt::format(
      "The version files changed while this release was prepared ({}), so it wrote nothing: another release or an "
      "edit got there first. Run the release again to go on from {}.",
      refresh::files_with_versions(now.version_files), now.version.value_or(now.version_files.front().version)));
}

// What else in the folder still says the version a release replaces: a
// Python package's `__version__` that no version file covers.
std::vector<std::string> leftover_messages(const model::Product& product, std::span<const detect::VersionFile> files,
                                           std::string_view previous, std::string_view next) {
  std::vector<std::string> out;
  for (const std::string& file : version::leftover_versions(product.root, files, previous))
    out.push_back(fmt::format(
        "{} still says __version__ = \"{}\": the release writes {} into {} only, so the installed package would go "
        "on printing {}. Change that line too, or read the version with importlib.metadata.",
        file, previous, next, files.empty() ? std::string("VERSION") : files.front().path, previous));
  return out;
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
    auto wrote = version::set_version(product.root, files, next);
    if (!wrote) return std::unexpected(raced(product, files, std::move(wrote).error()));
    version::Written written = std::move(*wrote);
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
                                        bool preview, bool move_back) {
  refresh::VersionCheck check = PL_TRY(refresh::refresh_version(ctx.store, product_id));
  const model::Product& product = check.product;
  if (check.ready_made) return std::unexpected(ready_made(product));
  PL_TRY(version_files_read(check.unreadable));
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

  std::optional<pl::release::Suggestion> suggested;
  if (how.kind == semver::Bump::prerelease)
    if (auto log = changes_since_release(ctx, product, std::nullopt)) suggested = semver::suggest_bump(*log, current);
  std::string next = PL_TRY(next_version(current, how, suggested));
  out.release = Release(std::move(next), how.kind == semver::Bump::prerelease ? how.channel : model::Channel::stable);
  fill_from_history(ctx, product, out.release);
  append(out.messages, standing_messages(ctx, product, out.release.version, move_back));
  append(out.messages, leftover_messages(product, check.files, current, out.release.version));
  PL_TRY(plan_or_write(ctx, product, check.files, check.tag.has_value(), out));
  return out;
}

Result<PreparedRelease> set_release(const Context& ctx, std::string_view product_id, std::string_view given,
                                    bool preview, bool move_back) {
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
  PL_TRY(version_files_read(found.unreadable_version_files));
  PreparedRelease out;
  out.preview = preview;
  out.previous = product.version.value_or(found.version.value_or(found.version_invalid.value_or("none")));
  out.release = Release(wanted, channel_of(wanted));
  fill_from_history(ctx, product, out.release);
  append(out.messages, standing_messages(ctx, product, wanted, move_back));
  if (found.version) append(out.messages, leftover_messages(product, found.version_files, *found.version, wanted));
  PL_TRY(plan_or_write(ctx, product, found.version_files, version::versioned_by_tags(found), out));
  return out;
}

}  // namespace pl::flow::release
