#pragma once
// Adding products: the checks the front ends make before they add a folder,
// the save step every import ends in (a new product with an id of its own, or
// the existing product of the same folder, file or repository rebuilt from a
// fresh detection while keeping what the person set up by hand), ready-made
// builds, relinking a moved product, and the add-a-product job.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/detect/detection.hpp"
#include "pl/detect/source.hpp"
#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}
namespace pl::store {
class Store;
}

namespace pl::detect::import {

namespace fs = std::filesystem;

// ---- Before an add ----------------------------------------------------------

// The folders of the separate projects a detection found below `folder`;
// none when it found fewer than two.
std::optional<std::vector<fs::path>> separate_projects(const Detection& detection, const fs::path& folder);
// Why there is no one product to describe, naming at most ten of the folders.
std::string separate_projects_text(std::string_view folder, const std::vector<fs::path>& projects);
// What an add would take from the path, for the front ends that only show
// it: its detection, with the version its newest release tag gives when no
// project file holds one (read with the tag prefix a new product takes, as
// the add reads it). Runs git for such a project only.
Detection detect_as_added(const fs::path& path);

// ---- Saving -----------------------------------------------------------------

// The stack text (of an `other` stack) that marks a target the person added
// with a build command of their own; a fresh detection keeps such targets.
inline constexpr std::string_view kOwnBuild = "Your build command";
// A target the person added with a build command of their own.
bool is_own_build(const model::Target& target);

// What a save step gives back.
struct ImportOutcome {
  model::Product product;          // as saved
  std::vector<std::string> notes;  // the detection's notes, then the save's own
  bool updated = false;            // an existing product was updated
};

// Whether a stored product stands for what is being imported.
using MatchRule = std::function<bool(const model::Product&)>;
// Called with a new product, its id final, under the library locks just
// before the library is saved: the add job writes the id into its record
// there, so a process killed after the save leaves a record that names it.
using BeforeAdd = std::function<void(const model::Product&)>;

// Detects the folder, then adds a new product or updates the first product of
// the library that the rule accepts (for a `local` source its folder must also
// be this one). An update is made under the library locks against the product
// as stored at that moment, so a change another process made meanwhile is
// carried over. A folder with nothing to build is saved without targets.
Result<ImportOutcome> upsert(const store::Store& store, const fs::path& folder, const model::Source& source,
                             const MatchRule& match, const BeforeAdd& before_add = {});
// A new product id for the name: its slug (or "product-" and six hex digits
// of the name's SHA-256 when the slug keeps nothing of it), then "-2", "-3", ...
// while taken.
Result<std::string> unique_id(const store::Store& store, std::string_view name);
// The same rule against a list of products already read.
std::string free_id(std::string_view name, const std::vector<model::Product>& products);
// Keeps in `fresh` what the person set up on `stored`: dates, environments,
// destinations, tag prefix, a still existing icon, switched-off targets, the
// parts of detected targets the person changed, and build commands of their
// own. Gives the notes on edited targets whose detected form moved on under
// the edit (the edit is kept) or that the project no longer has.
std::vector<std::string> carry_over(model::Product& fresh, const model::Product& stored);
// "Another product is also called ..." when another product has that name
// (ASCII case ignored); none when there is none or the library is unreadable.
std::optional<std::string> same_name_note(const store::Store& store, std::string_view name, std::string_view id);
// Appends the product under the library locks. When another add took its id
// in the meantime, the product gets the next free id by the same rule (its
// `id` is changed), so no product ever replaces another.
Status save_new(const store::Store& store, model::Product& product);

// The save step of an import once its product is made. `known` is the id of
// the stored product `same` accepted when the library was read: that product
// is remade under its lock. Otherwise `fresh` is appended under the library
// locks (as save_new), unless another add saved something `same` accepts in
// the meantime, which is remade instead of getting a twin; a product really
// added gets the same-name note, made after saving so it names the final id.
using Remake = std::function<Status(model::Product& stored)>;
Result<ImportOutcome> save_import(const store::Store& store, const std::optional<std::string>& known,
                                  model::Product fresh, const MatchRule& same, const Remake& remake,
                                  std::vector<std::string> notes, const BeforeAdd& before_add = {});

// The canonical folder; "{} is a file, not a folder." or "folder not found: {}".
Result<fs::path> canonical_dir(const fs::path& path);
// The path's last component (lossy UTF-8), else the whole path.
std::string display_name(const fs::path& path);
// The canonical path when it exists, else the path as given.
fs::path root_of(const fs::path& path);

// ---- The add-a-product job ----------------------------------------------------

// What the after-saved step gives back.
struct AfterSaved {
  std::vector<std::string> notes;
  std::optional<fs::path> from;  // the file it took settings from
};

// Called once on the job's thread after the product was saved, with a copy of
// it and whether it is new. Must be safe to call from any thread.
using AfterSavedStep = std::function<AfterSaved(Context& ctx, const model::Product& product, bool is_new)>;

struct ImportOptions {
  // Ends the refusal sentences (how to add a folder as it is); when present, a
  // fresh clone with its project in a sub-folder, several projects or nothing
  // to build is refused and removed.
  std::optional<std::string> as_is_hint;
  std::shared_ptr<const AfterSavedStep> after_saved;
};

// The project kinds the nothing-to-build refusal lists, in its order.
extern const std::array<std::string_view, 38> kProjectKinds;

// import_product_with and the default options.
Result<jobs::JobRecord> import_product(Context& ctx, source::ImportInput input);
// Starts the job of kind `import` (no run slot) and gives its queued record.
// The context must outlive the job, as the front ends' context does.
Result<jobs::JobRecord> import_product_with(Context& ctx, source::ImportInput input, ImportOptions options);
// Why a fresh clone is not added as it is: its project sits in one sub-folder,
// it holds several projects, or nothing to build; none when it is accepted.
std::optional<std::string> refusal(const Detection& detection, std::string_view shown, std::string_view hint);

// ---- Ready-made builds and relinking -----------------------------------------

// The endings of the builds a ready-made product can be made from, in the order
// the refusal names them (what is known is decided by identify_artifact).
extern const std::array<std::string_view, 21> kReadyMadeEndings;

// Makes a product of a ready-made build (an app, an image, an installer, an
// archive, a store package or a folder with index.html), or updates the product
// of the same file, keeping only its dates, environments and destinations.
Result<ImportOutcome> import_artifact(const store::Store& store, const fs::path& path,
                                     const BeforeAdd& before_add = {});
// "{} is not a build Portlark knows. Use a file ending in ... or a folder with index.html."
std::string not_an_artifact(const fs::path& path);
// Why the path cannot be added as a ready-made build: "file not found: {}" or
// the not_an_artifact sentence; none for a known build. Reads nothing else.
std::optional<std::string> artifact_refusal(const fs::path& path);

// A relinked product as saved, with the notes of the new folder's detection.
struct Relinked {
  model::Product product;
  std::vector<std::string> notes;
};

// Points the product at its moved folder (or, for a ready-made build, its
// moved file). With `how` (how to relink anyway, ending the refusal) a folder
// that looks like another project is refused; without it that test is skipped.
// A refused relink changes nothing.
Result<Relinked> relink_product_checked(const store::Store& store, std::string_view id, const fs::path& path,
                                        const std::optional<std::string>& how);
// relink_product_checked without the same-project test.
Result<Relinked> relink_product(const store::Store& store, std::string_view id, const fs::path& path);
// Why the folder seems to hold another project than the product: it has
// nothing to build while the product has targets, or its project has another
// name. None when it may be the same project.
std::optional<std::string> looks_different(const model::Product& product, const fs::path& folder,
                                           const Detection& detection, std::string_view how);

}  // namespace pl::detect::import
