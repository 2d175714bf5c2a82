#pragma once
// The project setup file ".toviklabs/portlark.json": the shareable part of a
// product's setup, kept in its project folder so it travels with the project.
// It never holds a secret, a path outside the project or a setting that only
// makes sense on one Mac: building it from the library and every read clean
// it, and a save refuses a text that still looks like a secret.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/detect/import.hpp"
#include "pl/json/record.hpp"
#include "pl/model/command.hpp"
#include "pl/model/platform.hpp"
#include "pl/model/product.hpp"
#include "pl/package/dmg/layout.hpp"
#include "pl/release/scenario.hpp"

namespace pl {
class Context;
}
namespace pl::secrets {
class Secrets;
}

namespace pl::flow::project_setup {

namespace fs = std::filesystem;
using Notes = std::vector<std::string>;

inline constexpr std::string_view kFolder = ".toviklabs";
inline constexpr std::string_view kFile = "portlark.json";
inline constexpr std::string_view kShown = ".toviklabs/portlark.json";
inline constexpr uint64_t kReadLimit = 1048576;
inline constexpr uint32_t kSchema = 1;
inline constexpr std::string_view kSavedBy = "Portlark 0.1.0";

// A target the project defines itself, with its own build command.
struct CustomTarget {
  std::string name;
  model::Platform platform = model::Platform::mac_o_s;
  std::vector<model::CommandSpec> build;  // each cwd relative to the project folder
  std::vector<std::string> outputs;
  std::vector<std::string> requires_;
  friend bool operator==(const CustomTarget&, const CustomTarget&) = default;
};

struct SetupTarget {
  std::string id;
  bool enabled = true;
  std::optional<CustomTarget> custom;
  friend bool operator==(const SetupTarget&, const SetupTarget&) = default;
};

struct SetupDestination {
  std::string kind;
  std::string label;
  model::Channel channel = model::Channel::stable;
  std::string environment;
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> paths;  // relative to the project folder
  friend bool operator==(const SetupDestination&, const SetupDestination&) = default;
};

// How notarization signs in: a notarytool keychain profile, or the key kept
// in Accounts.
struct SetupNotary {
  struct KeychainProfile {
    std::string name;
    friend bool operator==(const KeychainProfile&, const KeychainProfile&) = default;
  };
  struct AccountsKey {
    friend bool operator==(const AccountsKey&, const AccountsKey&) = default;
  };
  std::variant<KeychainProfile, AccountsKey> value;
  friend bool operator==(const SetupNotary&, const SetupNotary&) = default;
};

struct SetupSigning {
  std::optional<std::string> identity;
  std::optional<std::string> installer_identity;
  std::optional<std::string> entitlements;  // relative to the project folder
  std::optional<SetupNotary> notary;
  friend bool operator==(const SetupSigning&, const SetupSigning&) = default;
};

// The disk-image layout, its keys written straight into the "dmg" object and
// its file paths relative to the project folder.
using SetupDmg = package::DmgLayout;

struct SetupUpdateKeys {
  std::optional<std::string> tauri;
  std::optional<std::string> sparkle;
  friend bool operator==(const SetupUpdateKeys&, const SetupUpdateKeys&) = default;
};

struct ProjectSetup {
  uint32_t schema = kSchema;
  std::string saved;     // RFC 3339
  std::string saved_by;  // "Portlark 0.1.0"
  std::vector<SetupTarget> targets;
  std::vector<SetupDestination> destinations;
  std::optional<SetupSigning> signing;
  std::optional<SetupDmg> dmg;
  std::optional<pl::release::Scenario> scenario;  // publish steps count this file's destinations
  SetupUpdateKeys update_keys;
  std::vector<std::string> environments;
  friend bool operator==(const ProjectSetup&, const ProjectSetup&) = default;
};

// A setup with the notes (finished sentences) of what was left out or changed.
struct Noted {
  ProjectSetup setup;
  Notes notes;
};

// ---- The file's text and its paths

// Two-space JSON in record order and one line feed.
std::string file_text(const ProjectSetup& setup);
Result<ProjectSetup> parse(std::string_view text);

// The path resolved as far as it exists, the rest appended unresolved.
fs::path canon_lenient(const fs::path& path);
// The path relative to the project folder with "/" between its parts; none
// outside it or for the folder itself.
std::optional<std::string> to_rel(const fs::path& root, const fs::path& path);
// The full path of a relative path from the file; refused with
// "{rel} points outside the project; it was not used." when it leaves it.
Result<fs::path> from_rel(const fs::path& root, std::string_view rel);

// ---- Building from the library and cleaning

// This Mac's setup of the product, cleaned, and its notes. Fails only for a
// ready-made file.
Result<Noted> from_library(Context& context, const model::Product& product);
// Leaves out whatever must not be shared; never fails.
Notes sanitize(const fs::path& root, ProjectSetup& setup);
// A build command variable whose name says it holds a secret.
bool sensitive_env_name(std::string_view name);
// At most 400 bytes of ASCII letters, digits, "+", "/" and "=".
bool is_public_key(std::string_view key);

// ---- Reading and saving

struct NothingThere {};
struct ReadFailure {
  std::string message;
  bool newer = false;    // made by a newer version of the program
  bool refused = false;  // a destination setting value the setting check refuses
};
using FileRead = std::variant<NothingThere, Noted, ReadFailure>;

fs::path file_path(const fs::path& root);
// A file whose destinations carry a setting value that the setting check
// refuses is a failure as a whole: nothing is taken from it.
FileRead read_inner(const fs::path& root);
// Nothing there, the cleaned setup, or the reading failure as an error.
Result<std::optional<Noted>> read_noted(const fs::path& root);
// Before a folder is added: its setup file's refused setting value as a
// refused setting (the command line exits 2 on it, and nothing is added).
// Ok without a file, or with one that fails for any other reason (the add
// then says so in a note).
Status check_before_add(const fs::path& root);

struct SaveOutcome {
  std::string path;
  bool written = false;
  Notes left_out;
  // What the file held that this version does not read, kept in it.
  Notes kept;
  std::string message;
};
Result<SaveOutcome> save(Context& context, const model::Product& product);

// ---- Comparing with the library

struct SetupStatus {
  std::string path;
  bool exists = false;
  std::optional<std::string> saved;
  std::optional<std::string> saved_by;
  std::vector<std::string> differs;
  Notes left_out;
  std::optional<std::string> problem;
};

// The sections compared and applied one at a time.
enum class Sec : uint8_t { environments, build_targets, destinations, signing, dmg_layout, ship_steps };
inline constexpr std::array<Sec, 6> kSecs = {Sec::environments, Sec::build_targets, Sec::destinations,
                                             Sec::signing,      Sec::dmg_layout,    Sec::ship_steps};
std::string_view label(Sec sec);

Result<SetupStatus> status(Context& context, const model::Product& product);
// The labels of the differing sections: build targets, destinations,
// signing, DMG layout, Ship steps, update keys, environments.
std::vector<std::string> sections_differ(const ProjectSetup& mine, const ProjectSetup& file);
bool sec_differs(Sec sec, const ProjectSetup& mine, const ProjectSetup& file);
// Both name a Tauri key and they differ, or both a Sparkle key and they differ.
bool keys_differ(const SetupUpdateKeys& mine, const SetupUpdateKeys& file);
// "a", "a and b", "a, b and c".
std::string join_words(const std::vector<std::string>& words);


// ---- Taking the file into the library

// A target the person (or the project's file) gave a build command of its
// own; every other target is a detected one.
bool is_own_target(const model::Target& target);

struct Applied {
  std::vector<std::string> changed;  // section labels, in the fixed order
  Notes notes;
  uint64_t withdrawn = 0;  // waiting publish requests withdrawn
};
struct LoadOutcome {
  std::vector<std::string> changed;
  Notes notes;
  uint64_t withdrawn = 0;
};

// What loading will do, told before the person's yes: the sections that
// change, what the file leaves out (a destination of a kind this Portlark
// does not know, a secret...), and what the replace takes from this
// computer, destination by destination (a setting the file does not carry,
// such as a key path outside the project; a destination the file does not
// have). Fails, changing nothing, with one sentence naming every problem of
// a file that cannot be taken.
struct LoadPreview {
  std::vector<std::string> changes;  // section labels, in the fixed order
  Notes left_out;
  Notes removed;
  friend bool operator==(const LoadPreview&, const LoadPreview&) = default;
};
Result<LoadPreview> load_preview(Context& context, const model::Product& product);
// Makes the library match the project's file in every section that differs.
Result<LoadOutcome> load(Context& context, const model::Product& product);
// The same after the person's yes to `told`: refused, changing nothing, when
// the file or the library changed since, so that taking it would do other
// than what the person was told.
Result<LoadOutcome> load(Context& context, const model::Product& product, const LoadPreview& told);
// Writes the sections of the file into the library, each on the product as
// stored at that moment. `replace`: the file wins and what it lacks goes;
// otherwise the sections are only filled in.
Result<Applied> apply_sections(Context& context, const model::Product& product, const ProjectSetup& file,
                               const std::vector<Sec>& sections, bool replace);
// The settings of this computer's destination that a save leaves out of
// the file (a key file outside the project, own commands, program paths,
// secrets): the file cannot carry them, so a load keeps them.
std::vector<std::string> kept_here(const fs::path& root, const model::DestinationConfig& config);
// The destination the file's entry stands for on this Mac; a path that
// leaves the project is dropped.
model::DestinationConfig resolve_dest(const fs::path& root, const SetupDestination& destination);
// Notes on destinations that send a secret to a host other than the kind's
// public one.
Notes key_host_notes(const std::vector<SetupDestination>& destinations);
// What this Mac still lacks for the product and the file: destination
// secrets and the update keys the project signs with.
Notes this_mac_notes_sync(Context& context, const model::Product& product, const ProjectSetup& file);

struct Merge {
  std::optional<ProjectSetup> setup;  // the file's, when it could be used
  Notes notes;
  fs::path path;
  bool took = false;  // at least one section changed
};
// Takes the sections where this Mac has nothing of its own; the others are
// conflicts, named in a note. Never fails: problems become notes.
Merge merge_on_add(Context& context, const model::Product& product, bool is_new);
// The notes of taking the file after the product's folder moved.
Notes apply_on_relink(Context& context, const model::Product& product);
// The add-a-product job's step after saving: takes the file and checks its
// signing identity and notarytool profile against this Mac's Keychain.
detect::import::AfterSaved after_save_hook(Context& context, const model::Product& product, bool is_new);

// ---- Update keys the project already signs with

// Refuses a new update key of the kind when the file names a public key of
// that kind whose private key is not in the secret store.
// `kind`: the one asked for, else the product's own.
Status guard_new_update_key(secrets::Secrets& secrets, const model::Product& product,
                            std::optional<std::string_view> kind);
// The readiness detail when the file names an update key this Mac lacks.
std::optional<std::string> update_key_missing_detail(Context& context, const model::Product& product);

}  // namespace pl::flow::project_setup

template <>
struct pl::json::Record<pl::flow::project_setup::CustomTarget> {
  using T = pl::flow::project_setup::CustomTarget;
  static constexpr std::string_view name = "CustomTarget";
  static constexpr auto fields = std::make_tuple(
      Field<&T::name>{"name", Need::Required}, Field<&T::platform>{"platform", Need::Required},
      Field<&T::build>{"build", Need::Required}, Field<&T::outputs>{"outputs", Need::Default},
      Field<&T::requires_>{"requires", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupTarget> {
  using T = pl::flow::project_setup::SetupTarget;
  static constexpr std::string_view name = "SetupTarget";
  static constexpr auto fields =
      std::make_tuple(Field<&T::id>{"id", Need::Required}, Field<&T::enabled>{"enabled", Need::Required},
                      Field<&T::custom>{"custom", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupDestination> {
  using T = pl::flow::project_setup::SetupDestination;
  static constexpr std::string_view name = "SetupDestination";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::label>{"label", Need::Required},
      Field<&T::channel>{"channel", Need::Default}, Field<&T::environment>{"environment", Need::Default},
      Field<&T::settings>{"settings", Need::Default}, Field<&T::paths>{"paths", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupNotary::KeychainProfile> {
  using T = pl::flow::project_setup::SetupNotary::KeychainProfile;
  static constexpr std::string_view name = "SetupNotary::KeychainProfile";
  static constexpr auto fields = std::make_tuple(Field<&T::name>{"name", Need::Required});
};

// Tagged by "kind": "keychain_profile" (with "name") or "accounts_key".
template <>
struct pl::json::Codec<pl::flow::project_setup::SetupNotary> {
  static constexpr std::array<std::string_view, 2> kinds = {"keychain_profile", "accounts_key"};
  static Status read(In in, pl::flow::project_setup::SetupNotary& out);
  static void write(Writer& w, const pl::flow::project_setup::SetupNotary& n);
  static Value to_value(const pl::flow::project_setup::SetupNotary& n);
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupSigning> {
  using T = pl::flow::project_setup::SetupSigning;
  static constexpr std::string_view name = "SetupSigning";
  static constexpr auto fields = std::make_tuple(
      Field<&T::identity>{"identity", Need::Optional}, Field<&T::installer_identity>{"installer_identity", Need::Optional},
      Field<&T::entitlements>{"entitlements", Need::Optional}, Field<&T::notary>{"notary", Need::Optional});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupUpdateKeys> {
  using T = pl::flow::project_setup::SetupUpdateKeys;
  static constexpr std::string_view name = "SetupUpdateKeys";
  static constexpr auto fields =
      std::make_tuple(Field<&T::tauri>{"tauri", Need::Optional}, Field<&T::sparkle>{"sparkle", Need::Optional});
};

template <>
struct pl::json::Record<pl::flow::project_setup::ProjectSetup> {
  using T = pl::flow::project_setup::ProjectSetup;
  static constexpr std::string_view name = "ProjectSetup";
  static constexpr auto fields = std::make_tuple(
      Field<&T::schema>{"schema", Need::Required}, Field<&T::saved>{"saved", Need::Default},
      Field<&T::saved_by>{"saved_by", Need::Default}, Field<&T::targets>{"targets", Need::Default},
      Field<&T::destinations>{"destinations", Need::Default}, Field<&T::signing>{"signing", Need::Optional},
      Field<&T::dmg>{"dmg", Need::Optional}, Field<&T::scenario>{"scenario", Need::Optional},
      Field<&T::update_keys>{"update_keys", Need::Default}, Field<&T::environments>{"environments", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::project_setup::Noted> {
  using T = pl::flow::project_setup::Noted;
  static constexpr std::string_view name = "Noted";
  static constexpr auto fields =
      std::make_tuple(Field<&T::setup>{"setup", Need::Required}, Field<&T::notes>{"notes", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SaveOutcome> {
  using T = pl::flow::project_setup::SaveOutcome;
  static constexpr std::string_view name = "SaveOutcome";
  static constexpr auto fields = std::make_tuple(
      Field<&T::path>{"path", Need::Required}, Field<&T::written>{"written", Need::Required},
      Field<&T::left_out>{"left_out", Need::Default}, Field<&T::kept>{"kept", Need::Default, Emit::OmitIfEmpty},
      Field<&T::message>{"message", Need::Required});
};

template <>
struct pl::json::Record<pl::flow::project_setup::SetupStatus> {
  using T = pl::flow::project_setup::SetupStatus;
  static constexpr std::string_view name = "SetupStatus";
  static constexpr auto fields = std::make_tuple(
      Field<&T::path>{"path", Need::Required}, Field<&T::exists>{"exists", Need::Required},
      Field<&T::saved>{"saved", Need::Optional}, Field<&T::saved_by>{"saved_by", Need::Optional},
      Field<&T::differs>{"differs", Need::Default}, Field<&T::left_out>{"left_out", Need::Default},
      Field<&T::problem>{"problem", Need::Optional});
};

template <>
struct pl::json::Record<pl::flow::project_setup::LoadPreview> {
  using T = pl::flow::project_setup::LoadPreview;
  static constexpr std::string_view name = "LoadPreview";
  static constexpr auto fields =
      std::make_tuple(Field<&T::changes>{"changes", Need::Default}, Field<&T::left_out>{"left_out", Need::Default},
                      Field<&T::removed>{"removed", Need::Default});
};

template <>
struct pl::json::Record<pl::flow::project_setup::LoadOutcome> {
  using T = pl::flow::project_setup::LoadOutcome;
  static constexpr std::string_view name = "LoadOutcome";
  static constexpr auto fields =
      std::make_tuple(Field<&T::changed>{"changed", Need::Default}, Field<&T::notes>{"notes", Need::Default},
                      Field<&T::withdrawn>{"withdrawn", Need::Default});
};
