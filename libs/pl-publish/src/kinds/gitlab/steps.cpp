/*
 * Turns the destination settings and the publish input into glab command lines, web addresses and
 * parsed link lists, without starting a process here. The plan and the run both call these
 * builders, which keeps the approved commands and the executed ones alike. Host and project are
 * read from the settings on each call, with the public host as the fallback. The commands pass
 * through glab(), which sets the host, and the run then adds the no-prompt settings through
 * run_spec.
 */
#include "pl/publish/kinds/gitlab.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/hosts.hpp"
#include "pl/publish/input.hpp"

namespace pl::publish::gitlab {

namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string host(const model::DestinationConfig& config) {
  return host_name(config).value_or(std::string(hosts::kGitLabHost));
}

// The project without slashes at both ends and without trailing ".git"s.
std::string cleaned(std::string_view value) {
  while (value.starts_with('/')) value.remove_prefix(1);
  while (value.ends_with('/')) value.remove_suffix(1);
  while (value.ends_with(".git")) value.remove_suffix(4);
  // "/group/my-app.git/" ends as "group/my-app": the end slash has to go first, or ".git" would
  // not be at the end to match.
  return std::string(value);
}

// With id 42 the path ends in "links/42", the single link to change; without one it asks for a
// list of up to 100. :proj and :tag are filled by the placeholder arguments in api_cmd.
std::string links_path(std::optional<uint64_t> link_id) {
  std::string path = "projects/:proj/releases/:tag/assets/links";
  return link_id ? path + "/" + std::to_string(*link_id) : path + "?per_page=100";
}

}  // namespace

// PORTLARK_GLAB replaces the program when it holds valid UTF-8 that is not blank. The value is
// returned as written, without trimming.
std::string glab_program() {
  const char* v = std::getenv("PORTLARK_GLAB");
  if (v && text::is_utf8(v) && !text::trim_unicode(v).empty()) return v;
  return "glab";
}

std::optional<std::string> host_of(std::string_view text) {
  std::string_view t = text::trim_unicode(text);
  if (auto scheme = t.find("://"); scheme != std::string_view::npos) {
    std::string_view word = t.substr(0, scheme);
    if (!text::eq_ignore_ascii_case(word, "http") && !text::eq_ignore_ascii_case(word, "https")) return std::nullopt;
    t = t.substr(scheme + 3);
  }
  while (t.ends_with('/')) t.remove_suffix(1);
  bool chars = std::all_of(t.begin(), t.end(), [](char c) { return alnum(c) || c == '.' || c == '-' || c == ':'; });
  // The character test alone would let "..." or "-" through, so at least one letter or digit is
  // required.
  if (t.empty() || !chars || std::none_of(t.begin(), t.end(), alnum)) return std::nullopt;
  return std::string(t);
}

// Looser than host_of: it drops whatever scheme stands in front and the slashes at the end, but
// does not check the characters. Nothing is returned when the setting is missing, which leaves the
// fallback to the caller.
std::optional<std::string> host_name(const model::DestinationConfig& config) {
  auto value = common::opt(config, "host");
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (auto scheme = v.find("://"); scheme != std::string_view::npos) v = v.substr(scheme + 3);
  while (v.ends_with('/')) v.remove_suffix(1);
  return std::string(v);
}

std::string base_url(const model::DestinationConfig& config) { return "https://" + host(config); }

// The full address is passed to -R so that it names the host along with the project.
std::string repo_arg(const model::DestinationConfig& config, std::string_view project) {
  return fmt::format("https://{}/{}", host(config), project);
}

Result<std::string> repo(const PublishInput& input) {
  const auto& label = input.config.label;
  auto value = common::opt(input.config, "repo");
  if (!value)
    return std::unexpected(
        msg(fmt::format("{}: set \"{}\" ({}) in the destination settings", label, "Project (group/name)", "repo")));
  // Checked after cleaning, so slashes at the ends do not count as the separator: "/my-app/"
  // becomes "my-app" and is refused, while "group/subgroup/my-app" passes.
  std::string project = cleaned(*value);
  if (project.find('/') == std::string::npos || text::has_unicode_space(project))
    return std::unexpected(msg(fmt::format(
        "{}: the project is written group/name, like group/my-app (a subgroup: group/subgroup/name), not \"{}\".",
        label, project)));
  return project;
}

std::optional<std::string> download_base(const model::DestinationConfig& config, std::string_view tag_prefix,
                                         std::string_view version) {
  auto value = common::opt(config, "repo");
  if (!value) return std::nullopt;
  // Searched directly in the settings, so an entry that exists wins over the product's prefix
  // whatever it holds. Prefix "v" with version 1.2.0 gives ".../-/releases/v1.2.0/downloads".
  auto prefix = config.settings.find("tag_prefix");
  return fmt::format("{}/{}/-/releases/{}{}/downloads", base_url(config), cleaned(*value),
                     prefix != config.settings.end() ? std::string_view(prefix->second) : tag_prefix, version);
}

// The address names no version, so it stays the same from release to release. It relies on the
// fixed download paths that execute sets, which end in the plain file name.
std::optional<std::string> feed_url(const model::DestinationConfig& config, std::string_view file_name) {
  auto value = common::opt(config, "repo");
  if (!value) return std::nullopt;
  return fmt::format("{}/{}/-/releases/permalink/latest/downloads/{}", base_url(config), cleaned(*value), file_name);
}

// "dist/app.zip" becomes "dist/app.zip#app.zip#package". The second field is the link name that
// execute later searches for, so the two must stay in step.
std::string asset_arg(const model::Artifact& file) {
  return fmt::format("{}#{}#package", common::p(file.path), common::file_name(file.path));
}

// Reads two shapes: the release object from view_cmd, with its list under assets.links, and the
// bare array from api_cmd. Other shapes give an empty list, not an error.
std::vector<Link> links_of(const json::Value& value) {
  const json::Array* items = nullptr;
  if (const json::Value* links = value.at_path({"assets", "links"}); links && links->as_array())
    items = links->as_array();
  else
    items = value.as_array();
  std::vector<Link> out;
  if (!items) return out;
  for (const json::Value& item : *items) {
    const json::Value* name = item.find("name");
    if (!name || !name->as_string()) continue;
    Link link;
    link.name = *name->as_string();
    // An id that is not an unsigned integer is left out but the link is kept, so the file still
    // counts as attached.
    if (const json::Value* id = item.find("id"); id && id->type() == json::Value::Type::UInt) link.id = id->as_u64();
    if (const json::Value* url = item.find("direct_asset_url"); url && url->as_string())
      link.direct_asset_url = *url->as_string();
    out.push_back(std::move(link));
  }
  return out;
}

// Two passes put the feeds last and keep the given order within each group: feed, zip, dmg becomes
// zip, dmg, feed. The pointers lead into input.artifacts, so do not pass a temporary.
std::vector<const model::Artifact*> release_files(const PublishInput& input) {
  std::vector<const model::Artifact*> out;
  for (bool feeds : {false, true})
    for (const auto& a : input.artifacts)
      if ((a.kind == "feed") == feeds) out.push_back(&a);
  return out;
}

model::CommandSpec glab(const PublishInput& input, std::vector<std::string> args) {
  model::CommandSpec c(common::tool(input.config, "glab"), std::move(args));
  c.env["GITLAB_HOST"] = host(input.config);
  return c;
}

model::CommandSpec view_cmd(const PublishInput& input, std::string_view project) {
  // JSON output is asked for because execute reads the attached files from it.
  return glab(input, {"release", "view", common::tag(input), "-R", repo_arg(input.config, project), "-F", "json"});
}

model::CommandSpec create_cmd(const PublishInput& input, std::string_view project, std::string_view notes_file) {
  std::vector<std::string> args{"release", "create", common::tag(input)};
  for (const auto* file : release_files(input)) args.push_back(asset_arg(*file));
  args.emplace_back("-R");
  args.push_back(repo_arg(input.config, project));
  args.emplace_back("--name");
  args.push_back(fmt::format("{} {}", input.product.name, input.version));
  args.emplace_back("--notes-file");
  args.emplace_back(notes_file);
  args.emplace_back("--use-package-registry");
  // Without a target no --ref is sent, and the choice of commit for a new tag is left to GitLab's
  // default branch.
  if (auto target = common::opt(input.config, "target")) {
    args.emplace_back("--ref");
    args.push_back(*target);
  }
  return glab(input, std::move(args));
}

model::CommandSpec upload_cmd(const PublishInput& input, std::string_view project,
                              const std::vector<std::string>& assets) {
  std::vector<std::string> args{"release", "upload", common::tag(input)};
  args.insert(args.end(), assets.begin(), assets.end());
  args.emplace_back("-R");
  args.push_back(repo_arg(input.config, project));
  args.emplace_back("--use-package-registry");
  return glab(input, std::move(args));
}

model::CommandSpec api_cmd(const PublishInput& input, std::string_view project, std::string_view method,
                           std::optional<uint64_t> link_id, const Fields& fields) {
  std::vector<std::string> args{"api"};
  // GET is left to glab's default. The callers send fields only along with PUT.
  if (method != "GET") {
    args.emplace_back("--method");
    args.emplace_back(method);
  }
  args.push_back(links_path(link_id));
  args.emplace_back("--placeholder");
  args.push_back(fmt::format("proj={}", project));
  args.emplace_back("--placeholder");
  args.push_back(fmt::format("tag={}", common::tag(input)));
  args.emplace_back("--hostname");
  args.push_back(host(input.config));
  for (const auto& [name, value] : fields) {
    // A raw field is sent as a string, so a file name made of digits is not turned into a number.
    args.emplace_back("--raw-field");
    args.push_back(fmt::format("{}={}", name, value));
  }
  return glab(input, std::move(args));
}

model::CommandSpec run_spec(model::CommandSpec command) {
  // emplace keeps a value the command already has, so these three are defaults and not overrides.
  command.env.emplace("GLAB_NO_PROMPT", "1");
  command.env.emplace("GLAB_CHECK_UPDATE", "false");
  command.env.emplace("GLAB_SEND_TELEMETRY", "false");
  return command;
}

}  // namespace pl::publish::gitlab
