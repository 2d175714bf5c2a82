#include "pl/publish/request.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/host.hpp"
#include "pl/package/compliance.hpp"
#include "pl/package/formats.hpp"
#include "pl/publish/announce.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/publish/kinds/command.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/run.hpp"
#include "pl/publish/site_files.hpp"
#include "pl/publish/standing.hpp"
#include "pl/publish/store_checks.hpp"
#include "pl/release/history.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/store.hpp"

namespace pl::publish {

namespace {

namespace fs = std::filesystem;
using approvals::Approval;
using jobs::JobKind;
using jobs::JobRecord;
using jobs::JobState;
using model::DestinationConfig;

constexpr std::string_view kAction = "publish";
constexpr std::string_view kAnnounce = announce::kKind;
constexpr size_t kMaxVersion = 64;

bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '+';
}

bool same_files(const std::vector<model::Artifact>& a, const std::vector<model::Artifact>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const model::Artifact& x, const model::Artifact& y) {
    return x.path == y.path && x.sha256 == y.sha256;
  });
}

// Whether a waiting request would publish exactly what `b` publishes.
bool same_publish(const PublishInput& a, const PublishInput& b) {
  if (!(a.config == b.config) || a.version != b.version || !same_files(a.artifacts, b.artifacts)) return false;
  if (a.announce != b.announce || a.project_files != b.project_files || a.programs != b.programs) return false;
  if (a.sends != b.sends || a.tag != b.tag || a.moves_back != b.moves_back) return false;
  if (a.config.kind == kAnnounce) return a.notes == b.notes && a.product.name == b.product.name;
  return true;
}

std::string test_setting_note(std::string_view key, std::string_view value) {
  return fmt::format(
      "The test setting {} is on, so this destination's keys go to {} and not to the real service. Remove it unless "
      "you are testing.",
      key, common::host_of(value));
}

bool signed_on_a_mac(const fs::path& path) {
  const std::string ext = text::to_ascii_lower(path.extension().string());
  return ext == ".app" || ext == ".dmg" || ext == ".pkg";
}

// The titles of the warning and failed checks a packaging job recorded.
std::vector<std::string> flagged_titles(const JobRecord& job) {
  std::vector<std::string> out;
  const json::Value* checks = job.data.find("checks");
  const json::Array* list = checks ? checks->as_array() : nullptr;
  if (!list) return out;
  for (const json::Value& check : *list) {
    const json::Value* level = check.find("level");
    const json::Value* title = check.find("title");
    const std::string* word = level ? level->as_string() : nullptr;
    const std::string* name = title ? title->as_string() : nullptr;
    if (word && name && (*word == "warn" || *word == "fail")) out.push_back(*name);
  }
  return out;
}

// Whether Portlark's rollback takes this release back by its own work: the
// tool's command (npm's dist-tag, a tag of an image), or the older site sent
// again. A step the person does by hand, or a feed put back alone, is no undo.
bool rolled_back_by_portlark(const Destination& kind, const PublishInput& input) {
  const release::rollback::Recipe* recipe = kind.rollback_recipe();
  if (recipe == nullptr) return false;
  if (recipe->resends_site) return kind.site_folder(input).has_value();
  return !recipe->tool.empty() && !recipe->feed_only;
}

// Where the version stands at the destination: a version below the channel's
// current release goes out on its own line's tag unless the person chose to
// move the tag back; one the destination has, with its tag on it already,
// is refused before anything is filed. The plan's sentences.
Result<std::vector<std::string>> take_standing(const Context& ctx, const Destination& kind, PublishInput& input,
                                               size_t index, bool move_back, approvals::Requester requester) {
  std::vector<std::string> notes;
  if (input.config.kind == kAnnounce) return notes;
  const auto lines = history::history(ctx.store, input.product.id);
  const standing::Standing st = standing::of(kind, input.product, index, input.version, lines);
  if (kind.info().sends_once) {
    if (PL_TRY(published_before(ctx, input, build_of(input))) == SentBefore::published)
      return std::unexpected(msg(fmt::format(
          "{} {} was already published to {} (see publish history): nothing would be sent again, so nothing was "
          "filed. Raise the version (or the build number) to publish something new.",
          input.product.name, input.version, st.name)));
  } else if (auto none = standing::nothing_to_do(st, input.version); none && st.line_tag) {
    return std::unexpected(msg(std::move(*none)));
  } else if (st.sent && !st.below && !st.line_tag) {
    notes.push_back(fmt::format("{} went to {} before; this sends it again.", input.version, st.name));
  }
  if (st.below) {
    // An index that ranks by version cannot be moved back: the word changes nothing there.
    if (move_back && !st.ranked)
      input.moves_back = st.current;
    else if (st.line_tag && st.below_line)
      return std::unexpected(msg(*standing::below_note(st, input.version, false, standing::how_to_move(requester))));
    else if (st.line_tag)
      input.tag = st.line_tag;
    notes.push_back(*standing::below_note(st, input.version, move_back, standing::how_to_move(requester)));
  }
  if (auto note = standing::after_its_stable(release::history::releases(ctx.store, input.product.id), input.version))
    notes.push_back(std::move(*note));
  return notes;
}

Result<Filed> file_request(Context& ctx, const model::Product& given, size_t index, std::string_view given_version,
                           std::vector<model::Artifact> files, std::string notes, approvals::Requester requester,
                           std::vector<std::string> extra_notes, std::optional<std::string> target, bool move_back) {
  // A scope given here changed the stored product: the filing takes it as saved.
  std::optional<model::Product> rescoped;
  if (PL_TRY(command::ensure_scope(ctx, given, index))) rescoped = PL_TRY(ctx.store.product(given.id));
  const model::Product& product = rescoped ? *rescoped : given;
  const std::string_view product_id = product.id;
  if (index >= product.destinations.size())
    return std::unexpected(not_found(fmt::format("destination {} of {}", index, product.name)));
  DestinationConfig config = product.destinations[index];
  // The destination as the filing read it, compared with the stored one when the request is filed.
  const DestinationConfig as_read = config;
  auto kind = registry::destination(config.kind);
  if (!kind) return std::unexpected(msg(fmt::format("unknown destination kind: {}", config.kind)));

  const std::string version(channel::bare_version(given_version));
  if (version.empty()) return std::unexpected(msg("a version is needed to publish"));
  PL_TRY(check_version(version));
  const bool announcement = config.kind == kAnnounce;
  if (announcement) files.clear();
  PL_TRY(ensure_files(product, *kind, config, files));

  // The job list is read at most once however many of the steps ask for it.
  const store_checks::JobsOnce job_list = store_checks::jobs_once(ctx, product.id);
  PL_TRY(store_checks::ensure_passes(product, config.kind, config.label, job_list, package::compliance::compliance));
  if (auto status = setup_status(kind->info(), config, ctx.secrets); !status.ready)
    return std::unexpected(msg(not_ready_message(product_id, index, config.label, status.missing, requester)));

  std::optional<announce::AnnounceFacts> facts;
  if (announcement) {
    auto prepared = PL_TRY(announce::prepare(ctx, product, config, version, notes));
    facts = std::move(prepared.facts);
    notes = std::move(prepared.text);
    std::move(prepared.warnings.begin(), prepared.warnings.end(), std::back_inserter(extra_notes));
  }
  // A site folder is pinned file by file below; its whole-folder digest
  // (its .git and ignored files too) would only stop a sound publish.
  PublishInput probe;
  probe.product = product;
  probe.config = config;
  probe.version = version;
  probe.artifacts = files;
  const auto site = kind->site_folder(probe);
  PL_TRY(common::pin_artifacts(files, site ? std::optional<fs::path>(site->path) : std::nullopt));
  site_files::size_as_sent(files);
  if (target) config.settings["target"] = *target;
  kind->fill_from_build(config, files);
  // Test addresses would send stored keys wherever they point: this machine only.
  const auto api_base = PL_TRY(common::test_base(config, "api_base"));
  const auto token_url = PL_TRY(common::test_base(config, "token_url"));

  PublishInput input;
  if (kind->uses_work_dir(config)) input.work_dir = own_pins::new_run_dir(ctx.root(), "ap").string();
  input.product = product;
  input.channel = config.channel;
  input.config = std::move(config);
  input.version = version;
  input.artifacts = std::move(files);
  input.notes = std::move(notes);
  input.announce = std::move(facts);
  kind->pin(input);
  if (kind->site_folder(input)) PL_TRY(site_files::prepare(*kind, input, ctx.secrets.quiet_values().values));
  std::vector<std::string> standing_notes = PL_TRY(take_standing(ctx, *kind, input, index, move_back, requester));

  if (auto waiting = waiting_request(ctx, input)) return Filed{std::move(*waiting), true};

  // Every text of the plan names a destination by what tells it from a twin.
  const std::string name = told_apart_name(product, index);
  PublishInput shown = input;
  shown.config.label = name;
  approvals::Plan plan = PL_TRY(kind->plan(shown));
  if (plan.irreversible && rolled_back_by_portlark(*kind, input)) {
    plan.irreversible = false;
    // Where the person goes back: the window's Releases tab for a request it
    // filed, and for an agent's where the app is there to read it; else the command.
    const bool window = requester == approvals::Requester::app ||
                        (requester == approvals::Requester::mcp && model::app_here());
    const std::string how = window ? "with Go back on the Releases tab"
                                   : fmt::format("(portlark rollback {} <version>)", product.id);
    plan.notes.push_back(fmt::format(
        "Portlark can go back to an earlier release here afterwards {}; what was already downloaded stays with "
        "whoever got it.",
        how));
  }
  if (auto apart = told_apart(product, index)) {
    plan.title += " at " + *apart;
    if (plan.destination == input.config.label) plan.destination = name;
  }
  std::vector<std::string> front;
  // What the site scan could not judge comes first, before the files it is among.
  if (input.sends)
    if (auto doubts = site_files::doubts_note(*input.sends)) front.push_back(std::move(*doubts));
  if (auto note = account_note(*kind, input.config)) front.push_back(std::move(*note));
  if (token_url) front.push_back(test_setting_note("token_url", *token_url));
  if (api_base) front.push_back(test_setting_note("api_base", *api_base));
  plan.notes.insert(plan.notes.begin(), front.begin(), front.end());
  if (kind->publishes_notes(input.config) && !text::trim_unicode(input.notes).empty())
    plan.release_notes = std::string(text::trim_unicode(input.notes));
  std::move(standing_notes.begin(), standing_notes.end(), std::back_inserter(plan.notes));
  std::move(extra_notes.begin(), extra_notes.end(), std::back_inserter(plan.notes));
  for (auto& note : kind->request_notes(ctx, input, requester)) plan.notes.push_back(std::move(note));
  for (auto& note : package_notes(job_list(), input.artifacts)) plan.notes.push_back(std::move(note));

  // Paths that are no UTF-8 would be stored changed and point elsewhere later.
  for (const auto& file : input.artifacts) PL_TRY(model::check_paths(file));
  json::Value payload = json::to_value(input);
  // The look for a waiting request and the filing are one step under the
  // library's lock, so publishes asked at once, in any process, file one
  // request; and a destination changed meanwhile (whose withdrawal of waiting
  // requests may already have run) files none for its old form.
  return ctx.store.with_library_locked([&](const store::Library& library) -> Result<Filed> {
    auto stored = std::ranges::find(library.products, product.id, &model::Product::id);
    if (stored == library.products.end() || index >= stored->destinations.size() ||
        !(stored->destinations[index] == as_read))
      return std::unexpected(msg(fmt::format(
          "{} was changed while this request was being filed, so nothing was filed. Ask again to publish with its "
          "settings as they are now.",
          as_read.label)));
    if (auto waiting = waiting_request(ctx, input)) return Filed{std::move(*waiting), true};
    Approval filed = PL_TRY(ctx.approvals.request(product.id, kAction, std::move(payload), std::move(plan), requester));
    return Filed{std::move(filed), false};
  });
}

}  // namespace

Result<Filed> request_publish_with(Context& ctx, const model::Product& product, size_t index, std::string_view version,
                                   std::vector<model::Artifact> files, std::string notes,
                                   approvals::Requester requester, std::vector<std::string> extra_notes,
                                   std::optional<std::string> target, bool move_back) {
  return file_request(ctx, product, index, version, std::move(files), std::move(notes), requester,
                      std::move(extra_notes), std::move(target), move_back);
}

Result<Filed> request_publish_once(Context& ctx, std::string_view product_id, size_t index, std::string_view version,
                                   std::vector<model::Artifact> files, std::string notes,
                                   approvals::Requester requester) {
  const model::Product product = PL_TRY(ctx.store.product(product_id));
  return file_request(ctx, product, index, version, std::move(files), std::move(notes), requester, {},
                      std::nullopt, false);
}

Status ensure_files(const model::Product& product, const Destination& kind, const DestinationConfig& config,
                    const std::vector<model::Artifact>& files) {
  if (!files.empty()) return common::ensure_present(files);
  if (!kind.uploads_files(config)) return ok();
  // A site published as its folder runs nothing to build: its one "build"
  // only gathers the folder, so the sentence does not ask for a real one.
  const bool needs_no_build = std::ranges::all_of(product.targets, [](const model::Target& t) {
    return !t.enabled || t.build.empty();
  });
  if (package::formats::is_website(product) && needs_no_build)
    return std::unexpected(msg(fmt::format(
        "Nothing to publish yet: {} needs no build, but Portlark takes its folder from a build record. Build it "
        "once (nothing runs and no yes is asked), then publish again.",
        product.name)));
  if (package::formats::is_website(product))
    return std::unexpected(msg(fmt::format(
        "Nothing to publish yet: build {} first, then send its built folder to a site host (Netlify, Vercel, "
        "Cloudflare or your own server).",
        product.name)));
  return std::unexpected(msg(fmt::format("Nothing to publish yet: build and package {} first.", product.name)));
}

Status check_version(std::string_view version) {
  const bool good = !version.empty() && version.size() <= kMaxVersion && version.front() != '.' &&
                    version.front() != '-' && version.front() != '+' &&
                    std::all_of(version.begin(), version.end(), version_char);
  if (good) return ok();
  return std::unexpected(msg(fmt::format(
      "\"{}\" is not a version Portlark passes on: use letters, digits, dots, dashes and +, starting with a letter "
      "or digit.",
      version)));
}

std::optional<Approval> waiting_request(const Context& ctx, const PublishInput& input) {
  for (Approval& request : ctx.approvals.waiting()) {
    if (request.action != kAction || request.product_id != input.product.id) continue;
    auto stored = json::from_value<PublishInput>(request.payload);
    if (stored && same_publish(*stored, input)) return std::move(request);
  }
  return std::nullopt;
}

namespace {

// Settings that say where a destination sends to, in the order they are looked at.
constexpr std::string_view kPlaceKeys[] = {"registry", "host", "server", "url", "endpoint", "bucket",
                                           "path", "folder", "repo", "repository", "image", "site"};

// A setting as a place: an address by its host, anything else as it is.
std::string as_place(std::string_view value) {
  const std::string_view v = text::trim_unicode(value);
  if (v.starts_with("http://") || v.starts_with("https://")) return common::host_of(v);
  return std::string(v);
}

}  // namespace

std::optional<std::string> told_apart(const model::Product& product, size_t index) {
  const auto& list = product.destinations;
  if (index >= list.size()) return std::nullopt;
  const DestinationConfig& mine = list[index];
  std::vector<const DestinationConfig*> twins;
  for (size_t i = 0; i < list.size(); ++i)
    if (i != index && list[i].kind == mine.kind && list[i].label == mine.label) twins.push_back(&list[i]);
  if (twins.empty()) return std::nullopt;
  auto kind = registry::destination(mine.kind);
  auto place_of = [&](const DestinationConfig& d) { return kind ? kind->place(d) : std::nullopt; };
  if (auto here = place_of(mine); here && !here->empty() && std::ranges::none_of(twins, [&](const auto* t) {
        return place_of(*t) == here;
      }))
    return here;
  for (std::string_view key : kPlaceKeys) {
    auto value = common::opt(mine, key);
    if (!value) continue;
    if (std::ranges::none_of(twins, [&](const auto* t) { return common::opt(*t, key) == value; }))
      return as_place(*value);
  }
  return fmt::format("destination {}", index);
}

std::string told_apart_name(const model::Product& product, size_t index) {
  if (index >= product.destinations.size()) return {};
  const std::string& label = product.destinations[index].label;
  if (auto apart = told_apart(product, index)) return fmt::format("{} at {}", label, *apart);
  return label;
}

bool request_is_for(const PublishInput& input, const DestinationConfig& config) {
  auto kind = registry::destination(config.kind);
  if (!kind) return input.config == config;
  PublishInput now = input;
  now.config = config;
  kind->fill_from_build(now.config, now.artifacts);
  kind->pin(now);
  DestinationConfig then = input.config;
  now.config.settings.erase("target");
  then.settings.erase("target");
  return now.config == then;
}

std::vector<std::string> package_notes(std::span<const JobRecord> jobs, const std::vector<model::Artifact>& files) {
  std::vector<const JobRecord*> kept;
  for (const JobRecord& job : jobs)
    if ((job.kind == JobKind::package || job.kind == JobKind::notarize) && job.state == JobState::succeeded)
      kept.push_back(&job);
  std::vector<std::string> notes;
  for (const auto& file : files) {
    if (!signed_on_a_mac(file.path)) continue;
    auto made = std::find_if(kept.begin(), kept.end(), [&](const JobRecord* job) {
      return std::any_of(job->artifacts.begin(), job->artifacts.end(),
                         [&](const model::Artifact& a) { return a.path == file.path; });
    });
    if (made == kept.end()) continue;
    auto titles = flagged_titles(**made);
    if (titles.empty()) continue;
    notes.push_back(fmt::format(
        "{}: {}. macOS will block it on other Macs. Sign it with a Developer ID, notarize it and package again.",
        common::file_name(file.path), fmt::join(titles, "; ")));
  }
  return notes;
}

std::vector<std::string> package_notes(const jobs::JobManager& jobs, std::string_view product_id,
                                       const std::vector<model::Artifact>& files) {
  return package_notes(jobs.list(product_id, store_checks::kJobLimit), files);
}

std::optional<JobRecord> stale_ci_note(std::span<const JobRecord> jobs) {
  for (const JobRecord& job : jobs) {
    if (job.kind != JobKind::other || job.state != JobState::succeeded) continue;
    const json::Value* step = job.data.find("step");
    const std::string* word = step ? step->as_string() : nullptr;
    if (!word || *word != "ci-files") continue;
    const bool present = std::any_of(job.artifacts.begin(), job.artifacts.end(), [](const model::Artifact& a) {
      std::error_code ec;
      return fs::is_regular_file(a.path, ec);
    });
    if (present) return job;
  }
  return std::nullopt;
}

std::optional<JobRecord> stale_ci_note(const jobs::JobManager& jobs, std::string_view product_id) {
  return stale_ci_note(jobs.list(product_id, store_checks::kJobLimit));
}

}  // namespace pl::publish
