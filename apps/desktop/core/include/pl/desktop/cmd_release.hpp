#pragma once
// The release screen's look-ups that several commands share: a saved
// release by its exact version text, and the plan of going back to one.

#include <expected>
#include <string>
#include <string_view>

#include "pl/approvals/record.hpp"
#include "pl/release/history.hpp"

namespace pl::store {
class Store;
}

namespace pl::desktop::cmd_release {

// The saved release whose version equals `version` exactly (1.2.0 and v1.2.0
// differ), or "There is no release {version}.".
std::expected<release::Release, std::string> find_release(const store::Store& store, std::string_view product_id,
                                                          std::string_view version);

// The plan of rolling the product back from its current release to the saved
// release `to`, without filing anything; the page's sentence when there is
// no such product or release.
std::expected<approvals::Plan, std::string> rollback_preview_of(const store::Store& store,
                                                                std::string_view product_id, std::string_view to);

}  // namespace pl::desktop::cmd_release
