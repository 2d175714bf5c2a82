#pragma once
// Publish requests as every front end files them: checked, given release
// notes and notes for the person who approves, and handed to the publishing
// library, which pins the files and files the request. Beside it, filing a
// failed request once more, and the requests an earlier process left undone:
// approved but never started, or cut off while their job ran. Each program
// start marks those failed with a sentence saying what happened, so they can
// be filed again instead of waiting forever.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"

namespace pl {
class Context;
}

namespace pl::flow::publish {

// A destination added to the product for a request: its index in the
// product's list and its label.
struct AddedDestination {
  size_t index = 0;
  std::string label;
};

// The request filed or found waiting, and the destination added for it.
struct Filed {
  approvals::Approval request;
  bool already_waiting = false;  // an equal request was pending; nothing new was filed
  std::optional<AddedDestination> added;
};

// What a front end asks to publish.
struct FileAsk {
  // The destination: its index, or as typed (a number counted from 0, else a
  // kind or label in any case); a typed kind the product lacks but is
  // suggested for is added first.
  std::variant<size_t, std::string> to;
  // None: the product's version after a refresh from its project files
  // (only with the newest files).
  std::optional<std::string> version;
  // With the newest files, notes given replace the release's; blank notes
  // are filled from the release or the change log either way.
  std::optional<std::string> notes;
  // The files chosen; none: the newest files as publish_inputs settles them.
  std::optional<std::vector<model::Artifact>> files;
  // Who asks; the acting agent is the one the context's approvals carry.
  approvals::Requester requester = approvals::Requester::cli;
  // The person chose to move the channel's tag back to a version below the
  // channel's current release (`--move-latest`).
  bool move_back = false;
};

// Files a publish of the product as the caller read it, in this order: the
// version and the newest files (worked out once; a fresh package is saved
// into its release), a suggested destination of the kind named added, the
// version gate and the notes, the checks before filing, the filing. A
// destination added here goes again when the filing fails and it needs
// nothing more; otherwise the refusal says it was kept. An agent (`mcp`)
// gets the agents' wording throughout.
Result<Filed> file(Context& ctx, const model::Product& product, FileAsk ask);

// What a publish sends: the version in its compared form (no blanks around
// it, no leading "v"), the files and the release notes of that version's
// release (empty when there is none); beside them what was found on the way.
struct PublishInputs {
  std::string version;
  std::vector<model::Artifact> files;
  std::string notes;
  // The newest built or packaged files, when already worked out.
  std::optional<std::vector<model::Artifact>> newest;
  // The version gate already passed for these files.
  bool version_checked = false;
  // The product as the version refresh saved it.
  std::optional<model::Product> refreshed;
  // The channel's tag may move back to this version (FileAsk::move_back).
  bool move_back = false;
};
// The version (the one asked for, else the product's after a refresh from
// its project files), its release notes, and the files: a fresh package of
// that version joins the release's feed, bill-of-materials and updater
// files and is saved into the release; else the release's own files; else
// the newest files, refused when they carry another version.
Result<PublishInputs> publish_inputs(const Context& ctx, const model::Product& product,
                                     const std::optional<std::string>& version);

// The destination's index, whether it was added here, and the product as
// saved with it: the one the text names, else the first suggestion whose
// kind is the text (trimmed, lower case), added to the product. When nothing
// fits, the resolver's error.
struct Resolved {
  size_t index = 0;
  std::optional<model::Product> added_to;
};
Result<Resolved> resolve_or_add_destination(Context& ctx, const model::Product& product, std::string_view text,
                                            approvals::Requester requester);

// Resolves (or adds) the destination named in words and files the publish
// of `inputs` to it, dropping an added destination again as `file` says.
Result<Filed> request_publish_adding(Context& ctx, const model::Product& product, std::string_view to,
                                     PublishInputs inputs, approvals::Requester requester);
// Files the publish of `inputs` to the destination at `index`: an
// announcement drops the files, the version gate runs when the files are the
// newest files path for path, blank notes are filled by notes_for, then the
// checks before filing and the filing.
Result<Filed> file_at(Context& ctx, const model::Product& product, size_t index, PublishInputs inputs,
                      approvals::Requester requester);

// The most bytes of release notes; like every text a person approves they
// hold no control text but line breaks and tabs (flow::text_refusal).
inline constexpr size_t kMaxNotesBytes = 262144;
Status check_notes(std::string_view notes);

// Refuses a version other than that of the newest packaged or built files;
// does nothing when `check` is false or nothing was built.
Status ensure_version_matches(const Context& ctx, const model::Product& product, std::string_view version,
                              bool check);

// The notes of the version's release record when they are not blank, else
// the Markdown of the changes since the last release, dated today.
Result<std::string> notes_for(const Context& ctx, const model::Product& product, std::string_view version);

// Files a failed publish or rollback request once more: a publish with the
// same files, version and notes to the destination of that kind and label as
// it is configured now, a rollback to the same version. A request that no
// longer stands as it was filed (Doubt::refused) is filed again the same way,
// and so is such a build (with the target's build commands as they are now)
// or notarize request (not a Ship run's); it then ends failed, naming the
// request filed in its place.
Result<Filed> request_again(Context& ctx, std::string_view request_id, approvals::Requester requester);
// What asks for the same work again, in the asking front end's words: `portlark
// again {id}` for a publish or rollback, the build or the notarizing package
// that files a new build or notarize request; empty for any other action.
std::string again_how(const approvals::Approval& request, approvals::Requester by);
// What a person does about a failed request or one that no longer stands, in
// the front end's words: "File it again with `portlark again {id}`." (or
// again_how's words elsewhere) where request_again files it, else again_how's
// new request, else "Start it again where you started it.".
std::string refile_how(const approvals::Approval& request, approvals::Requester by);
// The request filed in the place of one that request_again ended, as its
// failure names it; none for any other request.
std::optional<std::string> filed_again_as(const approvals::Approval& request);

inline constexpr std::string_view kNeverStarted =
    "Approved, but Portlark was closed before the work started. Request it again.";
inline constexpr std::string_view kRollbackCut =
    "Portlark was closed during this rollback; it may be partly rolled back, check the destinations.";

// Marks them failed and gives their ids in list order (newest first). Never
// fails: a request that cannot be read, looked up or changed is left alone.
std::vector<std::string> recover_interrupted(const Context& ctx);

}  // namespace pl::flow::publish
