#pragma once
// What a destination setting key means: the further settings each kind shows,
// the keys each kind reads and which keys may travel in the shared project
// setup file (each kind declares them in its DestinationInfo), and the classes
// of keys that only tests, local program paths or the person's own commands use.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/publish/destination.hpp"

namespace pl::publish::settings {

// Read by every kind. A key ending in "*" stands for every longer key that
// begins with the text before it.
inline constexpr std::array<std::string_view, 5> kCommon = {"account", "url", "site_url", "timeout_minutes",
                                                            "tool_path.*"};
// Settings that only exist for tests: they change where keys go or whom Portlark trusts.
inline constexpr std::array<std::string_view, 6> kTestOnly = {"ssh_dir",     "api_base",     "token_url",
                                                              "create_repo", "poll_seconds", "known_hosts_file"};
// Settings that name a file or folder on this machine.
inline constexpr std::array<std::string_view, 9> kPaths = {
    "dir", "source", "folder", "context", "key_path", "source_dir", "dockerfile", "publish_dir", "amo_metadata"};
// A per-program path override begins with this.
inline constexpr std::string_view kToolPathPrefix = "tool_path.";
// The kind that runs the person's own commands.
inline constexpr std::string_view kPersonOnlyKind = "command";

// The kind's further settings, optional and marked `more`, in table order;
// empty for a kind without any.
std::vector<Requirement> more(std::string_view kind);
// The further setting of the kind with that key, or none.
std::optional<Requirement> declared(std::string_view kind, std::string_view key);
// Every key a registered kind reads: its setting requirements, its further
// settings, the other keys it reads, then the common ones; each once. Empty
// for a kind that is not registered.
std::vector<std::string> setting_keys(std::string_view kind);
// The same for a kind known by its information.
std::vector<std::string> setting_keys(const DestinationInfo& info);
bool reads_setting(std::string_view kind, std::string_view key);

bool is_test_only(std::string_view key);
// "tool_path." and every longer key beginning with it.
bool is_tool_path(std::string_view key);
bool is_path_setting(std::string_view key);
// A setting of the kind that names a place on another machine (its
// DestinationInfo's `remote_paths`): "/var/www/app" there is no path here.
bool is_remote_path(std::string_view kind, std::string_view key);
// The own-command kind, whitespace and letter case aside. Only the person,
// never an agent, adds or changes such destinations.
bool is_person_only_kind(std::string_view kind);
// A setting of the own-command kind that stays in this machine's library and
// out of the shared setup file.
bool kept_on_this_mac(std::string_view kind, std::string_view key);
// Whether the setting may be written into the shared project setup file.
bool shareable_in_setup(std::string_view kind, std::string_view key);
// Why an agent or a project file may not set this (lower-case) key, or none.
std::optional<std::string_view> refused_for_agents_and_files(std::string_view key);

}  // namespace pl::publish::settings
