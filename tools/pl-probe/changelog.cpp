// pl-probe changelog VERB ...: change logs read from a git repository.
#include "pl/json/json.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/semver.hpp"
#include "probe.hpp"

namespace {

namespace changelog = pl::release::changelog;

int run(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--from", "--prefix", "--commit"});
  std::string prefix = probe::option(a, "--prefix").value_or("v");
  std::optional<std::string> from = probe::option(a, "--from");
  auto start = [&]() -> std::optional<std::string_view> {
    if (!from) return std::nullopt;
    return std::string_view(*from);
  };

  if (verb == "for" && pos.size() == 1) {
    auto log = changelog::changelog_for(pos[0], start(), prefix);
    if (!log) return probe::fail(log.error());
    return probe::println(pl::json::to_compact(*log));
  }
  if (verb == "since" && pos.size() == 1) {
    auto commit = probe::option(a, "--commit");
    auto log = changelog::changelog_since_release(
        pos[0], commit ? std::optional<std::string_view>(*commit) : std::nullopt, prefix);
    if (!log) return probe::fail(log.error());
    return probe::println(pl::json::to_compact(*log));
  }
  if (verb == "render" && pos.size() == 3) {
    auto log = changelog::changelog_for(pos[0], start(), prefix);
    if (!log) return probe::fail(log.error());
    return probe::print(changelog::render_markdown(*log, pos[1], pos[2]));
  }
  if (verb == "suggest" && pos.size() == 2) {
    auto log = changelog::changelog_for(pos[0], start(), prefix);
    if (!log) return probe::fail(log.error());
    auto s = pl::release::semver::suggest_bump(*log, pos[1]);
    return probe::println(s ? s->line() : "none");
  }
  if (verb == "subject" && (a.size() == 1 || a.size() == 2)) {
    auto s = changelog::parse_subject(a[0], a.size() == 2 ? std::string_view(a[1]) : std::string_view());
    return probe::println(pl::json::to_compact(s));
  }
  return probe::usage("changelog");
}

PL_PROBE_AREA("changelog", run,
              "changelog for DIR [--from START] [--prefix P] | changelog since DIR [--commit C] [--prefix P] | "
              "changelog render DIR LABEL DATE [--from START] | changelog suggest DIR VERSION [--from START] | "
              "changelog subject SUBJECT [BODY]");

}  // namespace
