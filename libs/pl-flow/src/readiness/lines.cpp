// The report's lines about the build, tools, version, changes, tags and the
// project setup file.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "lines.hpp"
#include "pl/base/text.hpp"
#include "pl/build/build.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/flow/release.hpp"
#include "pl/flow/rollback.hpp"
#include "pl/flow/targets.hpp"
#include "pl/library/context.hpp"
#include "pl/release/history.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

namespace pl::flow::readiness {

namespace {

// The build line looks no further back than this.
constexpr size_t kJobLimit = 500;

// A cancelled job counts as finished too, so build_line can pick it as the last build. As it did
// not succeed, the line is then blocked, just as for a failed one.
bool finished(jobs::JobState s) {
  return s == jobs::JobState::succeeded || s == jobs::JobState::failed || s == jobs::JobState::cancelled;
}

// A text that is absent or blank is no text.
std::optional<std::string_view> text_of(const std::optional<std::string>& s) {
  // Giving none instead of an empty text lets callers fall back with value_or. The view is
  // untrimmed and points into the caller's string, so the record it came from must outlive it.
  if (!s || text::trim_unicode(*s).empty()) return std::nullopt;
  return std::string_view(*s);
}

// A record for a target that is switched off now says nothing of the build.
bool for_switched_off_target(const jobs::JobRecord& job, const model::Product& product) {
  // A record that names no target, or names one the product no longer has, gives false and still
  // counts. Just a target that is found and switched off drops the record.
  const json::Value* named = job.data.find("target");
  const std::string* id = named ? named->as_string() : nullptr;
  if (!id) return false;
  auto t = std::ranges::find(product.targets, *id, &model::Target::id);
  return t != product.targets.end() && !t->enabled;
}

// The version a build was of: empty when it was made without one, none for
// a record from before builds kept it (taken as the current version's).
std::optional<std::string> built_version(const jobs::JobRecord& job) {
  // Three results matter to build_line. No "version" key gives none, which skips its check for a
  // raised version. A key that is blank or not a string gives an empty text, which counts as
  // different from a set version. Anything else is returned as written, untrimmed.
  const json::Value* v = job.data.find("version");
  if (!v) return std::nullopt;
  const std::string* s = v->as_string();
  return s && !text::trim_unicode(*s).empty() ? *s : std::string();
}

}  // namespace

// Finds the last finished build and tests its cases in a fixed order: no build, not succeeded,
// files gone, other version, ready. The first case that holds decides the line, so moving one
// changes which problem the person sees.
std::optional<ReadinessItem> build_line(Facts& f) {
  const model::Product& p = f.product();
  constexpr std::string_view id = "build", title = "Build";
  // Every sentence of the line names the version it speaks of, when there is one.
  const std::optional<std::string> version =
      p.version && !text::trim_unicode(*p.version).empty() ? p.version : std::nullopt;
  // With version 1.2.0, "Not built yet." becomes "1.2.0: Not built yet."; without a version the
  // sentence stands alone.
  const auto of = [&](std::string_view sentence) {
    return version ? fmt::format("{}: {}", *version, sentence) : std::string(sentence);
  };
  // The list is kept in a local because `last` is an iterator into it. The first match is taken as
  // the last build, so this counts on newest-first order. The limit covers jobs of every kind,
  // since the filter for builds runs afterwards.
  const std::vector<jobs::JobRecord> records = f.ctx.jobs->list(p.id, kJobLimit);
  auto last = std::ranges::find_if(records, [&](const jobs::JobRecord& j) {
    return j.kind == jobs::JobKind::build && finished(j.state) && !for_switched_off_target(j, p);
  });
  // A build that waits for the person's yes is said as such, by its request.
  const auto waiting = [&]() -> std::optional<ReadinessItem> {
    // Asked just where a new build is the next step: never built, files gone, or version raised. A
    // failed build is reported as failed even while a request waits.
    for (const approvals::Approval& a : f.ctx.approvals.waiting())
      if (a.action == "build" && a.product_id == p.id)
        return item(id, title, ReadyState::attention, of(fmt::format("Waits for your yes ({}).", a.id)),
                    "Approve the build request");
    return std::nullopt;
  };
  if (last == records.end()) {
    // Tested before the empty target list, so a ready-made file without targets is skipped and not
    // asked for a build command.
    if (f.ready_made())
      return item(id, title, ReadyState::skipped, "Nothing to build: this product is a ready-made file.");
    if (p.targets.empty()) return item(id, title, ReadyState::attention, "No build command yet.", "Add a build command");
    if (auto asked = waiting()) return asked;
    return item(id, title, ReadyState::attention, of("Not built yet."), "Build it");
  }
  // A failed or vanished build names the version it was of.
  const std::optional<std::string> built = built_version(*last);
  // A record without a usable version falls back to `of`, and so to the current version. If 1.1.0
  // failed and the product is now at 1.2.0, the sentence starts with "1.1.0: ".
  const auto of_build = [&](std::string_view sentence) {
    return built && !built->empty() ? fmt::format("{}: {}", *built, sentence) : of(sentence);
  };
  // Failed and cancelled builds both end here, before the file and version checks. A failed build
  // of an older version therefore still blocks the line after the version was raised.
  if (last->state != jobs::JobState::succeeded)
    return item(id, title, ReadyState::blocked, of_build(text_of(last->error).value_or("The last build failed.")),
                "Read the diagnostics, fix, then build again");
  if (jobs::files_gone(*last, p.root)) {
    if (auto asked = waiting()) return asked;
    return item(id, title, ReadyState::attention, of_build("The built files are gone."), "Build it again");
  }
  // A version raised since that build is not built: what was built is the
  // other version's, as the window's banner and dots say too.
  if (auto was = built_version(*last); version && was && *was != *version) {
    if (auto asked = waiting()) return asked;
    return item(id, title, ReadyState::attention,
                was->empty() ? fmt::format("{} is not built yet.", *version)
                             : fmt::format("{} is not built yet; the newest build is of {}.", *version, *was),
                "Build it");
  }
  // Without a finish time this is empty and leaves a space at the end of the detail, which the
  // trim in the return below takes off.
  const std::string when = last->finished ? store::short_time(*last->finished) : std::string();
  std::string detail = fmt::format("{} {}", text_of(last->summary).value_or("Built"), when);
  if (version) detail = fmt::format("{}: {}", *version, detail);
  return item(id, title, ReadyState::ready, std::string(text::trim_unicode(detail)));
}

std::optional<ReadinessItem> tools_line(Facts& f) {
  constexpr std::string_view id = "tools", title = "Tools";
  const model::Product& p = f.product();
  if (p.targets.empty()) return item(id, title, ReadyState::skipped, "No build targets yet.");
  // A program only macOS has is said apart: no install brings it here. Nor
  // does one bring the machine a target must be built on, so the next step
  // names that system unless something here can be installed.
  std::vector<std::string> names, mac_only, systems;
  // One installable tool is enough to make installing the next step, even if other missing tools
  // need another system.
  bool to_install = false;
  for (const model::Target& t : p.targets) {
    if (!t.enabled) continue;
    for (const tools::ToolStatus& tool : build::missing_tools(t, p.root)) {
      const bool mac = model::only_on_macos(tool.name).has_value();
      // A tool only macOS has is listed by its bare name, without its install hint.
      std::string name = mac || tool.install_hint.empty() ? tool.name
                                                          : fmt::format("{} ({})", tool.name, tool.install_hint);
      auto& list = mac ? mac_only : names;
      // Two targets that lack the same tool list it once. The comparison is on the finished text,
      // so the same tool with a different hint would appear twice.
      if (std::ranges::find(list, name) == list.end()) list.push_back(std::move(name));
      if (build::installable(tool)) {
        to_install = true;
        continue;
      }
      std::string system = mac ? std::string("macOS") : targets::off_host_of(t).value_or("macOS");
      if (std::ranges::find(systems, system) == systems.end()) systems.push_back(std::move(system));
    }
  }
  // Switched-off targets were passed over, so a product whose targets are all off also ends here
  // as ready.
  if (names.empty() && mac_only.empty()) return item(id, title, ReadyState::ready, "All installed.");
  std::vector<std::string> parts;
  if (!names.empty()) parts.push_back(fmt::format("Missing: {}", fmt::join(names, ", ")));
  if (!mac_only.empty())
    parts.push_back(fmt::format("{} {} only with macOS. {}", fmt::join(mac_only, ", "),
                                mac_only.size() == 1 ? "comes" : "come", model::needs_host_note(model::Host::mac)));
  std::string detail = fmt::format("{}", fmt::join(parts, ". "));
  // Here at least one tool is missing, and each one either set to_install or put a system in the
  // list. So when nothing can be installed, `systems` is not empty: one entry takes the second
  // form, such as "Build it on macOS or a macOS CI runner", and several are joined with "and".
  std::string next = to_install           ? std::string("Install the missing tools")
                     : systems.size() == 1 ? fmt::format("Build it on {0} or a {0} CI runner", systems.front())
                                           : fmt::format("Build them on {} or in their CI runners",
                                                         fmt::join(systems, " and "));
  return item(id, title, ReadyState::blocked, std::move(detail), std::move(next));
}

std::optional<ReadinessItem> version_line(Facts& f) {
  constexpr std::string_view id = "version", title = "Version";
  const model::Product& p = f.product();
  // Disagreeing files come first, because a single version shown as ready would hide the conflict.
  if (const auto differ = f.check.disagreeing(); !differ.empty())
    return item(id, title, ReadyState::attention,
                fmt::format("The version files disagree: {}. A release goes on from {} and sets every file.",
                            detect::refresh::files_with_versions(differ), p.version.value_or("")),
                "Make them agree, or run release to set them all");
  if (p.version) {
    // Went out and was taken back, another release out again in its place:
    // this version is not the next to release, a raised one is.
    const std::vector<pl::release::Release> releases = pl::release::history::releases(f.ctx.store, p.id);
    const auto current = rollback::current_release(releases);
    // Partly rolled back counts as taken back too. With 1.2.0 rolled back and 1.1.0 published as
    // the current release, the line asks for a raised version. If the current release is 1.2.0
    // itself, the line goes on to the normal case.
    const bool taken_back = std::ranges::any_of(releases, [&](const pl::release::Release& r) {
      return r.version == *p.version && (r.state == pl::release::ReleaseState::rolled_back ||
                                         r.state == pl::release::ReleaseState::partly_rolled_back);
    });
    if (taken_back && current && current->version != *p.version &&
        current->state == pl::release::ReleaseState::published)
      return item(id, title, ReadyState::attention,
                  fmt::format("Version {} was rolled back; {} is out again. Raise the version to release again.",
                              *p.version, current->version),
                  "Raise the version");
    // Stays empty when the changelog could not be read or no suggestion comes back; the line is
    // still ready and just leaves out the next release.
    std::optional<pl::release::Suggestion> next;
    if (const auto& log = f.changelog()) next = release::suggest_for(f.ctx, p.id, *p.version, *log);
    return item(id, title, ReadyState::ready,
                next ? fmt::format("Version {}. Next release: {}.", *p.version, next->line())
                     : fmt::format("Version {}.", *p.version));
  }
  if (f.check.ready_made) return item(id, title, ReadyState::skipped, "A ready-made file has no version files.");
  // The refresh has just detected the folder afresh; its findings stand.
  if (!f.check.version_invalid)
    return item(id, title, ReadyState::attention, "No version found in the project files.", "Set a version");
  // The return above has ruled out an empty version_invalid, so this may be dereferenced. The
  // reference points into f.check, which lives as long as the facts.
  const std::string& said = *f.check.version_invalid;
  return item(id, title, ReadyState::attention,
              f.check.files.empty()
                  ? fmt::format(R"(The project says version "{}", which Portlark cannot release (use three numbers, like 1.0.0).)", said)
                  : fmt::format(R"({} says version "{}", which Portlark cannot release (use three numbers, like 1.0.0).)",
                                f.check.files.front().path, said),
              "Set a version");
}

std::optional<ReadinessItem> changelog_line(Facts& f) {
  constexpr std::string_view id = "changelog", title = "Changes";
  const auto& log = f.changelog();
  // Any failure to read the changelog is treated as having no git history, and skips the line
  // instead of failing the report.
  if (!log)
    return item(id, title, ReadyState::skipped, "No git history, so no changelog.", "Write the release notes by hand");
  // An empty `to` is tested before the entries, so a repository without history is ready and does
  // not get the "No commits" warning below.
  if (log->to.empty()) return item(id, title, ReadyState::ready, "No git history yet: the notes say First release.");
  const std::string since = log->from ? fmt::format("since {}", *log->from) : std::string("in the whole history");
  if (log->entries.empty()) return item(id, title, ReadyState::attention, fmt::format("No commits {}.", since));
  return item(id, title, ReadyState::ready, fmt::format("{} {}.", text::count(log->entries.size(), "change"), since));
}

std::optional<ReadinessItem> tags_line(Facts& f) {
  if (f.ready_made()) return std::nullopt;
  const model::Product& p = f.product();
  // The clashes are pointers to products and `names` holds views of their names, so this list must
  // stay alive until the sentence is formatted. If the store cannot be read, the line is left out.
  auto all = f.ctx.store.products();
  if (!all) return std::nullopt;
  const std::vector<const model::Product*> clashes = p.tag_clashes(*all);
  if (clashes.empty()) return std::nullopt;
  std::vector<std::string_view> names;
  for (const model::Product* other : clashes) names.push_back(other->name);
  return item("tags", "Tags", ReadyState::attention,
              fmt::format(R"({} is in the same repository as {} and both use the tag prefix "{}". They would make the )"
                          "same tags and start each other's changelog.",
                          p.name, fmt::join(names, ", "), p.effective_tag_prefix()),
              fmt::format("Give one its own tag prefix: portlark tag-prefix {0} {0}-v", p.id));
}

// Gives a line just when there is something to do: none if the status cannot be read, no setup
// file exists, or the file matches. A problem with the file hides the list of differences.
std::optional<ReadinessItem> setup_item(Context& ctx, const model::Product& product) {
  auto status = project_setup::status(ctx, product);
  if (!status || !status->exists) return std::nullopt;
  std::string detail;
  if (status->problem)
    detail = *status->problem;
  else if (!status->differs.empty())
    detail = fmt::format("The project's setup file differs from {}'s: {}.", model::this_computer(),
                         fmt::join(status->differs, ", "));
  else
    return std::nullopt;
  return item("setup", "Project setup", ReadyState::attention, std::move(detail), "Save setup to project");
}

// The ready-made test is made here and not in setup_item, so a direct caller of setup_item has to
// make it itself.
std::optional<ReadinessItem> setup_line(Facts& f) {
  if (f.ready_made()) return std::nullopt;
  return setup_item(f.ctx, f.product());
}

}  // namespace pl::flow::readiness
