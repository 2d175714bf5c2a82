#pragma once
// Products as the command line and coding agents name them: finding the one
// product a text means, checking that its folder is still there, the hints
// for a moved folder or a folder with nothing to build, and whether a source
// is already in the library. Texts that say what to do next come in two
// wordings: `for_agent` false names portlark commands, true names MCP tools.

#include <optional>
#include <string>
#include <string_view>

#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/base/error.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::flow::products {

// The product whose id is the query (trimmed), else the one whose name or id
// is it in any case, else the one whose folder has that name; "not found:
// product ..." or "more than one product matches ..." otherwise.
Result<model::Product> find_product_on(const store::Store& store, std::string_view query, bool for_agent);
// find_product_on in the command-line wording.
Result<model::Product> find_product(const store::Store& store, std::string_view query);
// The "Folder not found: ..." error when the product's folder (or file) is gone, ending with
// relink_how, or in the window (front_end) with its own Locate (model::folder_hint).
Status ensure_folder(const model::Product& product, bool for_agent);
// How to point a product at its moved folder.
std::string relink_how(std::string_view id, bool for_agent);
// How to add a folder that has nothing to build.
std::string anyway_how(bool for_agent);
// Whether a product of the library already stands for that folder or
// repository; never for a ready-made build. An unreadable library counts as empty.
bool already_in_library(const store::Store& store, const detect::source::ImportInput& input);

// The prefix trimmed of white space when it is 1 to 40 ASCII letters, digits
// and . _ - /, does not begin with - / or . and holds neither ".." nor "//";
// else the sentence quoting the text exactly as given.
Result<std::string> check_tag_prefix(std::string_view prefix);
// Checks the prefix before anything is read, finds the product (command-line
// wording) and stores the prefix under the library locks; "v", the default,
// removes the stored one. Gives the saved product.
Result<model::Product> set_tag_prefix(const store::Store& store, std::string_view query, std::string_view prefix);

// Points the product the query names (command-line wording) at the new place
// of its folder, or of its file for a ready-made build; a leading "~" is the
// home folder. Unless `anyway`, a folder that looks like another project is
// refused with the how-to "run it again with --anyway". Gives the saved
// product, the notes of the new folder's detection, of the recorded files
// found there, of the waiting publish requests of the old folder withdrawn,
// then those of taking the new folder's setup file.
Result<detect::import::Relinked> relink(Context& ctx, std::string_view query, const std::filesystem::path& folder,
                                        bool anyway);
// The window's relink: the product with exactly this id (the store's
// not-found error otherwise), the path taken as given, no same-project test;
// then the new folder's setup file is taken, as above.
Result<detect::import::Relinked> relink_id(Context& ctx, std::string_view id, const std::filesystem::path& path);

// A file recorded under `from`, as found in `to`, the folder it moved to: the
// same place below it, the same kind of entry and, where one was recorded,
// the same SHA-256. None when it is not there as it was (or not under `from`).
std::optional<model::Artifact> moved_with_folder(const model::Artifact& file, const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// The options of the add-a-product job: the as-is hint (none when the caller
// asked to add anyway) and the step that takes a new product's setup file.
detect::import::ImportOptions import_options(std::optional<std::string> hint);

}  // namespace pl::flow::products
