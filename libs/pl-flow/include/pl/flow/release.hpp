#pragma once
// What the next release of a product would hold and which version it would
// get: the commits since the last release (a release published through
// Portlark and one tagged by hand both count), the empty draft a new release
// preparation resumes, and the bump the commits call for. Preparing a release
// picks its version, writes it into the project files (or makes its tag, for
// a tool versioned by its tags; a plain site's stays in the records) and saves
// the draft record with its notes, or only previews all that.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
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
// and the newest tag with the product's prefix. With `releasing`, that
// version's own tag is passed over, so its notes count from the release before.
// The change-log reader's error unchanged; the lookups on the way never fail.
Result<pl::release::Changelog> changes_since_release(const Context& ctx, const model::Product& product,
                                                     std::optional<std::string_view> from,
                                                     std::optional<std::string_view> releasing = std::nullopt);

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

// What a preparation gives; nothing of it is stored as such.
struct PreparedRelease {
  std::string previous;             // the version before; "none" when nothing carried one
  pl::release::Release release;     // the draft, without files
  std::vector<std::string> files;   // version files (after a real write: those written, relative to the folder)
  bool preview = true;              // nothing was written
  bool reused = false;              // an empty draft is continued instead of a new version
  std::vector<std::string> file_versions;  // "{path} {version}" per version file
  std::vector<std::string> messages;       // sentences for the person
  // After a real write in a git folder: which version files are not
  // committed and the `git commit FILES -m "..."` that commits them alone
  // (also among `messages`).
  std::optional<std::string> commit_note;
  // The annotated tag that carries the version of a tool versioned by its
  // tags (made on the release's commit by tag_release when the Ship run's
  // steps have run); none otherwise.
  std::optional<std::string> tag;
};

// Which of `files` (relative to the product's folder) git holds as changed or
// new, said with the command that commits them alone for the release of
// `version`; none when all are committed, the folder is no git folder or git
// cannot tell. The words the command line, the window's Prepare and the
// readiness list's git line all say.
std::optional<std::string> uncommitted_note(const model::Product& product, const std::vector<std::string>& files,
                                            std::string_view version);

// For a tool versioned by its tags: makes the release's annotated tag on its
// commit (HEAD when it has none) and gives it, unless the tag is there
// already; the version no longer waits for it (detect::refresh::tag_made).
// Nothing for any other product.
Result<std::optional<std::string>> tag_release(const Context& ctx, const model::Product& product,
                                               const pl::release::Release& release);

// The channel an exact version goes out on: `stable` without a "-", `alpha`
// when the text after the first "-" begins with "alpha", else `beta`.
model::Channel channel_of(std::string_view version);

// The product's current version when it has never been released: no release
// recorded and no earlier release point in its history. Any failure is none.
std::optional<std::string> first_release_version(const Context& ctx, const model::Product& product);
// The bump the commits since the last release call for; none on any failure,
// for a history that calls for none, and while an empty draft waits.
std::optional<pl::release::Suggestion> suggested_bump(const Context& ctx, const model::Product& product);
// The next version by `how` (or the empty draft of the current one, which is
// continued), its draft and notes; with `preview` nothing but the refreshed
// version is stored. For real: the version files, then the product, then the
// draft are saved.
Result<PreparedRelease> prepare_release(const Context& ctx, std::string_view product_id, pl::release::Bump how,
                                        bool preview);
// The same for an exact version (a leading "v" dropped); a project without a
// version file gets a "VERSION" file, unless its version comes from tags or it
// is a plain site.
Result<PreparedRelease> set_release(const Context& ctx, std::string_view product_id, std::string_view version,
                                    bool preview);

}  // namespace pl::flow::release

template <>
struct pl::json::Record<pl::flow::release::PreparedRelease> {
  using T = pl::flow::release::PreparedRelease;
  static constexpr std::string_view name = "PreparedRelease";
  static constexpr auto fields = std::make_tuple(
      Field<&T::previous>{"previous", Need::Required}, Field<&T::release>{"release", Need::Required},
      Field<&T::files>{"files", Need::Default}, Field<&T::preview>{"preview", Need::Default},
      Field<&T::reused>{"reused", Need::Default}, Field<&T::file_versions>{"file_versions", Need::Default},
      Field<&T::messages>{"messages", Need::Default},
      Field<&T::commit_note>{"commit_note", Need::Optional, Emit::OmitIfAbsent},
      Field<&T::tag>{"tag", Need::Optional, Emit::OmitIfAbsent});
};
