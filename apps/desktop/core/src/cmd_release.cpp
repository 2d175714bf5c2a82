// The release screen: the saved releases, edited one version at a time and
// compared; the versions a bump would give and the change log since the last
// release; the rollback commands, a preview that files nothing and the
// request that is filed only when its plan has something to do; update feeds
// written from a saved release; feed health checks and their short history;
// updater keys.
#include "pl/desktop/cmd_release.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/detection.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/history.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/compare.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/store/names.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop::cmd_release {

// The answers of bump_preview and changelog.
struct BumpPreview {
  // Kept as the product or the saved release spells it, or "0.0.0" when neither has one. The
  // options are worked out from its release form, so their base can be spelled differently from
  // this text.
  std::string current;
  std::string source;  // "product", "release" or "none"
  // In the fixed order of bump_options: patch, minor, major, beta, alpha.
  std::vector<BumpOption> options;
  model::Channel channel = model::Channel::stable;  // the current version's, by its form (1.0.1-beta.1: beta)
};

// The id comes from bump_id, so it is one of the five ids that bump_options gives and a page can
// match the two by it.
struct SuggestedBump {
  std::string id;
  std::string version;
  std::string reason;
};

// Filled by changelog. The version and the markdown follow the page's argument, while the
// suggestion follows the product's own version, so the two can name different versions.
struct ChangelogText {
  std::string version;  // as the page sent it
  std::string markdown;
  std::optional<std::string> from;
  std::string to;
  // Entries in the log, not lines of the markdown.
  uint64_t count = 0;
  std::optional<SuggestedBump> suggested;
};

}  // namespace pl::desktop::cmd_release

template <>
struct pl::json::Record<pl::desktop::cmd_release::BumpPreview> {
  using T = pl::desktop::cmd_release::BumpPreview;
  static constexpr std::string_view name = "BumpPreview";
  static constexpr auto fields =
      std::make_tuple(Field<&T::current>{"current", Need::Required}, Field<&T::source>{"source", Need::Required},
                      Field<&T::options>{"options", Need::Required}, Field<&T::channel>{"channel", Need::Default});
};

template <>
struct pl::json::Record<pl::desktop::cmd_release::SuggestedBump> {
  using T = pl::desktop::cmd_release::SuggestedBump;
  static constexpr std::string_view name = "SuggestedBump";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::version>{"version", Need::Required},
                      Field<&T::reason>{"reason", Need::Required});
};

// `from` and `suggested` are the two members that can be absent. Both are written as null instead
// of being left out, so the keys are there in either case.
template <>
struct pl::json::Record<pl::desktop::cmd_release::ChangelogText> {
  using T = pl::desktop::cmd_release::ChangelogText;
  static constexpr std::string_view name = "ChangelogText";
  static constexpr auto fields = std::make_tuple(
      Field<&T::version>{"version", Need::Required}, Field<&T::markdown>{"markdown", Need::Required},
      Field<&T::from>{"from", Need::Optional, Emit::NullIfAbsent}, Field<&T::to>{"to", Need::Required},
      Field<&T::count>{"count", Need::Required},
      Field<&T::suggested>{"suggested", Need::Optional, Emit::NullIfAbsent});
};

namespace pl::desktop {

namespace cmd_release {

namespace {

constexpr std::string_view kPlaceholder =
    "0.0.0 is a placeholder, not a release. Give a real first version, for example 0.1.0 or 1.0.0.";

// The option id of a suggested bump: a prerelease on any channel but alpha
// is offered as the beta.
std::string bump_id(release::Bump how) {
  // Each kind has its own case and there is no default, so a compiler that warns about unhandled
  // enum values points here when a kind is added. Only a prerelease leaves the switch and has its
  // channel looked at.
  switch (how.kind) {
    case release::Bump::major: return "major";
    case release::Bump::minor: return "minor";
    case release::Bump::patch: return "patch";
    case release::Bump::prerelease: break;
  }
  return how.channel == model::Channel::alpha ? "alpha" : "beta";
}

// Sets the channel and notes of the saved release of `version`, adding a new
// draft of it when there is none, in one locked update of "releases": what
// another writer saved for that version meanwhile (a Ship run's files, a
// publish's state) stays. The release as saved.
Result<release::Release> save_notes(const store::Store& store, std::string_view product_id,
                                    const std::string& version, model::Channel channel, const std::string& notes) {
  namespace history = release::history;
  // The lambda works on the list as the store holds it inside the update, not on a copy read
  // earlier. What it returns becomes the result of save_notes.
  return store.update_doc<std::vector<release::Release>>(
      product_id, history::kReleasesDoc, [&](std::vector<release::Release>& list) {
        auto it = std::ranges::find(list, version, &release::Release::version);
        // The iterator is taken again from insert, because growing the vector can move its
        // elements and leave the old end() dangling.
        if (it == list.end()) it = list.insert(list.end(), release::Release(version, channel));
        it->channel = channel;
        it->notes = notes;
        // Copied before the sort: sorting moves elements about, so afterwards `it` may point at a
        // different release. With 1.1.0 saved and 1.2.0 just added at the end, the sort puts 1.2.0
        // first and `it` is left on 1.1.0.
        release::Release saved = *it;
        history::sort_newest_first(list);
        return saved;
      });
}

}  // namespace

// Gives all five options or an error: when one next version cannot be made from `base`, the ones
// already made are dropped and the text of that error is returned.
std::expected<std::vector<BumpOption>, std::string> bump_options(
    std::string_view base, const std::optional<release::semver::Suggestion>& suggested) {
  std::vector<BumpOption> out;
  for (std::string_view id : {"patch", "minor", "major", "beta", "alpha"}) {
    // The result is dereferenced without a test, so each id in the list above must be a name that
    // bump_named knows. An id added here has to be known there first.
    const release::Bump how = *release::semver::bump_named(id);
    // A beta or alpha of the bump the commits call for, as the release makes it.
    auto version = flow::release::next_version(base, how, suggested);
    if (!version) return std::unexpected(text(version.error()));
    // Only a prerelease brings a channel of its own; patch, minor and major are offered on stable
    // whatever channel the current version is on.
    out.push_back({how, std::string(id), how.kind == release::Bump::prerelease ? how.channel : model::Channel::stable,
                   std::move(*version)});
  }
  return out;
}

// Compares the version as plain text, so "1.2" does not find a release saved as "1.2.0". The list
// is a local copy, which is why the found record can be moved out of it.
std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version) {
  std::vector<release::Release> saved = release::history::releases(store, product_id);
  auto found = std::ranges::find(saved, version, &release::Release::version);
  if (found == saved.end()) return std::unexpected(fmt::format("There is no release {}.", version));
  return std::move(*found);
}

// Reads the product, the current release and then the target, and makes the plan from them without
// writing. rollback_preview answers with this plan; rollback_plan runs it first to get its errors.
// With no current release it stops before the target is looked up, so that message comes first
// even when `to` is unknown too.
std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to) {
  auto product = store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  auto current = flow::rollback::current_release(release::history::releases(store, product_id));
  if (!current) return std::unexpected(std::string("There are no releases to roll back."));
  // PL_TRY hands an error of find_release straight back to the caller; both functions use
  // std::string for it.
  release::Release target = PL_TRY(find_release(store, product_id, to));
  return flow::rollback::plan(*product, *current, target, flow::rollback::reach_of(store, *product, *current));
}

}  // namespace cmd_release

namespace body {

// Turns the saved releases into JSON rows and then adds three keys that the record itself does not
// hold: can_go_back, current and went_out.
Answer list_releases(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const store::Store& store = (*ctx)->store;
  const std::string& product_id = call.arg<std::string>(0);
  const std::vector<release::Release> list = release::history::releases(store, product_id);
  // Beside each record, as the libraries judge it: whether Go back is
  // offered for it (as `portlark releases` offers rollback) and when it
  // first went out, which is not when its draft was made.
  const auto current = flow::rollback::current_release(list);
  // Keyed by version; a release with no entry here gets a null went_out below.
  const auto out = publish::history::went_out(publish::history::history(store, product_id));
  // The array is made from `list` in the same order, so row i belongs to list[i]. The loop relies
  // on that, and dereferences as_array and as_object untested because each element was just made
  // from a release record. Sorting or filtering has to happen before this line.
  json::Value rows = json::to_value(list);
  for (size_t i = 0; i < list.size(); ++i) {
    json::Object& row = *(*rows.as_array())[i].as_object();
    row.set("can_go_back", json::Value(flow::rollback::can_go_back_to(list[i], current)));
    // The current release as the terminal marks it: a beta or a fix on an
    // older line published later does not take its place.
    row.set("current", json::Value(current && current->version == list[i].version));
    auto when = out.find(list[i].version);
    row.set("went_out", when == out.end() ? json::Value() : json::Value(when->second));
  }
  return Answer::success(std::move(rows));
}

// The form of the version and the placeholder are tested before the product is looked up, and the
// write comes last, so a refused call leaves the saved releases as they were.
Answer save_release(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const store::Store& store = (*ctx)->store;
  const std::string& product_id = call.arg<std::string>(0);
  // The bare form is the one tested, compared and saved, so the version in the answer can differ
  // from the text the page sent.
  const std::string version(publish::channel::bare_version(call.arg<std::string>(1)));
  if (auto parsed = release::semver::parse_release_form(version); !parsed) return Answer::failure(text(parsed.error()));
  // An exact text match, made on the bare version: only "0.0.0" itself is caught here, not a
  // longer version that begins with it.
  if (version == "0.0.0") return Answer::failure(std::string(cmd_release::kPlaceholder));
  // The product is not used further. The lookup stops notes from being filed under an id the store
  // cannot give a product for.
  if (auto product = store.product(product_id); !product) return Answer::failure(text(product.error()));
  // Only channel and notes change, inside the one locked update: a Ship run
  // saving its files into this draft meanwhile keeps them.
  auto saved = cmd_release::save_notes(store, product_id, version, call.arg<model::Channel>(2), call.arg<std::string>(3));
  if (!saved) return Answer::failure(text(saved.error()));
  return Answer::success(json::to_value(*saved));
}

// The page may name the two versions in either order; the comparison is made from the older to the
// newer.
Answer compare_releases(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  auto a = cmd_release::find_release((*ctx)->store, product_id, call.arg<std::string>(1));
  if (!a) return Answer::failure(std::move(a.error()));
  auto b = cmd_release::find_release((*ctx)->store, product_id, call.arg<std::string>(2));
  if (!b) return Answer::failure(std::move(b.error()));
  // Equal versions keep the page's order; a version that is no semantic
  // version leaves the order to the saved times.
  auto va = release::semver::parse_release_form(a->version);
  auto vb = release::semver::parse_release_form(b->version);
  // For a = 1.2.0 and b = 1.1.0 this is true, so b becomes the older side. Both versions must
  // parse for that; if just one does not, the saved times decide for the pair. The test is strict,
  // so a tie gives false and a stays the older side.
  const bool a_newer = va && vb ? *va > *vb : a->created > b->created;
  const release::Release& older = a_newer ? *b : *a;
  const release::Release& newer = a_newer ? *a : *b;
  return Answer::success(json::to_value(release::compare::compare(older, newer)));
}

// Picks the version to count from, asks for a suggestion where there is one to ask for, and makes
// the five options from both. It only reads; prepare_release is the command that carries a bump
// out.
Answer bump_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  auto product = (*ctx)->store.product(product_id);
  if (!product) return Answer::failure(text(product.error()));
  const std::vector<release::Release> saved = release::history::releases((*ctx)->store, product_id);
  // The starting point for a product with neither a version nor a saved release: the options are
  // then counted from 0.0.0.
  cmd_release::BumpPreview preview{"0.0.0", "none", {}};
  // The product's version goes before any saved release, and one made of blanks counts as none.
  // Otherwise the first saved release is taken, which is the newest because save_notes keeps the
  // list sorted that way.
  if (product->version && !text::trim_unicode(*product->version).empty())
    preview = {*product->version, "product", {}};
  else if (!saved.empty())
    preview = {saved.front().version, "release", {}};
  // The prerelease options are of the suggested bump (1.3.0-beta.1 after a feature).
  std::optional<release::semver::Suggestion> suggested;
  // Asked for only when the version is the product's own. For "release" and "none" it stays empty,
  // and the beta and alpha options are made without a suggestion.
  if (preview.source == "product") suggested = flow::release::suggested_bump(**ctx, *product);
  // The options are counted from the release form, while preview.current keeps the original text
  // for the page to show.
  auto options = cmd_release::bump_options(detect::release_form(preview.current), suggested);
  if (!options) return Answer::failure(std::move(options.error()));
  preview.options = std::move(*options);
  preview.channel = flow::release::channel_of(preview.current);
  return Answer::success(json::to_value(preview));
}

// Collects the changes since the last release and renders them as markdown under the version the
// page sent. That version is used for the text alone: it does not choose which changes are
// collected, and it is not checked here.
Answer changelog(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const Context& c = **ctx;
  const std::string& version = call.arg<std::string>(1);
  auto product = c.store.product(call.arg<std::string>(0));
  if (!product) return Answer::failure(text(product.error()));
  auto log = flow::release::changes_since_release(c, *product, std::nullopt);
  if (!log) return Answer::failure(text(log.error()));
  cmd_release::ChangelogText out;
  // A suggestion needs a version to start from. Without one, or when suggest_for finds nothing to
  // suggest, the field stays empty and the change log is still given.
  if (product->version)
    if (auto s = flow::release::suggest_for(c, product->id, *product->version, *log))
      out.suggested = cmd_release::SuggestedBump{cmd_release::bump_id(s->bump), s->version, s->reason};
  // The date in UTC, as the saved times are.
  const std::string date = store::now_rfc3339().substr(0, 10);
  out.version = version;
  out.markdown = release::changelog::render_markdown(*log, version, date);
  out.from = log->from;
  out.to = log->to;
  out.count = log->entries.size();
  return Answer::success(json::to_value(out));
}

Answer rollback_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, call.arg<std::string>(0), call.arg<std::string>(1));
  if (!plan) return Answer::failure(std::move(plan.error()));
  return Answer::success(json::to_value(*plan));
}

// Three steps in a fixed order: make the plan to surface its errors, ask whether there is anything
// to do, and only then file the request. Moving the last step up would file requests that have
// nothing to run.
Answer rollback_plan(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const std::string& product_id = call.arg<std::string>(0);
  const std::string& to = call.arg<std::string>(1);
  // Only the error is used. The plan is not passed on.
  auto plan = cmd_release::rollback_preview_of((*ctx)->store, product_id, to);
  if (!plan) return Answer::failure(std::move(plan.error()));
  // Nothing to file, or nothing Portlark would run: say why instead.
  auto nothing = flow::rollback::nothing_to_roll_back(**ctx, product_id, to);
  // Two layers: an outer error means the question could not be answered, and a text inside means
  // there is nothing to roll back, for the reason it gives. Only an empty inner value goes on to
  // the filing.
  if (!nothing) return Answer::failure(text(nothing.error()));
  if (*nothing) return Answer::failure(std::move(**nothing));
  // The request's own plan is made again from the releases as they are now.
  auto filed = flow::rollback::request_rollback(**ctx, product_id, to, approvals::Requester::app);
  if (!filed) return Answer::failure(text(filed.error()));
  return Answer::success(json::to_value(*filed));
}

}  // namespace body

}  // namespace pl::desktop

// ---- Update feeds, feed health checks and updater keys

namespace pl::desktop {

namespace cmd_release {

namespace {

namespace fs = std::filesystem;
using model::Artifact;

// Given when the page sent no address and none could be worked out from the product's
// destinations.
constexpr std::string_view kNoBase =
    "Give the web address where the files will be, or set the repository of a GitHub Releases or GitLab Releases "
    "destination, or the public URL of a server or bucket destination.";
// Also covers an address worked out from a destination, since both kinds pass the same test in
// write_feed_with.
constexpr std::string_view kBadBase =
    "Give the web address where the files will be, like https://example.com/downloads.";
constexpr std::string_view kNoSparkleKey =
    "Make the Sparkle key first (Update feeds, Sparkle key), so the app and the feed share it.";
constexpr std::string_view kNoTauriKey =
    "Make the Tauri updater key first (Update feeds, Tauri key) and put it in tauri.conf.json.";
// A minisign secret key file is a few hundred bytes; anything far larger is another file.
constexpr uint64_t kMaxKeyFile = 16384;
// How many job records the newest build is looked for among.
constexpr size_t kJobsLooked = 500;

// For display and JSON answers, which need valid UTF-8. Bytes that are not UTF-8 are replaced, so
// the result may not lead back to the file; open files by the path itself.
std::string path_text(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

// The ZIP archives, then the disk images, each in the release's order: the
// first is the one the appcast entry offers.
std::vector<Artifact> mac_archives(const std::vector<Artifact>& files) {
  // One pass for each kind keeps the order inside a kind: a.dmg, b.zip, c.zip gives b.zip, c.zip,
  // a.dmg. Files of other kinds are left out.
  std::vector<Artifact> out;
  for (std::string_view kind : {"zip", "dmg"})
    for (const Artifact& f : files)
      if (f.kind == kind) out.push_back(f);
  return out;
}

// The last existing ".app" folder among the files.
std::optional<fs::path> app_among(const std::vector<Artifact>& files) {
  // Walked from the back so that a later bundle wins over an earlier one. The folder test skips a
  // recorded bundle that has since been removed. An archive such as App.app.tar.gz does not match,
  // as its extension is ".gz".
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (it->path.extension() == ".app" && fsx::is_dir(it->path)) return it->path;
  return std::nullopt;
}

// The app bundle whose build number the entry carries: one of the release's
// files, else one of the newest successful build's.
std::optional<fs::path> built_app(const Context& ctx, std::string_view product_id,
                                  const std::vector<Artifact>& files) {
  // The release's own bundle comes first, since it belongs to the version being written.
  if (auto app = app_among(files)) return app;
  // The search ends at the first successful build, even when that build has no bundle left: the
  // result is then empty, and older builds are not tried, whose build number would belong to
  // earlier code.
  for (const jobs::JobRecord& job : ctx.jobs->list(product_id, kJobsLooked))
    if (job.kind == jobs::JobKind::build && job.state == jobs::JobState::succeeded) return app_among(job.artifacts);
  return std::nullopt;
}

// Uses the error_code overload, which reports a failure without throwing. On failure the size is a
// huge filler value, so `ec` has to be tested before the size is used.
std::expected<uint64_t, std::string> file_size(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{} is no longer there.", path_text(path)));
  return size;
}

// The common last step of the feed writers: adds the product's caution behind the notes so far and
// works out the address the feed is expected at. `more` is left empty here; writer_feed fills it
// when there are several files.
FeedFile feed_file_of(const model::Product& product, std::string_view kind, std::string path, std::string body,
                      std::vector<std::string> notes) {
  if (auto caution = flow::feeds::feed_caution(product)) notes.push_back(std::move(*caution));
  // The name follows from the kind, not from the path that was written, and any kind but electron
  // and tauri gets the appcast's name. A new kind needs its own branch here.
  const std::string_view name = kind == "electron" ? "latest-mac.yml" : kind == "tauri" ? "latest.json" : "appcast.xml";
  return FeedFile{std::string(kind), std::move(path), std::move(body), {}, flow::feeds::feed_url(product, name),
                  std::move(notes)};
}

// Makes one appcast entry for the release's first archive, merges it with the entries already
// known from the folder and the live feed, and writes the result into `dir`. Everything that can
// be refused (no archive, no size, no signature) is tested before the write, so a refusal leaves
// an existing appcast alone.
std::expected<FeedFile, std::string> sparkle_feed(Context& ctx, const model::Product& product,
                                                  const release::Release& rel, const std::string& base,
                                                  const fs::path& dir, const std::string& date,
                                                  const std::vector<appcast::AppcastItem>& live,
                                                  std::vector<std::string> notes) {
  const std::vector<Artifact> archives = mac_archives(rel.artifacts);
  if (archives.empty()) return std::unexpected(std::string("Sparkle needs a .zip or .dmg of the app in this release."));
  // A reference into `archives`, which therefore has to stay alive and unchanged until the end of
  // the function.
  const fs::path& archive = archives.front().path;
  const auto app = built_app(ctx, product.id, rel.artifacts);

  appcast::AppcastItem item;
  // Sparkle compares this value with the installed app's CFBundleVersion, so the bundle's build
  // number is preferred. Without a bundle or a readable number the release version stands in: for
  // 1.4.0, both this and short_version are then "1.4.0".
  item.version = (app ? detect::artifact::app_build(*app) : std::nullopt).value_or(rel.version);
  item.short_version = rel.version;
  item.url = flow::feeds::download_url(base, archive);
  // The qualification is needed because an fs::path argument also brings in the standard function
  // by argument-dependent lookup, and an unqualified call would be ambiguous.
  item.length = PL_TRY(cmd_release::file_size(archive));  // not std::filesystem::file_size
  // Length and signature both describe this archive as it is on disk now. If the file is changed
  // later, the entry no longer matches it and the feed has to be written again.
  auto signature = sparkle::sparkle_sign(ctx.secrets, product.id, archive);
  if (!signature) return std::unexpected(std::string(kNoSparkleKey));
  item.signature = std::move(*signature);
  item.notes = flow::feeds::notes_html(rel.notes);
  item.pub_date = date;
  item.minimum_system_version = "14.0";
  // Worked out from the saved channel and the form of the version together, so it can differ from
  // the channel saved on the release.
  item.channel = publish::channel::effective(rel.channel, rel.version);

  // What an earlier run left in the folder; an unreadable appcast counts as none.
  std::vector<appcast::AppcastItem> local;
  if (auto old = fsx::read_all(dir / "appcast.xml"))
    if (auto items = appcast::parse_appcast(*old)) local = std::move(*items);
  // `item` is moved into the merge and must not be read after this line. Local and live entries
  // are passed separately, so versions known to just one of them can be kept as well.
  const auto items = flow::feeds::merge_items(std::move(item), local, live);
  // The new entry is not counted: with 3 items the note speaks of 2.
  if (items.size() > 1)
    notes.push_back(fmt::format("The appcast keeps {} from before.", text::count(items.size() - 1, "older version")));
  std::string body = appcast::appcast(product.name, items);
  // The body is written before it is moved into the answer; the two lines cannot change places.
  auto written = flow::feeds::write_text(dir, "appcast.xml", body);
  if (!written) return std::unexpected(text(written.error()));
  return feed_file_of(product, "sparkle", path_text(written->path), std::move(body), std::move(notes));
}

// Tauri and electron feeds go through the shared writer in flow::feeds. This function turns two of
// its errors into advice that fits the window, and reads the written files back for the answer.
std::expected<FeedFile, std::string> writer_feed(Context& ctx, const model::Product& product,
                                                 const release::Release& rel, std::string_view kind,
                                                 const std::string& base, std::vector<std::string> notes) {
  // Looked up before the write because the error handling needs it: a missing updater key is
  // explained differently when tauri.conf.json already names a public key.
  const bool configured = release::tauri::tauri_config_pubkey(product).has_value();
  auto out = flow::feeds::write_feed_with_history(ctx, product, kind, rel.version, rel.channel, rel.notes,
                                                  rel.artifacts, std::nullopt, base, {});
  if (!out) {
    // The two cases below are recognised by words inside the writer's message. If that wording
    // changes in flow::feeds, these matches stop working and the plain message is shown instead,
    // so change both together.
    std::string why = text(out.error());
    if (kind == "electron" && why.find("No macOS ZIP or DMG") != std::string::npos)
      return std::unexpected(std::string("electron-updater needs a .zip of the app in this release."));
    if (kind == "tauri" && !configured && why.find("no updater key") != std::string::npos)
      return std::unexpected(std::string(kNoTauriKey));
    return std::unexpected(std::move(why));
  }
  std::vector<FeedPart> parts;
  // Read back from disk, so the page shows the files' actual contents. One unreadable file fails
  // the whole answer, although the files are already written.
  for (const Artifact& f : out->written) {
    auto body = fsx::read_all(f.path);
    if (!body) return std::unexpected(text(body.error()));
    parts.push_back({path_text(f.path), std::move(*body)});
  }
  // Guards the front() calls below, which need at least one part.
  if (parts.empty()) return std::unexpected(std::string("The feed has no files to name."));
  for (std::string& note : out->notes) notes.push_back(std::move(note));
  // Path and text of the first part are copied here; only the parts behind it are moved out
  // afterwards. With 3 files written, the first fills the main fields and `more` holds the other
  // 2.
  FeedFile file = feed_file_of(product, kind, parts.front().path, parts.front().text, std::move(notes));
  file.more.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return file;
}

}  // namespace

// Checks the product, the release, the base address and the files in that order, and hands over to
// the writer for the kind. The kind is judged last, so an unknown one is reported only when the
// rest is in order. `live` is used for sparkle alone.
std::expected<FeedFile, std::string> write_feed_with(Context& ctx, std::string_view product_id,
                                                     std::string_view version, std::string_view kind,
                                                     std::string_view base_url,
                                                     const std::vector<appcast::AppcastItem>& live,
                                                     const std::optional<std::string>& live_note) {
  std::vector<std::string> notes;
  if (live_note) notes.push_back(*live_note);
  auto product = ctx.store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  const release::Release rel = PL_TRY(find_release(ctx.store, product_id, version));

  // Blanks count as no address, and the product's destinations are then asked for one. A given
  // address goes before theirs.
  std::string base(text::trim_unicode(base_url));
  if (base.empty()) {
    auto found = flow::feeds::download_base(*product, rel.version);
    if (!found) return std::unexpected(std::string(kNoBase));
    base = std::move(*found);
  }
  // Tested after both ways of getting an address, so a value taken from a destination has to pass
  // too.
  if (!check_url(base)) return std::unexpected(std::string(kBadBase));

  // An artifact recorded by bare file name has no folder to write into and is passed over. For
  // /out/App.zip the folder is /out. Having no such artifact is treated like having no files.
  auto first = std::ranges::find_if(rel.artifacts, [](const Artifact& f) { return f.path.has_parent_path(); });
  if (first == rel.artifacts.end())
    return std::unexpected(
        fmt::format("Release {} has no files yet. Package it first, then write the feed.", rel.version));
  const fs::path dir = first->path.parent_path();
  // The release's own date is preferred, so writing the feed again later does not make an old
  // release look new.
  const std::string date = rel.created.empty() ? store::now_rfc3339() : rel.created;

  if (kind == "tauri" || kind == "electron") return writer_feed(ctx, *product, rel, kind, base, std::move(notes));
  if (kind == "sparkle") return sparkle_feed(ctx, *product, rel, base, dir, date, live, std::move(notes));
  return std::unexpected(fmt::format("Unknown feed \"{}\". Use sparkle, tauri or electron.", kind));
}

// Puts the result first and cuts the end, so the list stays newest first and the oldest result is
// the one that drops out when there are more than kKeptHealth.
void keep_health(std::vector<HealthResult>& results, HealthResult result) {
  results.insert(results.begin(), std::move(result));
  if (results.size() > kKeptHealth) results.resize(kKeptHealth);
}

// Runs one check and files the result in the product's "health" document. The network request is
// finished before update_doc is called, so a slow server does not hold up other writers of the
// store. An address, product or kind that is refused leaves the history untouched.
std::expected<HealthResult, std::string> health_check_of(const Context& ctx, std::string_view product_id,
                                                         std::string_view kind, std::string_view url,
                                                         std::chrono::milliseconds limit) {
  const std::string address = PL_TRY(check_url(url));
  if (auto product = ctx.store.product(product_id); !product) return std::unexpected(text(product.error()));
  // Taken before the check starts, so it marks the beginning of the request and not its end.
  const std::string at = store::now_rfc3339();
  HealthResult result;
  // The alternatives are set by index because 1 and 2 are both FeedHealth: by type alone the
  // compiler could not tell an appcast result from a Tauri one.
  if (kind == "url")
    result.value.emplace<0>(UrlHealth{release::health::check_url(address, limit), at});
  else if (kind == "appcast")
    result.value.emplace<1>(FeedHealth{release::feed_check::check_appcast(address, limit), at});
  else if (kind == "tauri")
    result.value.emplace<2>(FeedHealth{release::feed_check::check_tauri_feed(address, limit), at});
  else
    return std::unexpected(fmt::format("Unknown check \"{}\".", kind));
  auto stored = ctx.store.update_doc<std::vector<HealthResult>>(
      product_id, "health", [&](std::vector<HealthResult>& results) -> Status {
        // Passes a copy, as `result` is still needed for the return value.
        keep_health(results, result);
        return {};
      });
  if (!stored) return std::unexpected(text(stored.error()));
  return result;
}

// A product that was never checked and a document that cannot be read both give an empty list, so
// the caller has no error to handle.
std::vector<HealthResult> health_history_of(const store::Store& store, std::string_view product_id) {
  auto stored = store.doc<std::vector<HealthResult>>(product_id, "health");
  if (!stored || !*stored) return {};
  return std::move(**stored);
}

// Filters by name only; that the bundles are the newest comes from the caller, which passes the
// files of the first saved release.
std::vector<fs::path> newest_bundles(const std::vector<Artifact>& files) {
  std::vector<fs::path> out;
  for (const Artifact& f : files) {
    const std::string name = fsx::file_name_text(f.path);
    // The whole suffix is compared, because path.extension() of App.app.tar.gz is just ".gz" and
    // would let other archives in.
    if (!name.empty() && name.ends_with(".app.tar.gz")) out.push_back(f.path);
  }
  return out;
}

std::expected<release::tauri::TauriKeyStatus, std::string> tauri_key_status_of(Context& ctx,
                                                                              std::string_view product_id) {
  auto product = ctx.store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  const auto releases = release::history::releases(ctx.store, product_id);
  // front() on an empty vector is undefined, so a product without releases gets an empty list of
  // bundles and its key status is still worked out.
  const auto bundles = releases.empty() ? std::vector<fs::path>{} : newest_bundles(releases.front().artifacts);
  auto status = release::tauri::tauri_key_status(ctx.secrets, *product, bundles);
  if (!status) return std::unexpected(text(status.error()));
  return std::move(*status);
}

// Goes from the cheapest test to the dearest: file type, size, contents, and then the import
// itself. Nothing reaches the secrets store until the earlier tests have passed.
std::expected<release::tauri::TauriKeyStatus, std::string> import_tauri_key_of(Context& ctx,
                                                                              std::string_view product_id,
                                                                              const std::string& path,
                                                                              std::string_view password) {
  auto product = ctx.store.product(product_id);
  if (!product) return std::unexpected(text(product.error()));
  // One message for a missing file, a folder, a failed read and text that is not UTF-8.
  const std::string unreadable = fmt::format("Cannot read {}.", path);
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted as that file.
  const fs::file_status status = fs::status(path, ec);
  // A folder or a device has nothing to read as a key.
  if (ec || !fs::is_regular_file(status)) return std::unexpected(unreadable);
  // The size first: a large file is refused without being read.
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(unreadable);
  // The limit itself is allowed: 16384 bytes pass and 16385 are refused.
  if (size > kMaxKeyFile) return std::unexpected(std::string("This file is too big to be a minisign secret key."));
  auto key_text = fsx::read_all(path);
  if (!key_text || !text::is_utf8(*key_text)) return std::unexpected(unreadable);
  auto imported = release::tauri::tauri_import(ctx.secrets, *product, *key_text, crypto::as_bytes(password));
  if (!imported) return std::unexpected(text(imported.error()));
  // The status is worked out afresh after the import, so the page gets it in the same form as from
  // tauri_key_status.
  return tauri_key_status_of(ctx, product_id);
}

}  // namespace cmd_release

namespace body {

Answer write_feed(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  // Owned copies, which the closure below captures by value so that it does not depend on `call`.
  std::string product_id = call.arg<std::string>(0);
  std::string version = call.arg<std::string>(1);
  std::string kind = call.arg<std::string>(2);
  std::string base_url = call.arg<std::string>(3);
  // The live appcast is read here, so no blocking worker waits on the network.
  flow::feeds::LiveAppcast live;
  // Only the appcast merges with what is published; for other kinds `live` stays empty. The
  // product is looked up here as well because its settings are needed before the worker starts.
  if (kind == "sparkle") {
    auto product = (*ctx)->store.product(product_id);
    if (!product) return Answer::failure(text(product.error()));
    live = flow::feeds::live_appcast(**ctx, *product);
  }
  // The worker gets its context as an argument and looks the product up again, so the feed is made
  // from the product as stored at that moment.
  return blocking(call.app().core(), [=, live = std::move(live)](const std::shared_ptr<Context>& opened) {
    auto file = cmd_release::write_feed_with(*opened, product_id, version, kind, base_url, live.items, live.note);
    return file ? Answer::success(json::to_value(*file)) : Answer::failure(std::move(file.error()));
  });
}

Answer health_check(Call& call) {
  // The address is checked before the library is asked for.
  if (auto address = check_url(call.arg<std::string>(2)); !address) return Answer::failure(std::move(address.error()));
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  // No limit is passed, so the default declared in the header applies.
  auto result = cmd_release::health_check_of(**ctx, call.arg<std::string>(0), call.arg<std::string>(1),
                                             call.arg<std::string>(2));
  return result ? Answer::success(json::to_value(*result)) : Answer::failure(std::move(result.error()));
}

Answer health_history(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return Answer::success(json::to_value(cmd_release::health_history_of((*ctx)->store, call.arg<std::string>(0))));
}

namespace {
// The product's public key of one kind, made and stored first when it has none.
using MakeKey = Result<std::string> (*)(secrets::Secrets&, std::string_view);
// Shared by both key commands, which differ only in the function they pass. The product is looked
// up first, so no key is made and stored for an unknown id.
Answer public_key(Call& call, MakeKey make) {
  std::string product_id = call.arg<std::string>(0);
  return blocking(call.app().core(), [product_id, make](const std::shared_ptr<Context>& ctx) {
    if (auto product = ctx->store.product(product_id); !product) return Answer::failure(text(product.error()));
    auto key = make(ctx->secrets, product_id);
    return key ? Answer::success(json::Value(std::move(*key))) : Answer::failure(text(key.error()));
  });
}
// Shared by the status and import commands, so both answer in the same form.
Answer key_status(const std::expected<release::tauri::TauriKeyStatus, std::string>& status) {
  return status ? Answer::success(json::to_value(*status)) : Answer::failure(status.error());
}
}  // namespace

Answer tauri_public_key(Call& call) { return public_key(call, &release::tauri::tauri_keypair); }
Answer sparkle_public_key(Call& call) { return public_key(call, &sparkle::sparkle_keypair); }

// Run through blocking(), like the other key commands, as it reads the secrets store and the
// release's bundles.
Answer tauri_key_status(Call& call) {
  std::string product_id = call.arg<std::string>(0);
  return blocking(call.app().core(), [product_id](const std::shared_ptr<Context>& ctx) {
    return key_status(cmd_release::tauri_key_status_of(*ctx, product_id));
  });
}

Answer import_tauri_key(Call& call) {
  std::string product_id = call.arg<std::string>(0);
  std::string path = call.arg<std::string>(1);
  std::string password = call.arg<std::string>(2);
  return blocking(call.app().core(), [product_id, path, password](const std::shared_ptr<Context>& ctx) {
    return key_status(cmd_release::import_tauri_key_of(*ctx, product_id, path, password));
  });
}

}  // namespace body

}  // namespace pl::desktop

namespace pl::json {

using desktop::cmd_release::FeedHealth;
using desktop::cmd_release::HealthResult;
using desktop::cmd_release::UrlHealth;

// The tag is read first and gives an index into `kinds`; that index then chooses the alternative.
// The order of `kinds` must therefore match the order of the variant.
Status Codec<HealthResult>::read(In in, HealthResult& out) {
  const size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "HealthResult"));
  In body = in.pinned_after();
  if (i == 0) {
    UrlHealth v;
    PL_TRY(read_tagged<UrlHealth>(body, v));
    out.value.emplace<0>(std::move(v));
    return ok();
  }
  // Alternatives 1 and 2 have the same type and are read the same way; only the index decides
  // which of them is set.
  FeedHealth v;
  PL_TRY(read_tagged<FeedHealth>(body, v));
  if (i == 1) out.value.emplace<1>(std::move(v));
  else out.value.emplace<2>(std::move(v));
  return ok();
}

// The tag comes from the index the variant holds, not from the type, so the two FeedHealth
// alternatives keep different tags and read can restore the right one.
void Codec<HealthResult>::write(Writer& w, const HealthResult& v) {
  std::visit([&](const auto& alt) { write_tagged(w, "kind", kinds[v.value.index()], alt); }, v.value);
}

// Builds the same tagged shape as write, but as a Value for the answers; a change to the tagging
// has to be made in both.
Value Codec<HealthResult>::to_value(const HealthResult& v) {
  return std::visit([&](const auto& alt) { return tagged_to_value("kind", kinds[v.value.index()], alt); }, v.value);
}

}  // namespace pl::json
