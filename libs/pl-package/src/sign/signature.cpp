/*
 * Reads what the signing tools printed and turns it into checks with a level, a title and, where
 * useful, a fix. The text is only searched for known words and line beginnings, never parsed as a
 * whole. One check tells who signed and another whether the hardened runtime is on, while
 * Gatekeeper's answer is judged by exit code alone.
 */
#include "pl/package/sign/signature.hpp"

#include <optional>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/model/host.hpp"

namespace pl::package::sign {

namespace {

// The rest of the first line that begins with "Authority=" once trimmed.
std::optional<std::string_view> signer(std::string_view text) {
  constexpr std::string_view key = "Authority=";
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // codesign lists the certificate chain from the signer up to the root, so the first such line
    // names the signer and later ones its issuers.
    const std::string_view line = text::trim_unicode(text.substr(0, nl));
    if (line.starts_with(key)) return line.substr(key.size());
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return std::nullopt;
}

// Both words must stand on one line, as in "CodeDirectory v=20500 flags=0x10000(runtime)". A path
// elsewhere in the text that happens to contain "runtime" therefore does not count.
bool runtime_on(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.find("CodeDirectory") != std::string_view::npos && line.find("runtime") != std::string_view::npos)
      return true;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return false;
}

Check identity_line(std::string_view text) {
  constexpr std::string_view id = "codesign.identity";
  // Tested before the signer, because an ad hoc signature has no authority and would otherwise be
  // reported as "Signer not shown".
  if (text.find("Signature=adhoc") != std::string_view::npos)
    return Check(std::string(id), Level::warn, "Signed ad hoc",
                 fmt::format("Only {} trusts an ad hoc signature.", model::this_computer()))
        .with_fix("Choose a Developer ID Application identity to ship outside the App Store.");
  const auto who = signer(text);
  if (!who) return Check(std::string(id), Level::warn, "Signer not shown", exec::tail(text, 6));
  if (who->starts_with("Developer ID Application:"))
    return Check(std::string(id), Level::pass, "Signed with Developer ID", std::string(*who));
  // The second prefix stops before "Application" or "Installer", so it covers both kinds of that
  // certificate.
  if (who->starts_with("Apple Distribution:") || who->starts_with("3rd Party Mac Developer"))
    return Check(std::string(id), Level::pass, "Signed for the App Store", std::string(*who));
  // Any other signer ends up here, not just "Apple Development:", and gets a warning and not a
  // failure, since the signature itself exists.
  return Check(std::string(id), Level::warn, "Signed with a development identity", std::string(*who))
      .with_fix("Use Developer ID Application for direct downloads.");
}

}  // namespace

std::array<Check, 2> signature_details(std::string_view text) {
  constexpr std::string_view id = "codesign.runtime";
  Check runtime = runtime_on(text)
                      ? Check(std::string(id), Level::pass, "Hardened runtime is on", "")
                      : Check(std::string(id), Level::warn, "Hardened runtime is off", "Notarization requires it.")
                            .with_fix("Sign with --options runtime (Portlark does this by default).");
  // The order is fixed, signer first and runtime second, and the app report shows them in that
  // order.
  return {identity_line(text), std::move(runtime)};
}

// `noun` only fills in the title; the id stays "gatekeeper" for every kind of file.
Check gatekeeper(const exec::Probe& probe, std::string_view noun) {
  if (probe.code == 0)
    return Check("gatekeeper", Level::pass, fmt::format("Gatekeeper accepts the {}", noun), detail(probe));
  return Check("gatekeeper", Level::fail, fmt::format("Gatekeeper rejects the {}", noun), detail(probe))
      .with_fix("Sign with a Developer ID identity, then notarize and staple.");
}

std::string detail(const exec::Probe& probe) { return exec::tail(probe.text(), kDetailLines); }

}  // namespace pl::package::sign
