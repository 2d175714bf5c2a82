#pragma once
// Reading signatures: the report lines that verification makes of what
// `codesign -dvv` and `spctl` answer. None of these fail.

#include <array>
#include <string>
#include <string_view>

#include "pl/package/check.hpp"
#include "pl/package/exec.hpp"

namespace pl::package::sign {

// The lines of a probe's text a verification line shows.
inline constexpr size_t kDetailLines = 12;

// From the text of `codesign -dvv`: the signer line ("codesign.identity") and
// the hardened-runtime line ("codesign.runtime").
std::array<Check, 2> signature_details(std::string_view text);
// The "gatekeeper" line of an `spctl` probe: accepted only with exit code 0.
// `noun` names the kind of file: "app", "installer", "disk image".
Check gatekeeper(const exec::Probe& probe, std::string_view noun);
// The last 12 lines of the probe's text.
std::string detail(const exec::Probe& probe);

}  // namespace pl::package::sign
