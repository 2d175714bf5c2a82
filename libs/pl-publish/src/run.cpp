#include "pl/publish/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <mutex>

#include "pl/base/dates.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/go.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/package/checksum.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/release_record.hpp"
#include "pl/publish/request.hpp"
#include "pl/publish/stage.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/runner/run.hpp"

namespace pl::publish {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnnounce = announce::kKind;

// A store that must never get the same build twice.
bool sends_once(std::string_view kind) {
  return std::ranges::any_of(registry::built(),
                             [&](const DestinationInfo& info) { return info.kind == kind && info.sends_once; });
}

bool is_ours(const Context& ctx, const fs::path& folder) {
  const fs::path runs = (ctx.root() / "tmp" / "run").lexically_normal();
  return folder.parent_path().lexically_normal() == runs && own_pins::is_run_dir(folder);
}

bool settled(const PublishResult& r) { return !r.by_hand && !r.processing; }

struct AfterCheck {
  std::mutex mutex;
  std::function<void(const PublishInput&)> hook;
};

AfterCheck& after_check() {
  static auto* seam = new AfterCheck();
  return *seam;
}

std::function<void(const PublishInput&)> after_check_hook() {
  std::lock_guard held(after_check().mutex);
  return after_check().hook;
}

// What went out: the copies' files, then a site's files as listed for approval
// (its copy checks each one as it is made), each under its folder's name.
std::vector<stage::SentFile> sent_files(const stage::Staged& staged, const PublishInput& input, bool site_went) {
  std::vector<stage::SentFile> out = staged.files();
  if (site_went && input.sends) {
    const std::string folder = common::file_name(fs::path(input.sends->folder));
    for (const auto& f : input.sends->files) out.push_back(stage::SentFile{folder + "/" + f.path, f.size, f.sha256});
  }
  return out;
}

// Where the destination stands in the product as it is now, so a later
// rollback tells it from one that took its place; none when no destination
// or more than one is the one asked for.
std::optional<uint64_t> position_now(const Context& ctx, const PublishInput& input) {
  auto product = ctx.store.product(input.product.id);
  if (!product) return std::nullopt;
  std::optional<uint64_t> found;
  for (size_t i = 0; i < product->destinations.size(); ++i) {
    const model::DestinationConfig& d = product->destinations[i];
    // Only one of the same kind and name can be it; the full comparison may read files.
    if (d.kind != input.config.kind || d.label != input.config.label || !request_is_for(input, d)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// The job body: it owns the input, the kind and the request id, and does
// nothing before the starter says whether the request was marked started.
struct PublishWork {
  Context* ctx;
  std::shared_ptr<std::future<bool>> go;
  std::shared_ptr<const Destination> kind;
  PublishInput input;
  std::string request_id;
  std::chrono::milliseconds git_limit;

  Result<jobs::JobOutput> operator()(jobs::JobCtx job) const {
    if (!jobs::go_ahead(*go)) return std::unexpected(msg(std::string(jobs::kAlreadyStarted)));

    job.info(fmt::format("Publishing {} {} to {}", input.product.name, input.version, shown_name()));
    const std::optional<std::string> build = build_of(input);
    std::vector<stage::SentFile> sent;
    Result<PublishResult> outcome = publish(job, build, sent);
    append_history(job, build, outcome);
    if (!outcome) {
      // A key the service refused is said in words and marked, so every
      // view asks for a new one; the command and its answer stay in the log.
      if (auto said = note_refused_keys(ctx->secrets, *kind, input.config, outcome.error().display())) {
        job.info(outcome.error().display());
        outcome = std::unexpected(msg(std::move(*said)));
      }
      (void)ctx->approvals.fail(request_id, outcome.error().display());
      return std::unexpected(std::move(outcome).error());
    }
    const PublishResult& result = *outcome;
    if (settled(result) && input.config.kind != kAnnounce) record_release(job, result, sent);
    if (settled(result)) kind->after_success(*ctx, input);

    PublishInput named = input;
    named.config.label = shown_name();
    std::string said = summary(named, result);
    job.info(said);
    for (const auto& step : result.manual_steps) job.info("Next: " + step);
    return jobs::JobOutput{std::move(said), {}, json::to_value(result)};
  }

  // The destination's name as plans give it: told apart from a twin of its kind and label.
  std::string shown_name() const {
    if (auto at = position_now(*ctx, input))
      if (auto product = ctx->store.product(input.product.id)) return told_apart_name(*product, *at);
    return input.config.label;
  }

  // The tag the publish gave the version: the kind's own, else, when it
  // sent something, its channel's; empty when nothing moved.
  std::string tag_given(const PublishResult& result) const {
    if (result.tag) return *result.tag;
    if (result.already_published) return result.moved_tag.value_or("");
    if (result.by_hand || result.processing) return "";
    return kind->channel_tag(input.channel, input.version);
  }

  Result<PublishResult> publish(jobs::JobCtx& job, const std::optional<std::string>& build,
                                std::vector<stage::SentFile>& sent) const {
    // The kind is handed private copies of the approved files, never their
    // paths: what it sends cannot change after this check.
    const auto site = kind->site_folder(input);
    const stage::Staged staged = PL_TRY(
        stage::approved_copies(input.artifacts, ctx->root() / "tmp", site ? std::optional(site->path) : std::nullopt));
    if (staged.copied() > 0)
      job.info(fmt::format("Copied {} ({}) into a private folder, each checked against the SHA-256 you approved; only "
                           "the copy is sent.",
                           text::count(staged.copied(), "file"), common::size(staged.bytes())));
    PublishInput handed = input;
    handed.artifacts = staged.artifacts();
    if (auto hook = after_check_hook()) hook(handed);
    if (input.config.kind == kAnnounce) PL_TRY(announce::ensure_published(*ctx, input.product, input.version));
    const std::string head = fmt::format("{} {}", input.product.name, input.version);
    PublishResult already;
    already.already_published = true;
    switch (PL_TRY(published_before(*ctx, input, build))) {
      case SentBefore::published:
        job.info(fmt::format("{} was already published to {} (see publish history); nothing sent again.", head,
                             shown_name()));
        return already;
      case SentBefore::still_processing:
        job.info(fmt::format(
            "{} was already uploaded to {} and is still processing there; nothing sent again. Check the destination "
            "for the result.",
            head, shown_name()));
        already.processing = true;
        return already;
      case SentBefore::not_published:
        break;
    }
    common::CommandTimeout limit(common::command_limit(input.config));
    auto result = kind->execute(handed, ctx->secrets, job);
    if (result) sent = sent_files(staged, input, site.has_value());
    return result;
  }

  // One line whatever the outcome; a line that cannot be saved changes nothing else.
  void append_history(const jobs::JobCtx& job, const std::optional<std::string>& build,
                      const Result<PublishResult>& outcome) const {
    history::PublishRecord line;
    line.at = dates::now_rfc3339();
    line.destination = input.config.label;
    line.version = input.version;
    line.job_id = job.id();
    line.build = build;
    line.channel = input.channel;
    line.kind = input.config.kind;
    line.index = position_now(*ctx, input);
    if (outcome) {
      line.url = outcome->url;
      line.steps_left = outcome->manual_steps.size();
      line.ok = !outcome->by_hand;
      line.by_hand = outcome->by_hand;
      line.processing = outcome->processing;
      line.already = outcome->already_published;
      line.tag = tag_given(*outcome);
    } else {
      line.tag = "";
    }
    if (auto saved = history::append(ctx->store, input.product.id, line); !saved)
      job.info(fmt::format("Could not save publish history: {}", saved.error().display()));
    if (!outcome) keep_tag_found(job, outcome.error());
  }

  // A publish stopped at a tag the records did not know points above it:
  // the version found there is kept as there already, with that tag.
  void keep_tag_found(const jobs::JobCtx& job, const Error& error) const {
    const auto* with = error.get_if<error::WithData>();
    const json::Value* found = with && with->data ? with->data->find(history::kTagFound) : nullptr;
    const json::Value* tag = found ? found->find("tag") : nullptr;
    const json::Value* version = found ? found->find("version") : nullptr;
    if (!tag || !version || !tag->as_string() || !version->as_string()) return;
    history::PublishRecord line =
        history::reached(input.config, position_now(*ctx, input), *version->as_string(), job.id());
    line.channel = input.channel;
    line.already = true;
    line.tag = *tag->as_string();
    if (auto saved = history::append(ctx->store, input.product.id, line); !saved)
      job.info(fmt::format("Could not save publish history: {}", saved.error().display()));
  }

  // The release is marked published, with the folder's commit when git knows one.
  void record_release(const jobs::JobCtx& job, const PublishResult& result,
                      const std::vector<stage::SentFile>& sent) const {
    // Kept under the name that tells it from another destination of its label.
    std::string kept_as;
    if (auto at = position_now(*ctx, input))
      if (auto product = ctx->store.product(input.product.id)) kept_as = told_apart_name(*product, *at);
    release_record::Did did;
    did.nothing = result.already_published && !result.moved_tag;
    did.tag = tag_given(result);
    if (auto saved = release_record::record_published(ctx->store, input, result, job.id(), kept_as, sent, did);
        !saved) {
      job.info(fmt::format("Could not save the release record: {}", saved.error().display()));
      return;
    }
    auto commit = runner::capture(model::CommandSpec::git({"rev-parse", "--short", "HEAD"}), input.product.root,
                                  git_limit);
    std::optional<std::string> found;
    if (commit && !commit->empty()) found = *commit;
    (void)release_record::note_commit(ctx->store, input.product.id, input.version, found);
  }
};

}  // namespace

Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id) {
  return run_approved(ctx, request_id, kCommitLimit);
}

Result<jobs::JobRecord> run_approved(Context& ctx, std::string_view request_id, std::chrono::milliseconds git_limit) {
  // Ids come from outside: nothing is read under one of another form.
  if (!approvals::is_approval_id(request_id))
    return std::unexpected(not_found(fmt::format("approval {}", request_id)));
  const approvals::Approval request = PL_TRY(ctx.approvals.get(request_id));
  if (request.action != "publish")
    return std::unexpected(
        msg(fmt::format("request {} is a {} request, not a publish", request.id, request.action)));
  if (request.state != approvals::ApprovalState::approved)
    return std::unexpected(msg(approvals::not_approved(
        request, fmt::format("request {} is {}; only an approved request can run", request.id,
                             approvals::state_word(request.state)))));
  PublishInput input = PL_TRY(json::from_value<PublishInput>(request.payload));
  if (input.work_dir && !is_ours(ctx, *input.work_dir))
    return std::unexpected(msg(fmt::format(
        "request {} names {} as its work folder, which is not one of Portlark's; nothing ran. Ask for the publish "
        "again.",
        request.id, *input.work_dir)));
  std::shared_ptr<const Destination> kind = registry::destination(input.config.kind);
  if (!kind) return std::unexpected(msg(fmt::format("unknown destination kind: {}", input.config.kind)));

  std::string title = fmt::format("Publish {} {} to {}", input.product.name, input.version, input.config.label);
  std::promise<bool> signal;
  auto go = std::make_shared<std::future<bool>>(signal.get_future());
  std::string product_id = input.product.id;
  // The version it sends, so the window tells this version's publishes from an older one's.
  json::Value data = json::Value::object({{"version", input.version}});
  PublishWork work{&ctx, go, std::move(kind), std::move(input), request.id, git_limit};
  const jobs::JobRecord record =
      PL_TRY(ctx.jobs->spawn_with(std::move(product_id), jobs::JobKind::publish, std::move(title), false,
                                  std::move(data), [work = std::move(work)](jobs::JobCtx job) { return work(job); }));

  // The job id goes on the request first, so only one starter can win it and
  // a later start-up sees whose job it was.
  auto started = [&]() -> Status {
    if (!PL_TRY(ctx.approvals.attach_job(request.id, record.id))) return std::unexpected(msg(std::string(jobs::kAlreadyStarted)));
    PL_TRY(ctx.approvals.start(request.id, record.id));
    return ok();
  }();
  if (!started) {
    signal.set_value(false);
    ctx.jobs->cancel(record.id);
    return std::unexpected(std::move(started).error());
  }
  signal.set_value(true);
  return record;
}

Result<SentBefore> published_before(const Context& ctx, const PublishInput& input,
                                    const std::optional<std::string>& build) {
  if (!sends_once(input.config.kind)) return SentBefore::not_published;
  auto lines = history::try_history(ctx.store, input.product.id);
  if (!lines)
    return std::unexpected(msg(fmt::format(
        "The publish history of {} cannot be read ({}), so Portlark cannot tell whether {} was already sent. "
        "Nothing was sent.",
        input.product.name, lines.error().display(), input.version)));
  bool processing = false;
  // A line that names its destination's kind and place is of that one alone,
  // not of another with the same name.
  std::optional<std::optional<uint64_t>> here;
  const auto this_one = [&](const history::PublishRecord& line) {
    if (line.kind && *line.kind != input.config.kind) return false;
    if (!line.index) return true;
    if (!here) here = position_now(ctx, input);
    return !*here || **here == *line.index;
  };
  for (const auto& line : *lines) {
    const bool same = line.ok && !line.by_hand && line.destination == input.config.label &&
                      line.version == input.version && line.build == build && line.channel == input.channel &&
                      this_one(line);
    if (!same) continue;
    if (!line.processing) return SentBefore::published;
    processing = true;
  }
  return processing ? SentBefore::still_processing : SentBefore::not_published;
}

std::string_view sent_before_words(SentBefore sent) {
  switch (sent) {
    case SentBefore::published:
      return "published";
    case SentBefore::still_processing:
      return "still processing";
    case SentBefore::not_published:
      break;
  }
  return "not published";
}

std::optional<std::string> build_of(const PublishInput& input) {
  std::optional<std::string> number = common::opt(input.config, "build_number");
  if (!number) number = common::opt(input.config, "version_code");
  if (input.artifacts.empty()) return number;
  const model::Artifact& first = input.artifacts.front();
  std::string digest;
  if (first.sha256) {
    digest = *first.sha256;
  } else if (auto computed = package::checksum::sha256_file(first.path)) {
    digest = std::move(*computed);
  } else {
    return number;
  }
  return number ? fmt::format("{}+sha256:{}", *number, digest) : "sha256:" + digest;
}

void set_after_check_for_tests(std::function<void(const PublishInput&)> hook) {
  std::lock_guard held(after_check().mutex);
  after_check().hook = std::move(hook);
}

std::string summary(const PublishInput& input, const PublishResult& result) {
  const std::string head = fmt::format("{} {}", input.product.name, input.version);
  const std::string& label = input.config.label;
  std::string out;
  if (result.processing)
    out = fmt::format("Uploaded {} to {}; it is still processing there, so it is not published yet.", head, label);
  else if (input.config.kind == kAnnounce)
    out = fmt::format("Announced {} on {}.", head, label);
  else if (result.already_published && result.moved_tag)
    out = fmt::format("{} was already on {}; nothing sent again, and its tag {} now points at it.", head, label,
                      *result.moved_tag);
  else if (result.already_published)
    out = fmt::format("{} was already on {}; nothing sent again.", head, label);
  else if (!result.manual_steps.empty())
    out = fmt::format("{} is ready for {}; {} left.", head, label,
                      text::count(result.manual_steps.size(), "manual step"));
  else
    out = fmt::format("Published {} to {}.", head, label);
  if (result.url) out += " " + *result.url;
  return out;
}

}  // namespace pl::publish
