#pragma once
// The package formats of a product and the small rules that packaging shares:
// where packages go, how they are named, where the built app is expected,
// where a browser extension lives, and whether a product is a website.
//
// The table is computed afresh on every call from the product and a few
// looks into its folder; it writes nothing and never fails: a look that fails
// counts as "not there".

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"

namespace pl::package::formats {

namespace fs = std::filesystem;

// Why a website is not packaged.
inline constexpr std::string_view kWebsite =
    "A website needs no package: send its built folder to a site host (Netlify, Vercel, Cloudflare or your own "
    "server).";

// One row of a product's format table.
struct PackageFormat {
  std::string id;
  std::string label;
  model::Platform platform = model::Platform::mac_o_s;
  // Absent when the project lacks what the command needs; the note says what.
  std::optional<model::CommandSpec> command;
  std::vector<model::CommandSpec> follow_up;  // run after `command`, in order
  std::vector<std::string> requires_;         // program names this Mac needs
  bool host_ok = true;                        // the machine Portlark runs on can make it
  std::optional<std::string> note_text;

  // The row with its note set (an earlier one replaced).
  [[nodiscard]] PackageFormat note(std::string text) &&;
  // The row made elsewhere: host_ok false and the note set.
  [[nodiscard]] PackageFormat elsewhere(std::string text) &&;

  friend bool operator==(const PackageFormat&, const PackageFormat&) = default;
};

// A row with the given texts, `requires_` in the given order, no follow-up,
// host_ok true and no note.
PackageFormat fmt(std::string_view id, std::string_view label, model::Platform platform,
                  std::optional<model::CommandSpec> command, std::initializer_list<std::string_view> requires_);

// The product's rows in table order (possibly none); `host_ok` as `host` can make them.
std::vector<PackageFormat> formats_for(const model::Product& product, model::Host host = model::this_host());

// Where the built macOS app is expected.
fs::path expected_app(const model::Product& product);
// The folder holding the browser extension's manifest: the parent of the
// first "manifest.json" (at most 4 levels down, the project walk's order)
// that mentions "manifest_version"; the folder itself when there is none.
fs::path extension_dir(const fs::path& root);
// The JSON of the folder's "manifest.json"; JSON null when it is missing, a
// link, not a plain file, larger than 1 MiB, not UTF-8 or not JSON.
json::Value manifest_of(const fs::path& dir);

// root/"dist/portlark"/{version} (".portlark/packages" for a product with an
// enabled web target); the version made safe, "dev" without one.
fs::path default_out_dir(const model::Product& product);
// The text with control characters and `"*/:<>?\|` turned into "-", trimmed
// of white space and dots; "app" when nothing is left.
std::string safe_file_name(std::string_view text);
// "{safe name} {safe version}": "Notes 1.2.0".
std::string file_base_for(std::string_view name, std::string_view version);
// The system and processor in a program archive's name: "linux-x86_64",
// "linux-aarch64", "macos-arm64" (a `uname -m` word; Go's amd64 and arm64 are
// written as uname writes them).
std::string archive_platform(model::Host host, std::string_view machine);
// A command-line program's archive name without its extension, with no
// spaces and the machine it is made on (`host` with this processor):
// "gotool-1.2.0-linux-x86_64". Archives made earlier keep their names.
std::string program_archive_base(std::string_view name, std::string_view version,
                                 model::Host host = model::this_host());

// The export-options property list of an iOS archive.
std::string export_options_plist(std::string_view method, const std::optional<std::string>& team);

// The product has an enabled target and every enabled target is a website.
bool is_website(const model::Product& product);
// Why the product has no format `id`, as one sentence.
std::string unknown_format_message(const model::Product& product, std::string_view id);
// Why the product is published without a package (all its enabled targets
// are websites, or all are registry packages); none otherwise.
std::optional<std::string> needs_no_package(const model::Product& product);
// The first row this Mac can make, or the sentence saying why there is none.
Result<PackageFormat> default_format(const model::Product& product);

// The Tauri command of a folder: "npx tauri ..." with a package.json, else
// "cargo tauri ...".
model::CommandSpec js(const fs::path& dir, std::string_view a, std::string_view b, std::string_view c);

}  // namespace pl::package::formats

// Every key always written; command and note as null when absent.
template <>
struct pl::json::Record<pl::package::formats::PackageFormat> {
  using T = pl::package::formats::PackageFormat;
  static constexpr std::string_view name = "PackageFormat";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::label>{"label", Need::Required},
      Field<&T::platform>{"platform", Need::Required},
      Field<&T::command>{"command", Need::Optional, Emit::NullIfAbsent},
      Field<&T::follow_up>{"follow_up", Need::Default}, Field<&T::requires_>{"requires", Need::Default},
      Field<&T::host_ok>{"host_ok", Need::Required},
      Field<&T::note_text>{"note", Need::Optional, Emit::NullIfAbsent});
};
