#pragma once
// Marks the release of a published version in the product's "releases"
// document and supersedes older published releases of its channel.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/history.hpp"

namespace pl::store {
class Store;
}

namespace pl::publish::release_record {

// One locked update of "releases" from the read to the write, so two
// processes publishing at once both keep their changes. The destination's
// address and remote id are kept under `kept_as` (its label when empty), so
// two destinations of one label keep one each (publish::told_apart_name).
// `sent` lists the files that went out, kept under that name too.
Status record_published(const store::Store& store, const PublishInput& input, const PublishResult& result,
                        std::string_view job_id, std::string_view kept_as = {},
                        const std::vector<release::history::SentFile>& sent = {});
// Stores the commit in the release of that version when it has none yet.
Status note_commit(const store::Store& store, std::string_view product_id, std::string_view version,
                   const std::optional<std::string>& commit);

}  // namespace pl::publish::release_record
