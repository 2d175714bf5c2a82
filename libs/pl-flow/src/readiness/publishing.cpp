// The report's lines about what a release needs beyond a good build: store
// checks, signing, notarization, dependency licences, the site audit, demo
// assets and destinations.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "lines.hpp"
#include "pl/base/text.hpp"
#include "pl/eco/imports/ramplark.hpp"
#include "pl/eco/imports/showlark.hpp"
#include "pl/flow/sample.hpp"
#include "pl/flow/signing.hpp"
#include "pl/library/context.hpp"
#include "pl/package/compliance.hpp"
#include "pl/package/licences.hpp"
#include "pl/package/notary/profiles.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/kinds/github.hpp"
#include "pl/publish/readiness.hpp"
#include "pl/publish/registry.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::readiness {

namespace {

using model::Platform;

constexpr std::string_view kSetUpNotary =
    "Add the App Store Connect Team key in Accounts, or a notarytool profile in Settings, Signing";

// Targets that are switched off do not count, so a product whose one macOS target is off is
// treated as having no macOS app.
bool has_switched_on(const model::Product& p, std::initializer_list<Platform> platforms) {
  return std::ranges::any_of(p.targets, [&](const model::Target& t) {
    return t.enabled && std::ranges::find(platforms, t.platform) != platforms.end();
  });
}

// The signing verdicts carry the state as its word.
ReadinessItem from_check(std::string_view id, std::string_view title, const signing::SigningCheck& c) {
  // A word that matches no state leaves the line skipped. A match is turned into the enum by its
  // position, so the names must stand in the same order as the enum's values, counted from zero.
  ReadyState state = ReadyState::skipped;
  const auto& words = json::Enum<ReadyState>::names;
  if (auto w = std::ranges::find(words, c.state); w != std::end(words))
    state = static_cast<ReadyState>(w - std::begin(words));
  return item(id, title, state, c.detail, c.action);
}

std::string label_of(const model::DestinationConfig& d) {
  return d.label.empty() ? destinations::name_of(d.kind) : d.label;
}

}  // namespace

// Wider than `mac` below: signing asks about Apple targets in general, while notarization asks
// just about macOS ones.
bool apple(const model::Product& product) { return signing::has_apple_target(product); }

bool mac(const model::Product& product) { return has_switched_on(product, {Platform::mac_o_s}); }

// Counts the entries below the folder that are not folders themselves, at any depth. A folder that
// is absent or cannot be read adds nothing, so callers can pass a path that may not exist and get
// 0.
uint64_t count_files(const fs::path& folder) {
  // Folders are walked from a list rather than by recursion, and each is
  // entered once, so links that loop or fan out cannot exhaust the stack.
  std::set<std::pair<dev_t, ino_t>> entered;
  std::vector<fs::path> todo{folder};
  uint64_t n = 0;
  while (!todo.empty()) {
    const fs::path dir = std::move(todo.back());
    todo.pop_back();
    struct stat st{};
    // stat follows links, so a link to a folder is walked like the folder itself. A path that
    // vanished since it was listed is passed over.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Device and inode together identify a folder whatever path led to it. A folder reached by two
    // links is counted once, but a file linked twice inside it counts as two entries.
    if (!entered.emplace(st.st_dev, st.st_ino).second) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // The error_code forms keep a failure from throwing. An error while listing ends this folder,
    // keeps what was counted so far and lets the walk go on with the next one.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code sec;
      const fs::file_status s = it->status(sec);  // follows links
      // An entry whose status cannot be read, such as a link that points nowhere, is not counted.
      if (sec) continue;
      if (fs::is_directory(s))
        todo.push_back(it->path());
      else
        ++n;
    }
  }
  return n;
}

// The note starts with a space because it is put straight after a finished sentence; for 0 it is
// empty, so that sentence stays unchanged.
std::string not_checked_note(uint64_t n) {
  if (n == 0) return {};
  if (n == 1)
    return fmt::format(" 1 crate for another system is not downloaded on {}, so it was not checked.",
                       model::this_computer());
  return fmt::format(" {} crates for other systems are not downloaded on {}, so they were not checked.", n,
                     model::this_computer());
}

namespace {

// A warning as one sentence: its title and its detail, the detail's own
// "Missing: " left out after a title that says what is missing ("Some icon
// sizes are missing (16, 32)").
std::string warning_words(const package::Check& c) {
  constexpr std::string_view kMissing = "Missing: ";
  if (c.detail.empty()) return c.title;
  // Both conditions must hold. A detail "Missing: 16, 32" after a title ending in "missing" gives
  // "(16, 32)"; after any other title the whole detail follows a colon.
  if (c.detail.starts_with(kMissing) && c.title.ends_with("missing"))
    return fmt::format("{} ({})", c.title, std::string_view(c.detail).substr(kMissing.size()));
  return c.title + ": " + c.detail;
}

}  // namespace

// The worst level decides: one failure blocks, otherwise one warning asks for attention, otherwise
// the line is ready. Warnings are not mentioned while something fails.
std::optional<ReadinessItem> compliance_line(Facts& f) {
  constexpr std::string_view id = "compliance", title = "Store checks";
  const model::Product& p = f.product();
  std::vector<package::Check> checks = package::compliance::compliance(p, f.files());
  // The sample ships no add-on id of its own; the check would only be noise.
  if (sample::is_sample(f.ctx.store, p))
    std::erase_if(checks, [](const package::Check& c) { return c.id == "ext.gecko-id"; });
  if (checks.empty()) return item(id, title, ReadyState::skipped, "No checks apply yet.");
  // Builds a predicate for one level, used for counting and for finding. The level is captured by
  // value, because the inner lambda is used after the outer call has ended.
  auto level_is = [](package::Level l) { return [l](const package::Check& c) { return c.level == l; }; };
  const auto failed = std::ranges::count_if(checks, level_is(package::Level::fail));
  if (failed > 0) {
    // The count above is more than zero, so the search finds a check and may be dereferenced. The
    // number covers all failures, while the text and the next step come from the first.
    const package::Check& first = *std::ranges::find_if(checks, level_is(package::Level::fail));
    return item(id, title, ReadyState::blocked, fmt::format("{} failed: {}. {}", failed, first.title, first.detail),
                first.fix ? std::string_view(*first.fix) : std::string_view("Fix the failed checks"));
  }
  if (const auto warned = std::ranges::count_if(checks, level_is(package::Level::warn)); warned > 0) {
    // Each warning counted is named, so the text and the JSON show what to look at.
    std::string detail = fmt::format("{}, nothing failed:", text::count(static_cast<uint64_t>(warned), "warning"));
    for (const package::Check& c : checks) {
      if (c.level != package::Level::warn) continue;
      detail += " " + warning_words(c);
      // A detail may already end with a full stop, so one is added just where it is absent and the
      // sentences join cleanly.
      if (!detail.ends_with('.')) detail += '.';
    }
    return item(id, title, ReadyState::attention, std::move(detail), "Look at the warnings");
  }
  return item(id, title, ReadyState::ready, fmt::format("{} passed.", text::count(checks.size(), "check")));
}

// Having an Apple target is settled first, so the settings are not read and no identity is checked
// for other products.
std::optional<ReadinessItem> signing_line(Facts& f) {
  const model::Product& p = f.product();
  if (!apple(p)) return item("signing", "Signing", ReadyState::skipped, "No Apple target.");
  const signing::SigningSettings settings = signing::signing_settings(f.ctx.store, p.id);
  return from_check("signing", "Signing", signing::check_chosen_identity(settings.identity));
}

// Follows the way of notarizing that is set: a notarytool profile, an API key file, or otherwise
// the key in Accounts. The limit is handed to the profile lookup alone.
ReadinessItem notarization_item(Context& ctx, const model::Product& p, std::chrono::milliseconds profile_limit) {
  constexpr std::string_view id = "notarization", title = "Notarization";
  if (!mac(p)) return item(id, title, ReadyState::skipped, "No macOS app.");
  const signing::SigningSettings settings = signing::signing_settings(ctx.store, p.id);
  if (!settings.notary) {
    // With nothing chosen in the settings, a key that is ready in Accounts is still used, so the
    // person is not asked to set up notarization again.
    if (signing::accounts_key_ready(ctx.secrets)) return from_check(id, title, signing::check_accounts_key(ctx.secrets));
    return item(id, title, ReadyState::attention, "Notarization is not set up, so macOS will block the app on other Macs.",
                kSetUpNotary);
  }
  if (const auto* profile = std::get_if<package::KeychainProfile>(&*settings.notary)) {
    // Each of the three states returns. An unknown answer still counts as ready, with "(not
    // checked)" in the text; just a clear no asks the person to act.
    switch (package::notary::profile_exists(profile->name, profile_limit)) {
      case package::notary::ProfileState::yes:
        return item(id, title, ReadyState::ready, fmt::format(R"(Notarizes with the notarytool profile "{}".)", profile->name));
      case package::notary::ProfileState::no:
        return item(id, title, ReadyState::attention,
                    fmt::format(R"(The notarytool profile "{}" is not in {}'s {}.)", profile->name,
                                model::this_computer(), model::keychain()),
                    "Make the notarytool profile in Settings, Signing");
      case package::notary::ProfileState::unknown:
        return item(id, title, ReadyState::ready,
                    fmt::format(R"(Notarizes with the notarytool profile "{}" (not checked).)", profile->name));
    }
  }
  if (const auto* key = std::get_if<package::ApiKey>(&*settings.notary)) {
    std::error_code ec;
    // With an error_code this gives false instead of throwing, so a path that cannot be examined
    // is reported as gone, like a deleted file.
    if (fs::is_regular_file(key->key_path, ec))
      return item(id, title, ReadyState::ready,
                  fmt::format("Notarizes with the API key {} from a file. Move it to Accounts so uploads and "
                              "notarization share one key.",
                              key->key_id));
    return item(id, title, ReadyState::attention, fmt::format("The API key file {} is gone.", key->key_path.string()),
                kSetUpNotary);
  }
  // Reached when the setting is neither a profile nor a key file; the key in Accounts then
  // decides.
  return from_check(id, title, signing::check_accounts_key(ctx.secrets));
}

std::optional<ReadinessItem> notarization_line(Facts& f) { return notarization_item(f.ctx, f.product()); }

std::optional<ReadinessItem> dependencies_line(Facts& f) {
  constexpr std::string_view id = "dependencies", title = "Dependency licences";
  std::vector<std::string_view> flagged;
  uint64_t not_downloaded = 0;
  bool crate_checked = false;
  // Kept in a local because `flagged` holds views of the row names, which are read again when the
  // text is made.
  const auto rows = package::licences::licence_report(f.product().root);
  for (const auto& row : rows) {
    if (row.flagged) flagged.push_back(row.name);
    if (row.missing)
      ++not_downloaded;
    else if (row.ecosystem == "cargo")
      crate_checked = true;
  }
  // Flagged licences come before the download state, so the line does not mention packages that
  // were not checked as long as one is flagged.
  if (!flagged.empty()) {
    // The number is the full count but at most five names follow: 8 flagged give "8 dependencies
    // need a look" with the first five. The minimum also keeps the end iterator inside a shorter
    // list.
    const size_t shown = std::min<size_t>(flagged.size(), 5);
    return item(id, title, ReadyState::attention,
                fmt::format("{} dependenc{} need a look: {}", flagged.size(), flagged.size() == 1 ? "y" : "ies",
                            fmt::join(flagged.begin(), flagged.begin() + static_cast<ptrdiff_t>(shown), ", ")),
                "Check these licences before selling the app");
  }
  // Asks for a download just when no crate at all could be checked. If 3 are absent and at least
  // one was checked, the line is ready and the note after it tells of the 3.
  if (not_downloaded > 0 && !crate_checked)
    return item(id, title, ReadyState::attention, "Rust crates are not downloaded, so licences were not checked.",
                "Build it once (or run cargo fetch), then look again");
  return item(id, title, ReadyState::ready,
              fmt::format("No GPL, AGPL or unknown licences found.{}", not_checked_note(not_downloaded)));
}

std::optional<ReadinessItem> ramplark_line(Facts& f) {
  constexpr std::string_view id = "ramplark", title = "Ramplark audit";
  auto audit = eco::ramplark::load_audit(f.ctx.store, f.product().id);
  // A report that fails to load is treated like one that was never imported. The second test is
  // needed because a load can succeed and find nothing.
  if (!audit || !*audit)
    return item(id, title, ReadyState::skipped,
                fmt::format("No Ramplark report imported ({}).", kRamplarkIs),
                "Import a Ramplark report");
  const eco::ramplark::AuditSummary& summary = **audit;
  eco::ramplark::Readiness said = eco::ramplark::ready_from_audit(summary);
  // `ready` has three states. Unset means the audit gives no verdict and asks for attention; this
  // return must come first, since the next test dereferences it.
  if (!said.ready) return item(id, title, ReadyState::attention, std::move(said.text), "Import a Ramplark report.json");
  if (!*said.ready)
    return item(id, title, ReadyState::blocked, std::move(said.text),
                summary.findings.empty() ? "Open the Ramplark report for the reason, then check again"
                                         : "Fix the findings in the report, then check again in Ramplark");
  // A passing audit still drops to attention when it counts at least one high finding. No "high"
  // entry is read as zero.
  const auto high = summary.counts.find("high");
  return item(id, title, high != summary.counts.end() && high->second > 0 ? ReadyState::attention : ReadyState::ready,
              std::move(said.text));
}

std::optional<ReadinessItem> assets_line(Facts& f) {
  constexpr std::string_view id = "assets", title = "Demo assets";
  // The folder need not exist: the count is then 0, which gives the skipped line below.
  const uint64_t n = count_files(eco::showlark::assets_dir(f.ctx.store, f.product().id));
  if (n == 0)
    return item(id, title, ReadyState::skipped,
                "No video or screenshots imported (Showlark, Tovik Labs' app for demo films, makes them).",
                "Import a Showlark project");
  return item(id, title, ReadyState::ready, fmt::format("{} from Showlark.", text::count(n, "file")));
}

namespace {

// Where each destination sends the product's version, by the channel rule:
// a prerelease on a stable destination goes out as a beta or an alpha.
std::vector<GoesOut> goes_out(const model::Product& p) {
  std::vector<GoesOut> out;
  // A destination for which the channel rule gives no answer is left out, so this list can be
  // shorter than the product's destinations and must not be matched to them by index.
  for (const model::DestinationConfig& d : p.destinations)
    if (auto goes = publish::channel::goes_out(d.channel, p.version))
      out.push_back({label_of(d), goes->channel, std::move(goes->note)});
  return out;
}

// Declared ahead because destinations_line wraps it; the definition stands further down in the
// same unnamed namespace.
std::optional<ReadinessItem> destinations_item(Facts& f);

}  // namespace

std::optional<ReadinessItem> destinations_line(Facts& f) {
  auto line = destinations_item(f);
  if (!line) return line;
  // Set whatever the state, so a blocked line carries it as well. Just the detail text below
  // depends on the line being ready.
  line->goes_out = goes_out(f.product());
  // Where the person decides, the channel rule's note is said once.
  std::vector<std::string> notes;
  // Destinations under the same rule can bring the same note. Three equal notes are said once, in
  // the order first met.
  for (const GoesOut& g : line->goes_out)
    if (g.note && std::ranges::find(notes, *g.note) == notes.end()) notes.push_back(*g.note);
  if (!notes.empty() && line->state == ReadyState::ready)
    line->detail = fmt::format("{} {}", line->detail, fmt::join(notes, " "));
  return line;
}

namespace {

std::optional<ReadinessItem> destinations_item(Facts& f) {
  constexpr std::string_view id = "destinations", title = "Destinations";
  const model::Product& p = f.product();
  if (p.destinations.empty()) {
    // With no destination yet, the first suggestion becomes the next step. The sample gets the
    // same text, but its line is skipped and does not ask for attention.
    const std::vector<destinations::Suggestion> offered =
        destinations::suggest_with(f.ctx, p, destinations::gather_facts_offline(p));
    if (offered.empty()) return item(id, title, ReadyState::attention, "No place to publish to yet.", "Add a destination");
    const destinations::Suggestion& first = offered.front();
    ReadinessItem line = item(id, title, sample::is_sample(f.ctx.store, p) ? ReadyState::skipped : ReadyState::attention,
                              fmt::format("None yet. {} fits: {}", first.label, first.why),
                              fmt::format("Add {}", first.label));
    // The suggestion itself goes along with the line, so a reader need not take it back out of the
    // text.
    line.suggested = first;
    return line;
  }
  std::vector<std::string> problems;
  bool refused = false;
  for (const model::DestinationConfig& d : p.destinations) {
    const auto kind = publish::registry::destination(d.kind);
    if (!kind) {
      // An unknown kind is listed as a problem and the loop goes on, so one bad entry does not
      // hide what the others need.
      problems.push_back(fmt::format("{} (unknown kind {})", label_of(d), d.kind));
      continue;
    }
    const publish::SetupStatus status = publish::setup_status_checked(kind->info(), d, f.ctx.secrets);
    if (status.ready) continue;
    // Once set it stays set: one refused key blocks the whole line, even if the other destinations
    // are ready or just lack a setting.
    refused = refused || !status.refused.empty();
    std::vector<std::string> needs;
    for (const auto& r : status.missing)
      // No install brings a program of macOS here; the need is the Mac.
      needs.push_back(r.kind == publish::RequirementKind::tool && model::only_on_macos(r.key)
                          ? fmt::format("{} (only with macOS)", r.label)
                          : r.label);
    problems.push_back(fmt::format("{} needs {}", label_of(d), fmt::join(needs, ", ")));
  }
  std::vector<std::string> mismatches;
  const auto named = destinations::manifest_repositories(p.root);
  for (const model::DestinationConfig& d : p.destinations) {
    // Just GitHub destinations are compared, and just when the project's manifests name a
    // repository. One without a "repo" setting, or with a blank one, is passed over here.
    if (named.empty() || d.kind != publish::github::kKind) continue;
    const auto repo_setting = d.settings.find("repo");
    if (repo_setting == d.settings.end()) continue;
    const std::string_view repo = text::trim_unicode(repo_setting->second);
    if (repo.empty()) continue;
    // GitHub repository names ignore case, so both sides are lowered: "Acme/App" matches
    // "acme/app". One match among the named repositories is enough; if none matches, the sentence
    // quotes the first.
    const std::string wanted = text::to_ascii_lower(repo);
    if (std::ranges::any_of(named, [&](const auto& n) { return text::to_ascii_lower(n.second) == wanted; })) continue;
    mismatches.push_back(fmt::format("{} names {}; this publishes to {}.", named.front().first, named.front().second, repo));
  }
  if (problems.empty() && mismatches.empty())
    return item(id, title, ReadyState::ready, fmt::format("{} set up.", text::count(p.destinations.size(), "destination")));
  // Problems carry no full stop while each mismatch ends with one, hence the ". " between them
  // when both exist: "A needs x; B needs y. M names r; this publishes to s."
  std::string detail = fmt::format("{}", fmt::join(problems, "; "));
  if (!problems.empty() && !mismatches.empty()) detail += ". ";
  detail += fmt::format("{}", fmt::join(mismatches, " "));
  // A key its service refused stops every publish with it: it blocks until a new one is saved.
  if (refused) return item(id, title, ReadyState::blocked, std::move(detail), "Save a new key in Accounts");
  return item(id, title, ReadyState::attention, std::move(detail),
              problems.empty() ? "Check the repository of the destination" : "Finish setting up the destinations");
}

}  // namespace

}  // namespace pl::flow::readiness
