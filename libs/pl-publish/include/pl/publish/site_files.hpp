#pragma once
// A site goes up as its files, never its repository. The one rule every kind
// that uploads a folder follows: which files of the folder are sent (never a
// version-control folder, nothing git ignores inside it, no dot-files but the
// few a site needs, no link out of the folder or to what is left out), what
// stops a publish before anything is sent (a file that looks like a secret, a
// file that cannot be read, a name with a line break), the plan's lines about
// it, and the private copy of exactly the approved files that the upload then
// sends.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/model/artifact.hpp"

namespace pl::publish {
struct PublishInput;
class Destination;
}  // namespace pl::publish

namespace pl::publish::site_files {

namespace fs = std::filesystem;

// What the other end does with the folder: serves the files as they are, or
// builds the project from them (so the few dot-files a build reads go too).
enum class Use : uint8_t { served, built };

// The folder whose files a publish sends, as a kind names it.
struct Folder {
  // Given by its path alone mostly: a constructor, since GCC warns of each
  // field a brace list leaves out of an aggregate.
  Folder(fs::path path_, Use use_ = Use::served, std::string release_ = {})
      : path(std::move(path_)), use(use_), release(std::move(release_)) {}
  fs::path path;
  Use use = Use::served;
  // Set to a release's version when the folder holds that release's files
  // as its commit has them (a rollback sends them again): sentences then
  // name a file inside them, never the private copy they are in, and give
  // no advice to change what a past release cannot change.
  std::string release;
};

struct File {
  std::string path;  // inside the folder, parts joined by "/"
  uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const File&, const File&) = default;
};

// A file that goes though the scan cannot tell whether it holds a secret,
// and why it is worth a look.
struct Doubt {
  std::string path;  // inside the folder; a member of an archive after ":" ("old.zip:config.js")
  std::string why;   // "`jwtSecret` is set to a literal", "a 7z archive, not looked into"
  friend bool operator==(const Doubt&, const Doubt&) = default;
};

// What goes up, as the plan lists it and the request keeps it.
struct Selection {
  std::string folder;
  Use use = Use::served;
  std::vector<File> files;            // in byte order of their paths
  // ".git", ".env (ignored by git)", "notes.txt → .env (a link to a left-out file)", in the order met
  std::vector<std::string> left_out;
  std::string release;  // as Folder::release
  std::vector<Doubt> doubts;  // in the order met
  uint64_t bytes() const;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// The files of the folder by the rule, each read once for its digest and
// its scan (secret_scan). `stored` holds the values of the stored keys: a
// file that holds one stops the selection, as does a file whose name is a
// secret's (".env", "prod.env", "credentials.json", ".netrc", "*.pem",
// "*.key", "id_*"), one holding a secret of a certain shape (an archive's
// members too), one that changed while it was read and anything that cannot
// be sent as it is; what the scan cannot judge is kept as `doubts`. A link
// is sent as the file it leads to only when that file, by its own path inside
// the folder, would be sent; otherwise it is left out and listed, also when
// nothing is there (a link to a .env a commit does not hold). Every refusal
// begins with `label` and names the path.
Result<Selection> select(const Folder& folder, std::string_view label, const std::vector<std::string>& stored);

// Each site folder among the files (a "web" folder) gets the size of what a
// publish sends of it, not of the folder with its repository and ignored
// files; one that cannot be listed keeps its recorded size.
void size_as_sent(std::vector<model::Artifact>& files);

// The plan's notes: what is sent (count, size, the first files) and what is left out.
std::vector<std::string> notes(const Selection& selection);
// The note that comes first in the plan when the scan found what it cannot
// judge: each such file and why, so the yes is given knowing it.
std::optional<std::string> doubts_note(const Selection& selection);
// What stands in the plan's command for the private copy.
inline constexpr std::string_view kCopyShown = "<a copy of the files listed>";

// Filing: the selection of the kind's site folder, kept in the input; the
// folder itself is then pinned file by file, not whole.
Status prepare(const Destination& kind, PublishInput& input, const std::vector<std::string>& stored);
// The plan's selection: the one kept at filing, else one made now without
// the stored keys; none when the kind sends no site folder.
Result<std::optional<Selection>> planned(const Destination& kind, const PublishInput& input);

class Copy;
// Checks that the folder still holds exactly the approved files (none added,
// gone or changed) and copies them into a private folder named `name`, each
// checked again as copied; `skip` are paths inside the folder not to copy.
// Any difference refuses the whole copy with a sentence: nothing is sent.
Result<Copy> copy_approved(const Selection& approved, std::string_view label, std::string_view name,
                           const std::vector<std::string>& skip = {});

// A private folder holding exactly the approved files; it goes with the object.
class Copy {
 public:
  Copy(Copy&& other) noexcept;
  Copy& operator=(Copy&& other) noexcept;
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  ~Copy();
  // The folder the files are in; its last part is the name asked for.
  const fs::path& path() const { return path_; }

 private:
  friend Result<Copy> copy_approved(const Selection&, std::string_view, std::string_view,
                                    const std::vector<std::string>&);
  friend Result<Copy> exported(const fs::path&, std::string_view, std::string_view);
  Copy(fs::path root, fs::path path) : root_(std::move(root)), path_(std::move(path)) {}
  fs::path root_;
  fs::path path_;
};

// The folder's files as the commit `rev` holds them (what git tracked then),
// in a private folder that goes with the object; refused with a sentence
// when the folder is in no repository or was not in that commit (a build's
// output is not kept). Git answers for the copy as for a clean checkout of
// that commit (its .gitignore files, what it tracks), so the selection is
// the one its publish made.
Result<Copy> exported(const fs::path& folder, std::string_view rev, std::string_view label);
// The same as copy_approved into `target` (made when missing), for a copy that stays.
Status copy_into(const Selection& approved, std::string_view label, const fs::path& target);
// The approved selection of an approved request; a request that sends a site
// folder but kept none was filed before its files were listed, and is refused.
Result<std::optional<Selection>> approved(const Destination& kind, const PublishInput& input);

}  // namespace pl::publish::site_files

template <>
struct pl::json::Enum<pl::publish::site_files::Use> {
  static constexpr std::string_view names[] = {"served", "built"};
};

template <>
struct pl::json::Record<pl::publish::site_files::File> {
  using T = pl::publish::site_files::File;
  static constexpr std::string_view name = "SiteFile";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::size>{"size", Need::Required},
                      Field<&T::sha256>{"sha256", Need::Required});
};

template <>
struct pl::json::Record<pl::publish::site_files::Doubt> {
  using T = pl::publish::site_files::Doubt;
  static constexpr std::string_view name = "SiteDoubt";
  static constexpr auto fields =
      std::make_tuple(Field<&T::path>{"path", Need::Required}, Field<&T::why>{"why", Need::Required});
};

template <>
struct pl::json::Record<pl::publish::site_files::Selection> {
  using T = pl::publish::site_files::Selection;
  static constexpr std::string_view name = "SiteFiles";
  static constexpr auto fields =
      std::make_tuple(Field<&T::folder>{"folder", Need::Required}, Field<&T::use>{"use", Need::Default},
                      Field<&T::files>{"files", Need::Required}, Field<&T::left_out>{"left_out", Need::Default},
                      Field<&T::release>{"release", Need::Default, Emit::OmitIfEmpty},
                      Field<&T::doubts>{"doubts", Need::Default, Emit::OmitIfEmpty});
};
