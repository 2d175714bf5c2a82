#pragma once
// The winget destination: three YAML manifests for one version, written into
// a branch of the person's fork of microsoft/winget-pkgs and sent as a pull
// request, all through gh with the person's own sign-in.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"
#include "pl/publish/kinds/winpkg.hpp"

namespace pl::jobs {
class JobCtx;
}

namespace pl::publish::winget {

inline constexpr std::string_view kKind = "winget";
inline constexpr std::string_view kDocsUrl = "https://learn.microsoft.com/windows/package-manager/package/manifest";
inline constexpr std::string_view kSchema = "1.12.0";
inline constexpr std::string_view kLocale = "en-US";
inline constexpr std::string_view kUpstream = "microsoft/winget-pkgs";
inline constexpr std::string_view kBaseBranch = "master";
inline constexpr std::string_view kBranchPrefix = "portlark-";
// How long a fresh fork is waited for between tries, and how many tries.
inline constexpr std::chrono::milliseconds kForkWait{5000};
inline constexpr int kForkTries = 24;

// "x64", "arm64", "x86".
std::string_view arch_word(winpkg::WinArch arch);

// ---- Manifests, names and commands ----

// The text as a YAML double-quoted scalar (the JSON string form).
std::string y(std::string_view text);
// The setting "installer_type", else by the file's kind and name.
std::string installer_type(const PublishInput& input, const model::Artifact& file);

struct Installer {
  std::string installer_type;
  std::string url;
  std::string sha256;
  std::optional<std::string> nested;  // the program inside a ZIP
  std::string arch;                   // "x64", "arm64" or "x86"
};
struct Manifests {
  std::string version;
  std::string installer;
  std::string locale;
};
Manifests manifests(const PublishInput& input, std::string_view identifier, std::string_view publisher,
                    std::string_view name, std::string_view url, std::string_view license,
                    const std::vector<Installer>& installers);

// "manifests/t/Tovik/MyApp" for Tovik.MyApp; the version folder below it.
std::string package_dir(std::string_view identifier);
std::string manifest_dir(std::string_view identifier, std::string_view version);
std::string branch_of(std::string_view identifier, std::string_view version);
std::string pr_title(std::string_view identifier, std::string_view version, bool known);

// ---- The destination ----

// The resolved target of one publish.
struct Spec {
  std::string identifier;
  std::string publisher;
  std::string name;
  std::string repo;
  std::vector<winpkg::WinFile> files;  // never empty
  std::optional<std::string> fork;
};
Result<Spec> spec(const PublishInput& input);
// "{} is not a fork. Write it owner/winget-pkgs" unless owner/name in GitHub's characters.
Status check_fork(std::string_view fork);
std::string pr_body(const Spec& spec, std::string_view version);

model::CommandSpec gh(const PublishInput& input, std::vector<std::string> args);
model::CommandSpec login_cmd(const PublishInput& input);
model::CommandSpec fork_cmd(const PublishInput& input);
model::CommandSpec pulls_cmd(const PublishInput& input, std::string_view owner, std::string_view branch);
model::CommandSpec pr_cmd(const PublishInput& input, std::string_view owner, std::string_view branch, std::string title,
                          std::string body);

class Winget final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  bool uploads_files(const model::DestinationConfig&) const override { return true; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets, jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// ---- The run ----

// The run with another wait between the tries of a fresh fork.
Result<PublishResult> run(const PublishInput& input, const jobs::JobCtx& job, std::chrono::milliseconds fork_wait);
// A version already on its way: the address as url and remote_id.
PublishResult already_sent(const std::optional<std::string>& address);
// Runs the command, and while GitHub may still be making a fresh fork
// (patient) tries again after each wait, up to kForkTries in all.
Result<common::Output> exec_ok_patient(const jobs::JobCtx& job, const PublishInput& input,
                                       const model::CommandSpec& command, bool patient,
                                       std::chrono::milliseconds wait = kForkWait);
// The member's text when the value is an object holding text there.
std::optional<std::string> field(const json::Value& value, std::string_view member);

}  // namespace pl::publish::winget
