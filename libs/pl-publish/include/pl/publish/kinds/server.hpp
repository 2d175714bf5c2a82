#pragma once
// The own-server destination: a product's files into a folder on the person's
// own server over SSH, with rsync (the default) or scp, in batch mode and
// against the program's own accepted host keys; and the small readers of its
// settings that the connection test shares.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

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
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The `host` setting; refused when missing, or when it could be read as an
// option or holds white space or a control character.
Result<std::string> host(const model::DestinationConfig& config);
// "{user}@{host}", or the host alone without a user; a user that could be
// read as an option is refused likewise.
Result<std::string> target(const model::DestinationConfig& config);
// "{target}:{path}/"; the path is checked before the host.
Result<std::string> remote(const PublishInput& input);
// `method` is exactly "scp".
bool is_scp(const model::DestinationConfig& config);
// "~/" at the start becomes the home folder; "~" alone stays as it is.
fs::path expand_home(std::string_view path);
// The program's own accepted host keys: the `known_hosts_file` setting, else
// "known_hosts" in the store root.
fs::path known_hosts_file(const model::DestinationConfig& config);
// Whether id_ed25519, id_ecdsa or id_rsa is a file in `ssh_dir` (else ~/.ssh).
bool default_key_exists(const model::DestinationConfig& config);
// "UserKnownHostsFile=\"{own file}\" \"~/.ssh/known_hosts\"": the program's
// own file first, the person's own second.
std::string known_hosts_option(const model::DestinationConfig& config);
// "-o" and the known-hosts option, "-p" and the port, "-i" and the key file.
std::vector<std::string> ssh_args(const model::DestinationConfig& config);
// The update feeds a prerelease must not upload (they would replace the
// feeds stable installs read).
std::vector<model::Artifact> held_back(const PublishInput& input);
// What is sent: the `source` (a folder with a trailing "/"), else the picked
// files less the held-back feeds.
Result<std::vector<std::string>> sources(const PublishInput& input);
// The one upload command, run in the product folder.
Result<model::CommandSpec> upload_cmd(const PublishInput& input);

}  // namespace pl::publish::server
