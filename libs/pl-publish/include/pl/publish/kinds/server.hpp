#pragma once
// The own-server destination: a product's files into a folder on the person's
// own server over SSH, with rsync (the default) or scp, in batch mode and
// against the program's own accepted host keys; and the small readers of its
// settings that the connection test shares.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/site_files.hpp"

namespace pl::publish::server {

namespace fs = std::filesystem;

inline constexpr std::string_view kKind = "server";
inline constexpr std::string_view kDocsUrl = "https://download.samba.org/pub/rsync/rsync.1";

class Server final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool serves_update_feed(const model::DestinationConfig&) const override;
  // rsync's tool requirement becomes scp's with the scp method.
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  // No picked files are needed when a `source` folder is sent.
  bool uploads_files(const model::DestinationConfig& config) const override;
  // The `source` folder, else a picked website folder: its files land in `path` itself.
  std::optional<site_files::Folder> site_folder(const PublishInput& input) const override;
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The kind's own refusal of a setting value (port, key_path, host, user,
// path and the accepted-keys file), as a sentence naming the setting and
// the character; nothing when the value may be used.
std::optional<std::string> check_value(std::string_view key, std::string_view value);
// check_value over every setting, each refusal after the destination's label.
Status check_settings(const model::DestinationConfig& config);
// The kind's needs_of_settings: a `key_path` that names no file, or, without
// one, no key at all: none of the names ssh tries, none named in ~/.ssh/config
// and no agent.
std::vector<Requirement> needs_of_settings(const model::DestinationConfig& config);
// The kind's need_of_program: a key file with a passphrase no agent holds
// (locked_out), or without a key file of its own, every key ssh would offer
// so locked (locked_default_key) or an agent that holds no key (ssh-add -l):
// ssh cannot log in with any of them. The need names the key and its ssh-add.
std::optional<Requirement> need_of_agent(const model::DestinationConfig& config);

// The remote-shell text rsync's -e takes, split again by rsync's own rule: a
// word with a space or a quote goes in single quotes, an inner single quote
// doubled (rsync knows no backslash). Refuses a NUL byte, which it cannot pass.
Result<std::string> rsync_shell(const std::vector<std::string>& words);
// A file path as ssh's own option parser reads it: in double quotes, with
// backslash, double quote and % escaped. Refuses control characters and "${",
// which ssh would read as a variable.
Result<std::string> ssh_option_path(std::string_view path);

// The `host` setting as rsync and scp take it (an IPv6 address in
// brackets); refused when missing, or when it is neither a DNS name nor an
// IP literal.
Result<std::string> host(const model::DestinationConfig& config);
// The host as ssh and ssh-keyscan take it: an IPv6 address without brackets.
Result<std::string> ssh_host(const model::DestinationConfig& config);
// "{user}@{host}", or the host alone without a user; a user of anything but
// letters, digits and "._-", or with a leading "-", is refused.
Result<std::string> target(const model::DestinationConfig& config);
// The same with ssh_host, for ssh itself.
Result<std::string> ssh_target(const model::DestinationConfig& config);
// "{target}:{path}/"; the path is checked before the host.
Result<std::string> remote(const PublishInput& input);
// `method` is exactly "scp".
bool is_scp(const model::DestinationConfig& config);
// "~/" at the start becomes the home folder; "~" alone stays as it is.
fs::path expand_home(std::string_view path);
// The program's own accepted host keys: the `known_hosts_file` setting, else
// "known_hosts" in the store root.
fs::path known_hosts_file(const model::DestinationConfig& config);
// Without a key file named, the keys ssh would offer of its own: the files of
// the names it tries by itself in `ssh_dir` (else ~/.ssh) that are there, then
// each file an IdentityFile line of the ssh config there names (trusted as
// written; "~/" is the home folder). The agent is need_of_agent's.
std::vector<std::string> default_keys(const model::DestinationConfig& config);
// Whether default_keys holds any: ssh has a key of its own to log in with.
bool default_key_exists(const model::DestinationConfig& config);
// The first of default_keys when every one of them is a file with a
// passphrase no agent holds (locked_out) and the agent holds no other key:
// ssh without a terminal cannot log in with any.
std::optional<std::string> locked_default_key(const model::DestinationConfig& config);
// "UserKnownHostsFile=\"{own file}\" \"~/.ssh/known_hosts\"": the program's
// own file first, the person's own second.
Result<std::string> known_hosts_option(const model::DestinationConfig& config);
// "-o" and the known-hosts option, "-p" and the port, "-i" and the key file;
// the settings are checked first.
Result<std::vector<std::string>> ssh_args(const model::DestinationConfig& config);
// The update feeds a prerelease must not upload (they would replace the
// feeds stable installs read).
std::vector<model::Artifact> held_back(const PublishInput& input);

// What an upload sends that is made only when it runs: the private copy of
// a site's files and the SHA256SUMS of the picked files. Unset, the plan's
// stand-ins are shown.
struct Made {
  std::optional<fs::path> site;
  std::optional<fs::path> sums;
  std::optional<fs::path> version_sums;
};
// What is sent: the site's files (a folder with a trailing "/"), the picked
// files less the held-back feeds, and their SHA256SUMS.
Result<std::vector<std::string>> sources(const PublishInput& input, const Made& made = {});
// The one upload command, run in the product folder.
Result<model::CommandSpec> upload_cmd(const PublishInput& input, const Made& made = {});
// The command that reads the folder's SHA256SUMS into the local folder
// `into` before the upload, with the upload's method and ssh options.
Result<model::CommandSpec> fetch_sums_cmd(const PublishInput& input, const fs::path& into);
// The lines of both lists, one per file name, `fresh` winning, in byte
// order of the names; lines that are no "<SHA-256>  name" of one file in
// the folder are dropped.
std::string merged_sums(std::string_view existing, std::string_view fresh);
// The SHA256SUMS sent beside the picked files, none when none goes.
Result<std::optional<std::string>> sums_text(const PublishInput& input);
inline constexpr std::string_view kSumsShown = "<SHA256SUMS of the files listed>";
// The same list under the version's own name, "SHA256SUMS-1.2.0": a later
// version sent into the same folder replaces SHA256SUMS, and the files it
// leaves there keep their checksums in this one. Refused for a version that
// cannot be one file name.
Result<std::string> version_sums_name(const PublishInput& input);
// What stands in the plan's command for that file: "<SHA256SUMS-1.2.0 of the files listed>".
Result<std::string> version_sums_shown(const PublishInput& input);

}  // namespace pl::publish::server
