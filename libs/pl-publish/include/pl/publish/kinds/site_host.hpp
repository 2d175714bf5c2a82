#pragma once
// What the site host kinds (Netlify, Vercel, Cloudflare) share: each runs the
// host's own program in the product folder, with the stored token (if any) in
// one environment variable and never on a command line, and reads the
// deployment's address from what the program prints.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::site_host {

// One host: its kind, program, secret account key and token variable.
struct Host {
  std::string_view kind;
  std::string_view program;
  std::string_view secret_key;
  std::string_view token_var;
};

inline constexpr Host kNetlify{"netlify", "netlify", "netlify:token", "NETLIFY_AUTH_TOKEN"};
inline constexpr Host kVercel{"vercel", "vercel", "vercel:token", "VERCEL_TOKEN"};
inline constexpr Host kCloudflare{"cloudflare", "wrangler", "cloudflare:token", "CLOUDFLARE_API_TOKEN"};

// The base the three kinds share: files are never required.
class SiteHost : public Destination {
 public:
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
};

// The host program with its arguments, run in the "dir" setting (the product
// folder when unset).
model::CommandSpec command(const PublishInput& input, const Host& host, std::vector<std::string> args);
// The folder the program runs in: the product folder joined with "dir".
std::filesystem::path run_dir(const PublishInput& input);
// The folder a static site goes up from (Netlify's and Cloudflare Pages'):
// the "publish_dir" setting, else the first "web" file of the request that is
// a folder (the build's output, or the project folder of a site without a
// build), else "dist".
std::string publish_dir(const PublishInput& input);
// "{product name} {version}": the message a deployment carries.
std::string message(const PublishInput& input);
// A plan step whose command shows the token variable masked.
approvals::PlanStep step(std::string description, const model::CommandSpec& command, const Host& host);
// The plan's frame: title "Deploy {name} {version} to {host word}", no files,
// reversible, no release notes.
approvals::Plan plan_frame(const PublishInput& input, std::string_view host_word);
// The token pair, empty with no token stored and no account named.
Result<common::Env> token_env(secrets::Secrets& secrets, const PublishInput& input, const Host& host);
// One run of the host program in the product folder; a failure ends the publish.
Result<common::Output> run(jobs::JobCtx& job, const PublishInput& input, const model::CommandSpec& command,
                           const common::Env& env);
// What the three kinds report: the address and the host's id of the deployment.
PublishResult result(std::optional<std::string> url, std::optional<std::string> remote_id);

}  // namespace pl::publish::site_host
