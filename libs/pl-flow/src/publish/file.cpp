// Filing a publish request: the inputs, the destination, the version gate,
// the release notes, the checks that refuse before anything is filed, and the
// notes for the approver.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "pl/base/text.hpp"
#include "pl/flow/publish.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/sample.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/kinds/gitlab.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/store_checks.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/history.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"

namespace pl::flow::publish {

namespace {

namespace lib = pl::publish;
using model::Artifact;
using model::DestinationConfig;
using model::Product;

constexpr std::chrono::seconds kGitLimit{5};
constexpr size_t kShortCommit = 7;

bool is_announcement(const Product& product, size_t index) {
  return index < product.destinations.size() && product.destinations[index].kind == lib::announce::kKind;
}

bool blank(std::string_view text) { return text::trim_unicode(text).empty(); }

// The request's files are the newest files, path for path in the same order.
bool newest_files(const std::vector<Artifact>& files, const std::vector<Artifact>& newest) {
  return !files.empty() && std::ranges::equal(files, newest, {}, &Artifact::path, &Artifact::path);
}

const std::string* text_member(const json::Value& data, std::string_view key) {
  const json::Value* value = data.find(key);
  return value ? value->as_string() : nullptr;
}

// A warning when the newest CI files still there were built for another
// commit than the folder's; none whenever something cannot be told.
std::optional<std::string> stale_ci_note(const Context& ctx, const Product& product) {
  auto job = lib::stale_ci_note(*ctx.jobs, product.id);
  if (!job) return std::nullopt;
  const std::string* version = text_member(job->data, "version");
  if (version ? !product.version || *version != *product.version : product.version.has_value())
    return std::nullopt;
  const std::string* built_for = text_member(job->data, "commit");
  if (!built_for) return std::nullopt;
  auto head = runner::capture(model::CommandSpec::git({"rev-parse", "HEAD"}), product.root, kGitLimit);
  if (!head) return std::nullopt;
  const std::string_view commit = text::trim_unicode(*head);
  if (commit.empty() || commit == *built_for) return std::nullopt;
  return fmt::format(
      "Left out the files from CI: they were built for {}, this folder is on {}. Get the files for this commit with "
      "portlark ci files {}.",
      built_for->substr(0, kShortCommit), commit.substr(0, kShortCommit), product.id);
}

struct PageNotes {
  std::optional<std::string> note;
  std::optional<std::string> pin;
};

Result<Filed> as_filed(Result<lib::Filed> filed) {
  if (!filed) return std::unexpected(std::move(filed.error()));
  return Filed{std::move(filed->request), filed->already_waiting, std::nullopt};
}

// A release page's tag points at HEAD only once HEAD is pushed: say so when
// it is not, and pin the tag to HEAD when it is and no target was chosen.
PageNotes release_page_notes(const Product& product, const DestinationConfig& config) {
  const bool page = (config.kind == lib::github::kKind && !lib::github::makes_test_repo(config)) ||
                    config.kind == lib::gitlab::kKind;
  if (!page) return {};
  auto head = lib::github::head_state(product.root);
  if (!head) return {};
  PageNotes out;
  if (!head->on_remote) {
    const std::string_view branch = head->remote_branch;
    out.note = fmt::format("This commit is not on {} yet: the tag will point at {} instead. Push first.",
                           branch.substr(0, branch.find('/')), branch);
  }
  if (!lib::common::opt(config, "target") && head->on_remote) out.pin = head->commit;
  return out;
}

Result<Filed> request_publish_checked(Context& ctx, const Product& given, size_t index, std::string_view version,
                                      std::vector<Artifact> files, std::string notes,
                                      approvals::Requester requester, bool move_back) {
  // A scope given here changed the stored product: the checks take it as saved.
  std::optional<Product> rescoped;
  if (PL_TRY(lib::command::ensure_scope(ctx, given, index))) rescoped = PL_TRY(ctx.store.product(given.id));
  const Product& product = rescoped ? *rescoped : given;
  std::unique_ptr<lib::Destination> kind;
  if (index < product.destinations.size()) kind = lib::registry::destination(product.destinations[index].kind);
  // The filing itself words a missing destination or kind.
  if (!kind)
    return as_filed(lib::request_publish_with(ctx, product, index, version, std::move(files), std::move(notes),
                                              requester, {}, std::nullopt));

  const DestinationConfig& config = product.destinations[index];
  if (config.kind == lib::announce::kKind) files.clear();
  // A file gone is made again the way it was made: a build alone needs no package step.
  if (!files.empty()) PL_TRY(lib::common::ensure_present(files, sample::made_again(ctx, product, files)));
  PL_TRY(lib::ensure_files(product, *kind, config, files));
  PL_TRY(lib::store_checks::ensure_passes(ctx, product, config.kind, config.label));
  auto status = lib::setup_status_checked(kind->info(), config, ctx.secrets);
  if (!status.ready)
    return std::unexpected(msg(lib::not_ready_message(product.id, index, config.label, status.missing, requester)));
  PL_TRY(kind->check_request(product, config, std::string(lib::channel::bare_version(version))));

  std::vector<std::string> approver_notes;
  if (auto note = stale_ci_note(ctx, product)) approver_notes.push_back(std::move(*note));
  PageNotes page = release_page_notes(product, config);
  if (page.note) approver_notes.push_back(std::move(*page.note));
  return as_filed(lib::request_publish_with(ctx, product, index, version, std::move(files), std::move(notes),
                                            requester, std::move(approver_notes), std::move(page.pin), move_back));
}

}  // namespace

// Release notes go public and stand in the plan the person approves: typed
// ones are checked before anything else happens, notes taken from a release
// or the change log before they are filed.
Status check_notes(std::string_view notes) {
  if (auto why = text_refusal("The release notes' text", notes,
                              TextRule{kMaxNotesBytes, true, "the text of release notes"}))
    return std::unexpected(msg(std::move(*why)));
  return ok();
}

Result<Filed> file_at(Context& ctx, const Product& product, size_t index, PublishInputs inputs,
                      approvals::Requester requester) {
  const bool announcement = is_announcement(product, index);
  if (announcement) inputs.files.clear();
  if (!inputs.newest) inputs.newest = sample::latest_artifacts(ctx, product);
  if (!inputs.version_checked && newest_files(inputs.files, *inputs.newest))
    PL_TRY(ensure_version_matches(ctx, product, inputs.version, true));
  if (!announcement && blank(inputs.notes)) inputs.notes = PL_TRY(notes_for(ctx, product, inputs.version));
  PL_TRY(check_notes(inputs.notes));
  return request_publish_checked(ctx, product, index, inputs.version, std::move(inputs.files),
                                 std::move(inputs.notes), requester, inputs.move_back);
}

Result<Filed> file(Context& ctx, const Product& product, FileAsk ask) {
  if (ask.notes) PL_TRY(check_notes(*ask.notes));
  PublishInputs inputs;
  if (ask.files) {
    inputs.version = ask.version.value_or("");
    inputs.files = std::move(*ask.files);
    inputs.notes = ask.notes.value_or("");
  } else {
    inputs = PL_TRY(publish_inputs(ctx, product, ask.version));
    if (ask.notes && !blank(*ask.notes)) inputs.notes = std::move(*ask.notes);
  }
  inputs.move_back = ask.move_back;
  // The product as the version refresh saved it, else as the caller read it.
  std::optional<Product> refreshed = std::move(inputs.refreshed);
  inputs.refreshed.reset();
  const Product& current = refreshed ? *refreshed : product;
  if (const auto* typed = std::get_if<std::string>(&ask.to))
    return request_publish_adding(ctx, current, *typed, std::move(inputs), ask.requester);
  return file_at(ctx, current, std::get<size_t>(ask.to), std::move(inputs), ask.requester);
}

Status ensure_version_matches(const Context& ctx, const Product& product, std::string_view version, bool check) {
  if (!check) return ok();
  auto newest = sample::latest_artifacts_version(ctx, product);
  if (!newest) return ok();
  const std::string built(lib::channel::bare_version(newest->version));
  if (built == lib::channel::bare_version(version)) return ok();
  const bool package = newest->source == sample::VersionSource::package;
  return std::unexpected(msg(fmt::format("The newest {} is {}. {} {} first, or publish {}.",
                                         package ? "package" : "build", built, package ? "Package" : "Build",
                                         version, built)));
}

Result<std::string> notes_for(const Context& ctx, const Product& product, std::string_view version) {
  const std::string wanted(lib::channel::bare_version(version));
  const auto releases = pl::release::history::releases(ctx.store, product.id);
  auto same = std::ranges::find(releases, wanted, &pl::release::Release::version);
  if (same != releases.end() && !blank(same->notes)) return same->notes;
  const std::string today = store::local_date();
  // Notes without the change log are still notes the person can edit.
  auto changes =
      release::changes_since_release(ctx, product, std::nullopt, wanted).value_or(pl::release::Changelog{});
  return pl::release::changelog::render_markdown(changes, wanted, today);
}

}  // namespace pl::flow::publish
