#pragma once
// What the next release of a product would hold and which version it would
// get: the commits since the last release (a release published through
// Portlark and one tagged by hand both count), the empty draft a new release
// preparation resumes, and the bump the commits call for.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/detection.hpp"
#include "pl/model/product.hpp"
#include "pl/release/changelog.hpp"
#include "pl/release/history.hpp"
#include "pl/release/semver.hpp"

namespace pl {
class Context;
}

namespace pl::flow::release {

// The commits since `from` when given (a tag, a commit or a range, passed on
// unchanged), else since the later of the newest published release's commit
// and the newest tag with the product's prefix. The change-log reader's error
// unchanged; the lookups on the way never fail.
Result<pl::release::Changelog> changes_since_release(const Context& ctx, const model::Product& product,
                                                     std::optional<std::string_view> from);

// The newest release whose version is exactly `version` (byte for byte), is a
// draft and holds no files yet; none otherwise.
std::optional<pl::release::Release> empty_draft(const Context& ctx, std::string_view product_id,
                                                std::string_view version);

// The bump the change log calls for from the current version; none while an
// empty draft of that version waits to be resumed.
std::optional<pl::release::Suggestion> suggest_for(const Context& ctx, std::string_view product_id,
                                                   std::string_view version, const pl::release::Changelog& log);

// "{path} {version}" for each file that carries the version, in the given order.
std::vector<std::string> version_file_lines(std::span<const detect::VersionFile> files);

}  // namespace pl::flow::release
