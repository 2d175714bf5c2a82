#pragma once
// ZIP archives as `ditto -c -k` makes them (ditto itself on a Mac, the
// in-process writer elsewhere), and the job step that packs a browser
// extension: a copy of its folder without what does not belong in a store
// package, archived with manifest.json at the top.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/package/zip_write.hpp"

namespace pl::package::zip {

namespace fs = std::filesystem;

// Archives `source` into the ZIP file `dest`: a regular file as itself, a
// folder (an app bundle) with the folder as the archive's top entry.
model::CommandSpec zip_command(const fs::path& source, const fs::path& dest);
// Archives the folder's entries (not the folder) into the ZIP file `dest`.
model::CommandSpec zip_contents_command(const fs::path& dir, const fs::path& dest);

// The one maker of the product's ZIP archives: what `ditto -c -k
// --sequesterRsrc --keepParent SOURCE DEST` makes (Top::folder; a regular
// file is archived as itself, as `ditto -c -k --norsrc` does) or what `ditto
// -c -k --norsrc DIR DEST` makes (Top::contents). On a Mac it runs ditto as a
// job step; elsewhere the archive is written in this process on every core:
// the same tree gives the same bytes, links stay links, Unix modes and
// modification times are kept, and nothing like __MACOSX is added. The file
// is written under a partial name and renamed onto `dest` when complete. A
// destination inside the source is refused before anything is written;
// the listing's and the writer's errors (zip_write.hpp) name the path.
Status make_zip(const fs::path& source, const fs::path& dest, Top top, const jobs::JobCtx& job);

// `mac_o_s` for a path ending in ".app" (exactly, existing or not),
// `browser_extension` for a folder holding a regular file "manifest.json",
// else `package`.
model::Platform platform_of(const fs::path& path);

// Copies the extension's folder into `dest` (made with its parents) without
// what webext::leave_out keeps out of a package and without `leave_out_dir`
// and everything in it. Links are not followed, and links, sockets, pipes and
// devices are neither copied nor counted; regular files keep their contents
// and permission bits. Answers the number of files copied. A folder that
// cannot be listed ends the copy with "cannot read the extension folder: {}".
Result<uint64_t> copy_extension(const fs::path& dir, const fs::path& dest,
                                const std::optional<fs::path>& leave_out_dir = std::nullopt);

// The job step that packs the extension's folder into the ZIP file `zip_path`
// through a copy in a private temporary folder and make_zip of its
// contents, the archive written under a partial name first. Answers the archive's Artifact
// (kind "zip", platform `browser_extension`). A folder without a regular file
// "manifest.json" is "not found: manifest.json in {dir}", before anything is
// made.
Result<model::Artifact> make_extension_zip(const fs::path& dir, const fs::path& zip_path, const jobs::JobCtx& job);

// The app ZIP step: archives the built input (an app bundle or another built
// file) into `zip_path` with make_zip, written under a partial name first,
// and answers its Artifact (kind "zip", the input's platform_of). A
// missing input is "not found: {input}".
Result<model::Artifact> make_app_zip(const fs::path& input, const fs::path& zip_path, const jobs::JobCtx& job);
// `source` as a gzip-compressed tar at `dest`, written in this process on
// every host (write_tar_gz): a regular file as itself, a folder as the
// archive's top entry, links kept as links, permission bits kept, owners and
// times fixed, nothing like macOS's resource-fork files added. Written under
// a partial name first; a destination inside the source is refused, and the
// listing's and the writer's errors name the path.
Status make_tar_gz(const fs::path& source, const fs::path& dest, const jobs::JobCtx& job);
// The app bundle as an updater archive at `archive`: make_tar_gz of the bundle.
Status make_app_tar_gz(const fs::path& app, const fs::path& archive, const jobs::JobCtx& job);

// Whether the ZIP file holds "manifest.json" at its top, as `zipinfo -1`
// lists it (every line seen, however long the listing). A listing that
// exits with another status than 0 is no; a `zipinfo` that cannot run is the
// error.
Result<bool> has_root_manifest(const fs::path& zip_path, const jobs::JobCtx& job);

// Copies the file's bytes onto `target`, written under a partial name first.
Status copy_zip(const fs::path& source, const fs::path& target);

}  // namespace pl::package::zip
