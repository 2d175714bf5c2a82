// pl-probe semver VERB ...: parsing, bumping and reading bumps.
#include "pl/json/json.hpp"
#include "pl/release/semver.hpp"
#include "probe.hpp"

namespace {

namespace semver = pl::release::semver;
using pl::model::Channel;

// Parses a version, bumps one, or reads a bump written as JSON, and prints the result on one line.
// Each verb needs its exact argument count, or the usage text is the answer. The word stable
// becomes a bump onto the stable channel here, and other words are left to bump_named.
std::optional<semver::Bump> bump_word(std::string_view w) {
  if (w == "stable") return semver::Bump::on(Channel::stable);
  return semver::bump_named(w);
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "parse" && a.size() == 1) {
    auto v = semver::parse(a[0]);
    if (!v) return probe::fail(v.error());
    return probe::println(v->str());
  }
  if (verb == "bump" && a.size() == 2) {
    auto how = bump_word(a[1]);
    // The word is checked before the version text, so when both are bad only this error shows.
    if (!how) return probe::fail("BUMP is major, minor, patch, stable, beta or alpha");
    auto v = semver::bump(a[0], *how);
    if (!v) return probe::fail(v.error());
    return probe::println(*v);
  }
  if (verb == "read-bump" && a.size() == 1) {
    auto b = pl::json::from_text<semver::Bump>(a[0]);
    if (!b) return probe::fail(b.error());
    return probe::println(pl::json::to_compact(*b));
  }
  return probe::usage("semver");
}

PL_PROBE_AREA("semver", run,
              "semver parse TEXT | semver bump TEXT major|minor|patch|stable|beta|alpha | semver read-bump JSON");

}  // namespace
