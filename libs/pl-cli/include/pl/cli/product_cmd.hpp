#pragma once
// `portlark add`, `list` and `show`: adding a product through the
// add-a-product job and looking at the library.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/json/value.hpp"

namespace pl::store {
class Store;
}

namespace pl::cli {

// Refuses, before any job exists, a local folder with nothing to build
// (unless `anyway`, or the folder is already in the library) with the
// sentence that ends in how to add it anyway, and a ready-made file of no
// known kind (also with `anyway`). Repositories pass.
Status ensure_something_to_build(const store::Store& store, const detect::source::ImportInput& input, bool anyway,
                                 bool for_agent);
// The options an add starts the import job with: the hint for adding as it
// is (in the terminal's or an agent's wording), none with `anyway`.
detect::import::ImportOptions add_options(bool anyway, bool for_agent);
// {"message": the separate-projects text, "separate_projects": the folders}.
json::Value separate_projects_answer(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& projects);
// "Added {name} (id {id})" (or "Updated ...") and a line per target; a job
// that did not succeed prints its outcome and gives 1.
Result<int> print_added(const store::Store& store, const jobs::JobRecord& record);
// The add answer on success, else the failure answer; 0 or 1.
Result<int> added_json(const store::Store& store, const jobs::JobRecord& record);
// The sample this program ships: its resources folder's "sample/extension";
// "this portlark is not the one inside Portlark.app, so it has no sample; pass
// --from <folder>" when that is no folder.
Result<std::filesystem::path> bundled_sample();
// The hint for a source that looks like a mistyped folder and failed as a
// GitHub repository.
std::optional<std::string> mistyped_folder_hint(std::string_view source, const jobs::JobRecord& record);

}  // namespace pl::cli
