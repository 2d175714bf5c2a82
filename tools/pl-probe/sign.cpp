// pl-probe sign VERB ...: signing identities, code-signing plans and steps,
// and the readers of signatures.
//   sign parse                 a `security find-identity` listing on standard
//                              input; prints the identities as a JSON array
//   sign check WANTED          the same input; "ad_hoc", "usable {identity}",
//                              "unusable {identity}" or "missing"
//   sign problem WANTED        the same input; the sentence, or nothing
//   sign usable                the same input; the names that can sign
//   sign identities [--all] [--limit-ms N]
//                              lists this Mac's identities (valid ones, or all)
//   sign ensure WANTED [--limit-ms N]
//                              nothing, or the sentence with exit 1
//   sign plan PATH IDENTITY [--entitlements FILE]
//                              each command of the plan, one per line
//   sign nested PATH           the nested code, one path per line
//   sign codesign PATH IDENTITY [--entitlements FILE]
//                              signs in a job (see in_job.hpp); "ok"
//   sign details               `codesign -dvv` text on standard input; the
//                              two checks as a JSON array
//   sign gatekeeper NOUN CODE TEXT
//                              the check of an spctl probe (CODE a number or "none")
//   sign ext PATH
#include <chrono>
#include <iostream>
#include <iterator>
#include <string>
#include <variant>

#include "in_job.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/package/sign/codesign.hpp"
#include "pl/package/sign/identity.hpp"
#include "pl/package/sign/signature.hpp"
#include "probe.hpp"

namespace {

namespace sign = pl::package::sign;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string standard_input() { return std::string(std::istreambuf_iterator<char>(std::cin), {}); }

// --limit-ms N, else the listing's own limit; none when N is no number.
std::optional<milliseconds> limit_option(probe::Args a) {
  auto text = probe::option(a, "--limit-ms");
  if (!text) return milliseconds(sign::kListLimit);
  auto n = pl::text::read_u64(*text);
  if (!n || *n > (uint64_t{1} << 40)) return std::nullopt;
  return milliseconds(*n);
}

std::optional<fs::path> entitlements_option(probe::Args a) {
  if (auto file = probe::option(a, "--entitlements")) return fs::path(*file);
  return std::nullopt;
}

std::string check_text(const sign::IdentityCheck& check) {
  return std::visit(
      [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, sign::AdHoc>)
          return "ad_hoc";
        else if constexpr (std::is_same_v<C, sign::Usable>)
          return "usable " + pl::json::to_compact(c.identity);
        else if constexpr (std::is_same_v<C, sign::Unusable>)
          return "unusable " + pl::json::to_compact(c.identity);
        else
          return "missing";
      },
      check);
}

int listing(std::string_view verb, probe::Args a) {
  if (verb == "parse" || verb == "usable") {
    if (!a.empty()) return probe::usage("sign");
    auto ids = sign::parse_identities(standard_input());
    return probe::println(verb == "parse" ? pl::json::to_compact(ids) : sign::usable_names(ids));
  }
  if (a.size() != 1) return probe::usage("sign");
  auto ids = sign::parse_identities(standard_input());
  if (verb == "check") return probe::println(check_text(sign::check_identity(ids, a[0])));
  if (auto sentence = sign::identity_problem(ids, a[0])) return probe::println(*sentence);
  return 0;
}

int plan(probe::Args a) {
  auto pos = probe::positional(a, {"--entitlements"});
  if (pos.size() != 2) return probe::usage("sign");
  auto commands = sign::codesign_plan(pos[0], pos[1], entitlements_option(a));
  if (!commands) return probe::fail(commands.error());
  std::string out;
  for (const auto& c : *commands) out += c.display() + "\n";
  return probe::print(out);
}

int codesign(probe::Args a) {
  auto pos = probe::positional(a, {"--entitlements", "--cancel-after-ms", "--vendor"});
  if (pos.size() != 2) return probe::usage("sign");
  const fs::path path = pos[0];
  const std::string identity = pos[1];
  const auto entitlements = entitlements_option(a);
  return probe::in_job("sign", a, "Sign " + pl::text::from_utf8_lossy(path.filename().native()),
                       [&](const pl::jobs::JobCtx& job) -> pl::Result<std::string> {
                         PL_TRY(sign::codesign(job, path, identity, entitlements));
                         return std::string("ok");
                       });
}

int gatekeeper(probe::Args a) {
  if (a.size() != 3) return probe::usage("sign");
  pl::package::exec::Probe p{a[2], "", std::nullopt};
  if (a[1] != "none") {
    auto code = pl::text::read_u64(a[1]);
    if (!code || *code > 255) return probe::usage("sign");
    p.code = static_cast<int32_t>(*code);
  }
  return probe::println(pl::json::to_compact(sign::gatekeeper(p, a[0])));
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "parse" || verb == "usable" || verb == "check" || verb == "problem") return listing(verb, a);
  if (verb == "identities") {
    auto limit = limit_option(a);
    if (!limit || !probe::positional(a, {"--limit-ms"}).empty()) return probe::usage("sign");
    auto ids = probe::flag(a, "--all") ? sign::all_identities(*limit) : sign::identities(*limit);
    if (!ids) return probe::fail(ids.error());
    return probe::println(pl::json::to_compact(*ids));
  }
  if (verb == "ensure") {
    auto limit = limit_option(a);
    auto pos = probe::positional(a, {"--limit-ms"});
    if (!limit || pos.size() != 1) return probe::usage("sign");
    if (auto done = sign::ensure_identity(pos[0], *limit); !done) return probe::fail(done.error());
    return 0;
  }
  if (verb == "plan") return plan(a);
  if (verb == "nested") {
    if (a.size() != 1) return probe::usage("sign");
    std::string out;
    for (const auto& p : sign::nested_code(a[0])) out += p.native() + "\n";
    return probe::print(out);
  }
  if (verb == "codesign") return codesign(a);
  if (verb == "details") {
    if (!a.empty()) return probe::usage("sign");
    auto checks = sign::signature_details(standard_input());
    return probe::println(pl::json::to_compact(std::vector(checks.begin(), checks.end())));
  }
  if (verb == "gatekeeper") return gatekeeper(a);
  if (verb == "ext") {
    if (a.size() != 1) return probe::usage("sign");
    return probe::println(sign::ext(a[0]));
  }
  return probe::usage("sign");
}

PL_PROBE_AREA("sign", run,
              "sign parse|usable | sign check|problem WANTED (listing on stdin) | "
              "sign identities [--all] [--limit-ms N] | sign ensure WANTED [--limit-ms N] | "
              "sign plan PATH IDENTITY [--entitlements FILE] | sign nested PATH | "
              "sign codesign PATH IDENTITY [--entitlements FILE] [--cancel-after-ms N] | "
              "sign details (codesign -dvv text on stdin) | sign gatekeeper NOUN CODE|none TEXT | sign ext PATH");

}  // namespace
