#pragma once
// The npm registry kind: which package, folder and registry a publish uses
// (settled from the settings, package.json and the .npmrc files npm itself
// would read), the two npm command lines, the plan and the run.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"
#include "pl/model/command.hpp"
#include "pl/publish/destination.hpp"

namespace pl::publish::npm {

inline constexpr std::string_view kKind = "npm";
inline constexpr std::string_view kDocsUrl =
    "https://github.com/npm/cli/blob/latest/docs/lib/content/commands/npm-publish.md";
inline constexpr std::string_view kTokenKey = "npm:token";
inline constexpr std::string_view kProgram = "npm";
// What the plan shows in place of the file only the run writes.
inline constexpr std::string_view kUserconfigPlaceholder = "(private temporary .npmrc)";

// The package of one publish.
struct Steps {
  std::string package;
  std::string registry;  // normalised: one "/" at its end
  std::string dir;       // the "dir" setting as given; empty for the product folder
  std::optional<std::string> scope;    // "@acme" for "@acme/tool"
  std::optional<std::string> tarball;  // a packed ".tgz" among the files
  friend bool operator==(const Steps&, const Steps&) = default;
};

// One place npm reads its settings from, with the label the person knows it by.
struct Source {
  std::string label;
  std::string text;
};
struct Found {
  std::string label;
  std::string value;
  friend bool operator==(const Found&, const Found&) = default;
};

// What the resolution reads of the environment: "npm_config_registry" and
// HOME. Passed in, so it is never read twice in one resolution.
struct Environment {
  std::optional<std::string> npm_config_registry;
  std::optional<std::filesystem::path> home;
};
Environment environment_now();

// Trimmed, every "/" at the end removed, then one "/" added.
std::string normalise(std::string_view address);
// The value of `key` in publishConfig, else in the first source that sets it
// (the last line of that source that sets it wins; an empty value clears).
std::optional<Found> registry_for(const json::Value* package_json, const std::vector<Source>& sources,
                                  std::string_view key);
// The value one source's text gives the key, read the way npm reads .npmrc.
std::optional<std::string> npmrc_value(std::string_view text, std::string_view key);

Result<Steps> steps(const PublishInput& input);
Result<Steps> steps(const PublishInput& input, const Environment& env);

// A registry address as a destination gives it: one absolute http or https
// address without white space or control characters, since it goes into the
// private .npmrc line by line.
Status check_registry(std::string_view label, std::string_view address);

// The private user configuration: the registry and a token line that
// names ${NPM_TOKEN}, so the file never holds the token itself. A registry
// that would add a line of its own is refused.
Result<std::string> npmrc(std::string_view registry);

// Whether the registry is npm's public one.
bool is_public(std::string_view registry);
// Why no token went to a registry other than the public one, with how to
// give it one: in the window's words in the desktop program, else the
// command line's.
std::string no_token_sentence(std::string_view registry);
// The destination's "account" setting: "default" names the token saved for
// the public registry, which never goes elsewhere, so it is refused there.
Status check_account(const model::DestinationConfig& config, std::string_view registry);
// The registry address of the package's page there: npm's website for the
// public registry, else the registry's own document of the package.
std::optional<std::string> package_page(const Steps& steps, std::string_view version);

// Whether a publish hands npm a stored token: always for the public
// registry, elsewhere only when the destination names an account. A token
// never goes over plain http to another machine.
Result<bool> uses_token(const model::DestinationConfig& config, const Steps& steps);

std::vector<std::string> config_args(const Steps& steps, const std::optional<std::string>& userconfig);
model::CommandSpec view_cmd(const PublishInput& input, const Steps& steps,
                            const std::optional<std::string>& userconfig);
// The dist-tag the publish gives the version: the one chosen when it was
// filed (a line's own, when it is below the channel's current release), else
// the channel's.
std::string tag_of(const PublishInput& input);
model::CommandSpec publish_cmd(const PublishInput& input, const Steps& steps,
                               const std::optional<std::string>& userconfig);
// "npm dist-tag add NAME@VERSION TAG": a version on the registry already
// gets the channel's tag, as a publish would have given it.
model::CommandSpec dist_tag_cmd(const PublishInput& input, const Steps& steps,
                                const std::optional<std::string>& userconfig);
// "npm view NAME dist-tags.TAG": where the channel's tag points.
model::CommandSpec tag_view_cmd(const PublishInput& input, const Steps& steps,
                                const std::optional<std::string>& userconfig);

class Npm final : public Destination {
 public:
  DestinationInfo info() const override;
  const release::rollback::Recipe* rollback_recipe() const override;
  // The registry's host: the destination's own, else npm's public one.
  std::optional<std::string> place(const model::DestinationConfig& config) const override;
  // npm's dist-tag; a version below the tag's current one goes out under
  // "{tag}-{major}.{minor}".
  std::string channel_tag(model::Channel channel, std::string_view version) const override;
  std::optional<std::string> line_tag(model::Channel channel, std::string_view version) const override;
  std::vector<Requirement> requirements(const model::DestinationConfig& config) const override;
  bool uploads_files(const model::DestinationConfig&) const override { return false; }
  Result<approvals::Plan> plan(const PublishInput& input) const override;
  // From the publish history: a version sent to this destination before
  // moves the tag back to it; a destination never sent to may make a
  // prerelease its first `latest`.
  std::vector<std::string> request_notes(Context& ctx, const PublishInput& input,
                                         approvals::Requester requester) const override;
  Result<PublishResult> execute(const PublishInput& input, secrets::Secrets& secrets,
                                jobs::JobCtx& job) const override;
};
std::unique_ptr<Destination> make();

// The npm program is missing in effect when npm names no public registry and
// the destination names none of its own: nothing says where to publish.
bool lacks_registry(const model::DestinationConfig& config);

}  // namespace pl::publish::npm
