/*
 * Turns the text that the security tool prints into signing identities and decides whether a
 * wanted one can sign. Each listing runs two commands: the first gives the main list, the second
 * only adds installer certificates that the first did not show. Parsing drops lines that do not
 * fit and keeps one entry per SHA-1. Matching then sorts a wanted name or fingerprint into ad hoc,
 * usable, unusable or missing, and the last two become a message for the user.
 */
#include "pl/package/sign/identity.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/package/exec.hpp"
#include "pl/model/host.hpp"

namespace pl::package::sign {

namespace {

namespace fs = std::filesystem;

struct KindPrefix {
  std::string_view prefix;
  IdentityKind kind;
};
// In the order they are tried; the first match wins.
constexpr std::array<KindPrefix, 9> kKindPrefixes = {{
    {"Developer ID Application:", IdentityKind::developer_id_application},
    {"Developer ID Installer:", IdentityKind::developer_id_installer},
    {"Apple Distribution:", IdentityKind::apple_distribution},
    {"Mac App Distribution:", IdentityKind::apple_distribution},
    {"3rd Party Mac Developer Application:", IdentityKind::apple_distribution},
    {"Mac Installer Distribution:", IdentityKind::mac_installer_distribution},
    {"3rd Party Mac Developer Installer:", IdentityKind::mac_installer_distribution},
    {"Apple Development:", IdentityKind::apple_development},
    {"Mac Developer:", IdentityKind::apple_development},
}};

bool all_of(std::string_view s, auto pred) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return pred(c); });
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Team identifiers are taken as digits and capitals only, so a lower-case word in parentheses is
// not mistaken for one.
bool is_team_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }

// One listing line as an identity, or none when any rule fails.
std::optional<SigningIdentity> parse_line(std::string_view line) {
  line = text::trim_unicode(line);
  // A line such as `1) <40 hex digits> "Apple Development: Example (AB12CD34EF)"` splits here into
  // the number "1" and the rest after ") ". The closing count, "2 valid identities found", has no
  // such mark and is dropped.
  const size_t close = line.find(") ");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view number = line.substr(0, close);
  if (number.empty() || !all_of(number, is_digit)) return std::nullopt;

  std::string_view rest = line.substr(close + 2);
  const size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view sha1 = rest.substr(0, space);
  if (sha1.size() != 40 || !all_of(sha1, is_hex)) return std::nullopt;

  rest = text::trim_unicode(rest.substr(space + 1));
  // Searching from the end lets a name hold quotes of its own. A result of 0 means the opening
  // quote is the only one, so the name never ends and the line is refused.
  const size_t last_quote = rest.rfind('"');
  if (!rest.starts_with('"') || last_quote == 0) return std::nullopt;

  SigningIdentity id;
  id.name = std::string(rest.substr(1, last_quote - 1));
  id.sha1 = std::string(sha1);
  id.kind = kind_of(id.name);
  id.team = team_of(id.name);
  // Whatever follows the closing quote is the status; nothing there means the certificate has no
  // known problem.
  id.problem = problem_of(rest.substr(last_quote + 1));
  return id;
}

model::CommandSpec find_identity(std::initializer_list<std::string_view> args) {
  constexpr std::array<std::string_view, 1> verb = {"find-identity"};
  return exec::cmd("security", verb, args);
}

// The two commands of a listing; `installer` picks what the second adds.
template <class Installer>
Result<std::vector<SigningIdentity>> list(std::initializer_list<std::string_view> first,
                                          std::initializer_list<std::string_view> second, Installer installer,
                                          std::chrono::milliseconds limit) {
  // run_dir of no file is the system's temporary folder.
  const fs::path dir = exec::run_dir(fs::path());
  // A failure of this first command fails the whole listing, while a failure of the second one
  // only leaves its installer certificates out.
  std::vector<SigningIdentity> found = parse_identities(PL_TRY(runner::capture(find_identity(first), dir, limit)));
  auto more = runner::capture(find_identity(second), dir, limit);
  if (!more) return found;
  std::vector<SigningIdentity> installers = parse_identities(*more);
  // The second command does not ask for the code signing policy, so its list can hold certificates
  // of other uses. Filtering has to come before the merge, or those would be offered as well.
  std::erase_if(installers, [&](const SigningIdentity& id) { return !installer(id); });
  merge_identities(found, installers);
  return found;
}

bool names_installer(const SigningIdentity& id) { return id.name.find("Installer") != std::string::npos; }

}  // namespace

bool is_fingerprint(std::string_view text) {
  // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  return text.size() == 40 && std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A fingerprint says nothing about its certificate's kind, so any 40 hex digits pass here without
// a lookup.
bool is_developer_id(std::string_view identity) {
  return is_fingerprint(identity) || identity.starts_with("Developer ID Application");
}

IdentityKind kind_of(std::string_view name) {
  for (const auto& [prefix, kind] : kKindPrefixes)
    if (name.starts_with(prefix)) return kind;
  return IdentityKind::other;
}

// Reads the last parenthesised part, so "Developer ID Application: Example (West) (AB12CD34EF)"
// gives "AB12CD34EF". Names that do not end in ")" once trailing space is gone, or that have
// anything but digits and capitals inside, give none.
std::optional<std::string> team_of(std::string_view name) {
  name = text::trim_unicode_end(name);
  if (!name.ends_with(')')) return std::nullopt;
  name.remove_suffix(1);
  const size_t open = name.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view team = name.substr(open + 1);
  if (team.empty() || !all_of(team, is_team_char)) return std::nullopt;
  return std::string(team);
}

// None means no problem, so only a blank status gives it. "(CSSMERR_TP_CERT_EXPIRED)" loses its
// parentheses and becomes "expired"; text with no known word still counts as a problem and becomes
// "not valid".
std::optional<std::string> problem_of(std::string_view status) {
  status = text::trim_unicode(status);
  if (status.empty()) return std::nullopt;
  const size_t start = status.find_first_not_of("()");
  status = start == std::string_view::npos ? std::string_view() : status.substr(start);
  // For a status made of parentheses alone, find_last_not_of gives npos, and adding 1 wraps to 0,
  // so the result is empty and not out of range.
  status = status.substr(0, status.find_last_not_of("()") + 1);
  auto has = [&](std::string_view word) { return status.find(word) != std::string_view::npos; };
  if (has("EXPIRED")) return "expired";
  if (has("REVOKED")) return "revoked";
  if (has("NOT_TRUSTED") || has("UNTRUSTED")) return "not trusted";
  return "not valid";
}

std::vector<SigningIdentity> parse_identities(std::string_view output) {
  std::vector<SigningIdentity> out;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    // On a last line without a newline, `nl` is npos and substr takes all that is left; the next
    // line then empties `output`, which ends the loop.
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto id = parse_line(line);
    if (!id) continue;
    // The same certificate can be listed more than once. The first entry stays, along with the
    // problem read from its line.
    if (std::any_of(out.begin(), out.end(), [&](const SigningIdentity& seen) { return seen.sha1 == id->sha1; }))
      continue;
    out.push_back(std::move(*id));
  }
  return out;
}

// Entries already in `into` win over those in `more`, and repeats within `more` are dropped too,
// as each is checked against the grown list. `more` must not view the storage of `into`, because
// push_back may move it.
void merge_identities(std::vector<SigningIdentity>& into, std::span<const SigningIdentity> more) {
  for (const auto& id : more)
    if (std::none_of(into.begin(), into.end(), [&](const SigningIdentity& had) { return had.sha1 == id.sha1; }))
      into.push_back(id);
}

// -v limits the tool to valid identities, which suits a list to choose from.
Result<std::vector<SigningIdentity>> identities(std::chrono::milliseconds limit) {
  return list(
      {"-v", "-p", "codesigning"}, {"-v"},
      [](const SigningIdentity& id) { return id.kind == IdentityKind::developer_id_installer || names_installer(id); },
      limit);
}

// Without -v the tool also lists expired, revoked and untrusted certificates, so a caller can tell
// "expired" from "not there".
Result<std::vector<SigningIdentity>> all_identities(std::chrono::milliseconds limit) {
  return list(
      {"-p", "codesigning"}, {},
      [](const SigningIdentity& id) {
        return id.kind == IdentityKind::developer_id_installer || id.kind == IdentityKind::mac_installer_distribution ||
               names_installer(id);
      },
      limit);
}

// Fingerprints match in either case, names by any part of them. With an expired certificate and
// its renewal under one name, the expired one is only remembered and the loop goes on to return
// the renewal; Unusable is the answer only when no match can sign.
IdentityCheck check_identity(std::span<const SigningIdentity> list, std::string_view wanted) {
  // A blank `want` would be found in every name; codesign_plan turns blank identities away before
  // signing gets here.
  const std::string_view want = text::trim_unicode(wanted);
  if (want == kAdHoc) return AdHoc{};
  const SigningIdentity* first = nullptr;
  for (const auto& id : list) {
    if (!text::eq_ignore_ascii_case(id.sha1, want) && id.name.find(want) == std::string::npos) continue;
    if (!id.problem) return Usable{id};
    if (first == nullptr) first = &id;
  }
  if (first != nullptr) return Unusable{*first};
  return Missing{};
}

// Entries with a problem are skipped, so two good ones read "A; B" and a list with no good one
// reads "none".
std::string usable_names(std::span<const SigningIdentity> list) {
  std::string out;
  for (const auto& id : list) {
    if (id.problem) continue;
    if (!out.empty()) out += "; ";
    out += id.name;
  }
  return out.empty() ? std::string("none") : out;
}

// None covers both ad hoc and a usable identity, the two results that let signing go on.
std::optional<std::string> identity_problem(std::span<const SigningIdentity> list, std::string_view wanted) {
  const IdentityCheck check = check_identity(list, wanted);
  if (const auto* bad = std::get_if<Unusable>(&check))
    return fmt::format(
        "The signing certificate \"{}\" is {}. Make a new one (Xcode, Settings, Accounts, Manage Certificates), "
        "then choose it in Settings, Signing. Certificates that can sign here: {}.",
        bad->identity.name, bad->identity.problem.value_or("not valid"), usable_names(list));
  if (std::holds_alternative<Missing>(check))
    return fmt::format(
        "No signing certificate named \"{}\" is in {here}'s {store}. Certificates that can sign here: {}. "
        "Choose one in Settings, Signing, or use ad hoc signing (-) on {here}.",
        wanted, usable_names(list), fmt::arg("here", model::this_computer()), fmt::arg("store", model::keychain()));
  return std::nullopt;
}

Status ensure_identity(std::string_view wanted, std::chrono::milliseconds limit) {
  // Ad hoc signing needs no certificate, so the listing is not run at all.
  if (text::trim_unicode(wanted) == kAdHoc) return ok();
  auto all = all_identities(limit);
  // A Keychain that cannot be listed is no reason to refuse: the signing
  // program will say what is wrong.
  if (!all) return ok();
  if (auto problem = identity_problem(*all, wanted)) return std::unexpected(msg(std::move(*problem)));
  return ok();
}

}  // namespace pl::package::sign
