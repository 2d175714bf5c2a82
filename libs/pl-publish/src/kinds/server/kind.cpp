#include "pl/publish/kinds/server.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/publish/channel.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "pl/release/rollback.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"

namespace pl::publish::server {

namespace {

// A value that ssh or scp could take for an option, or that would split
// into several words.
bool unsafe_word(std::string_view value) {
  if (value.starts_with('-')) return true;
  for (size_t i = 0; i < value.size();) {
    const char32_t c = text::decode_at(value, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || text::is_unicode_space(c)) return true;
  }
  return false;
}

bool deletes(const model::DestinationConfig& config) { return common::opt(config, "delete") == "true"; }

// The `source` setting joined to the product folder; none when not set.
std::optional<fs::path> source_path(const PublishInput& input) {
  auto source = common::opt(input.config, "source");
  if (!source) return std::nullopt;
  return input.product.root / fs::path(*source);
}

// A held-back feed that lies inside the `source` folder, with its path
// relative to that folder.
struct InsideFeed {
  model::Artifact feed;
  fs::path relative;
};

std::vector<InsideFeed> feeds_inside_source(const PublishInput& input) {
  std::vector<InsideFeed> out;
  auto source = source_path(input);
  std::error_code ec;
  if (!source || !fs::is_directory(*source, ec)) return out;
  const fs::path folder = common::canon_lenient(*source);
  for (auto& feed : held_back(input))
    if (auto rel = fsx::strip_prefix(common::canon_lenient(feed.path), folder); rel && !rel->empty())
      out.push_back({std::move(feed), std::move(*rel)});
  return out;
}

Error nothing_to_upload(const model::DestinationConfig& config) {
  return msg(fmt::format("{}: nothing to upload; pick artifacts or set \"source\" to a built folder", config.label));
}

// scp sends files, so a folder item ("…/") becomes its entries in byte
// order, less the held-back feeds directly inside it.
Result<std::vector<std::string>> expanded(const PublishInput& input, const std::vector<std::string>& items) {
  const auto inside = feeds_inside_source(input);
  for (const auto& f : inside)
    if (std::distance(f.relative.begin(), f.relative.end()) > 1) {
      std::string folder = items.empty() ? std::string() : items.front();
      while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
      return std::unexpected(msg(fmt::format(
          "{}: {} lies inside {}, and scp would send it along. Use the rsync method, or move it out of the folder.",
          input.config.label, common::p(f.feed.path), folder)));
    }
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item.ends_with('/')) {
      out.push_back(item);
      continue;
    }
    std::error_code ec;
    fs::directory_iterator it(fs::path(item), ec);
    if (ec) return std::unexpected(msg(fmt::format("cannot read {}: {}", item, ec.message())));
    std::vector<std::string> entries;
    bool any = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      any = true;
      const fs::path entry = it->path();
      const bool held = std::any_of(inside.begin(), inside.end(), [&](const InsideFeed& f) {
        return common::canon_lenient(entry) == common::canon_lenient(f.feed.path);
      });
      if (!held) entries.push_back(common::p(entry));
    }
    if (!any)
      return std::unexpected(msg(fmt::format("{} is empty; there is nothing to copy", item)));
    std::sort(entries.begin(), entries.end());
    out.insert(out.end(), entries.begin(), entries.end());
  }
  if (out.empty()) return std::unexpected(nothing_to_upload(input.config));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- settings

Result<std::string> host(const model::DestinationConfig& config) {
  std::string value = PL_TRY(common::req(config, "host", "Host"));
  if (unsafe_word(value))
    return std::unexpected(msg(fmt::format(
        "{}: \"{}\" is not a host name. Write the server's name or address, like server.example.com.", config.label,
        value)));
  return value;
}

Result<std::string> target(const model::DestinationConfig& config) {
  std::string h = PL_TRY(host(config));
  auto user = common::opt(config, "user");
  if (!user) return h;
  if (unsafe_word(*user))
    return std::unexpected(msg(fmt::format("{}: \"{}\" is not an SSH user name.", config.label, *user)));
  return *user + "@" + h;
}

Result<std::string> remote(const PublishInput& input) {
  std::string path = PL_TRY(common::req(input.config, "path", "Remote folder"));
  if (!path.ends_with('/')) path += '/';
  return PL_TRY(target(input.config)) + ":" + path;
}

bool is_scp(const model::DestinationConfig& config) { return common::opt(config, "method") == "scp"; }

fs::path expand_home(std::string_view path) {
  if (path.starts_with("~/")) return store::home_dir() / fs::path(path.substr(2));
  return fs::path(path);
}

fs::path known_hosts_file(const model::DestinationConfig& config) {
  if (auto file = common::opt(config, "known_hosts_file")) return fs::path(*file);
  return store::default_root() / "known_hosts";
}

bool default_key_exists(const model::DestinationConfig& config) {
  const fs::path dir = common::opt(config, "ssh_dir") ? fs::path(*common::opt(config, "ssh_dir"))
                                                      : store::home_dir() / ".ssh";
  for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec)) return true;
  }
  return false;
}

std::string known_hosts_option(const model::DestinationConfig& config) {
  return fmt::format("UserKnownHostsFile=\"{}\" \"~/.ssh/known_hosts\"", common::p(known_hosts_file(config)));
}

std::vector<std::string> ssh_args(const model::DestinationConfig& config) {
  std::vector<std::string> args = {"-o", known_hosts_option(config)};
  if (auto port = common::opt(config, "port")) args.insert(args.end(), {"-p", *port});
  if (auto key = common::opt(config, "key_path")) args.insert(args.end(), {"-i", *key});
  return args;
}

// ---------------------------------------------------------------- what is sent

std::vector<model::Artifact> held_back(const PublishInput& input) {
  std::vector<model::Artifact> out;
  const auto word = channel::feed_word(input.channel, input.version);
  if (!word) return out;
  for (const auto& a : input.artifacts)
    if (a.kind == "feed" && channel::channel_feed_name(common::file_name(a.path), *word)) out.push_back(a);
  return out;
}

Result<std::vector<std::string>> sources(const PublishInput& input) {
  if (auto source = source_path(input)) {
    std::string text = common::p(*source);
    std::error_code ec;
    if (fs::is_directory(*source, ec) && !text.ends_with('/')) text += '/';
    return std::vector<std::string>{std::move(text)};
  }
  const auto held = held_back(input);
  std::vector<std::string> out;
  for (const auto& a : input.artifacts)
    if (std::none_of(held.begin(), held.end(), [&](const model::Artifact& h) { return h.path == a.path; }))
      out.push_back(common::p(a.path));
  if (out.empty()) return std::unexpected(nothing_to_upload(input.config));
  return out;
}

Result<model::CommandSpec> upload_cmd(const PublishInput& input) {
  const auto items = PL_TRY(sources(input));
  const std::string to = PL_TRY(remote(input));
  const auto& config = input.config;
  const std::string option = known_hosts_option(config);
  const auto port = common::opt(config, "port");
  const auto key = common::opt(config, "key_path");
  std::vector<std::string> args;
  if (!is_scp(config)) {
    // An unknown or changed host key must stop the upload whatever the person's ssh config says.
    std::string shell = "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o " + text::sh_quote(option);
    if (port) shell += " -p " + text::sh_quote(*port);
    if (key) shell += " -i " + text::sh_quote(*key);
    args = {"-az", "--partial", "-e", shell};
    // A prerelease's feeds stay out even when the folder holding them goes up.
    for (const auto& f : feeds_inside_source(input)) args.push_back("--exclude=/" + common::p(f.relative));
    if (deletes(config)) args.emplace_back("--delete");
    args.insert(args.end(), items.begin(), items.end());
    args.push_back(to);
    return model::CommandSpec(common::tool(config, "rsync"), std::move(args));
  }
  const auto files = PL_TRY(expanded(input, items));
  args = {"-B", "-o", "StrictHostKeyChecking=yes", "-o", option};
  if (port) args.insert(args.end(), {"-P", *port});
  if (key) args.insert(args.end(), {"-i", *key});
  if (std::any_of(files.begin(), files.end(), [](const std::string& f) {
        std::error_code ec;
        return fs::is_directory(f, ec);
      }))
    args.emplace_back("-r");
  args.insert(args.end(), files.begin(), files.end());
  args.push_back(to);
  return model::CommandSpec(common::tool(config, "scp"), std::move(args));
}

// ---------------------------------------------------------------- the kind

DestinationInfo Server::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Your server (rsync or scp)";
  d.platforms = {Platform::web, Platform::api, Platform::linux, Platform::mac_o_s, Platform::windows};
  d.automation = Automation::full;
  d.requirements = {
      Requirement::tool("rsync", "rsync", tools::hint_on("rsync", "Comes with macOS")),
      Requirement::setting("host", "Host", "e.g. server.example.com"),
      Requirement::setting("path", "Remote folder", "e.g. /var/www/app"),
      Requirement::setting("user", "SSH user", "Your SSH config default when empty", true),
      Requirement::setting("key_path", "SSH key file", "e.g. ~/.ssh/id_ed25519; ssh-agent when empty", true),
  };
  d.docs_url = std::string(kDocsUrl);
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("method", "Copy with", "rsync (default, copies only changes) or scp (when the server has no rsync)."),
      Requirement::setting("source", "Folder to send", "The folder whose contents are sent, relative to the product. Every built file when empty."),
      Requirement::setting("port", "SSH port", "22 when empty."),
      Requirement::setting("delete", "Remove old files", "true deletes files on the server that are not in what you send (rsync only). false or empty " "keeps them."),
      Requirement::setting("public_url", "Public address", "Shown as the result link after the upload, e.g. https://example.com/downloads."),
  };
  d.reads = {"delete", "host", "key_path", "method", "path", "port", "public_url", "source", "user"};
  d.shareable = {"host", "path", "user", "key_path", "method", "source", "port", "delete", "public_url"};
  return d;
}

std::vector<Requirement> Server::requirements(const model::DestinationConfig& config) const {
  auto out = info().requirements;
  if (is_scp(config)) out.front() = Requirement::tool("scp", "scp", tools::hint_on("scp", "Comes with macOS"));
  return out;
}

bool Server::uploads_files(const model::DestinationConfig& config) const {
  return !common::opt(config, "source").has_value();
}

Result<approvals::Plan> Server::plan(const PublishInput& input) const {
  PL_TRY(common::check_paths(input));
  model::CommandSpec command = PL_TRY(upload_cmd(input));
  const std::string to = PL_TRY(remote(input));
  const std::string who = PL_TRY(target(input.config));
  const auto& config = input.config;
  const bool scp = is_scp(config);

  std::vector<std::string> notes;
  notes.push_back(fmt::format("Your SSH key signs you in to {} and nowhere else.", who));
  if (deletes(config) && scp)
    notes.emplace_back("\"delete\" is on, but scp cannot delete anything. Use the rsync method to remove files that "
                       "are no longer in what you send.");
  else if (deletes(config))
    notes.push_back(fmt::format("DELETES: every file in {} that is not in what you send is removed from the server "
                                "(rsync --delete). There is no undo. Turn \"delete\" off to keep them.",
                                to));
  else
    notes.push_back(fmt::format("Files already in {} that are not in what you send stay there. Set \"delete\" to "
                                "true to remove them (rsync only).",
                                to));
  if (const auto held = held_back(input); !held.empty()) {
    std::string names;
    for (const auto& h : held) names += (names.empty() ? "" : " and ") + common::file_name(h.path);
    notes.push_back(fmt::format("{} is a prerelease, so {} is not uploaded: it would replace the update feed that "
                                "stable installs read. A bucket destination keeps a beta feed at its own address.",
                                input.version, names));
  }
  notes.emplace_back("Files with the same names on the server are replaced.");
  if (scp && common::opt(config, "source"))
    notes.emplace_back("scp copies the items inside the folder, not the folder itself, like rsync does.");
  notes.emplace_back(
      "The first time, use Test connection in the destination's setup to see the server's key and trust it; ssh "
      "cannot ask here.");

  approvals::Plan plan;
  plan.title = fmt::format("Upload {} {} to {}", input.product.name, input.version, to);
  plan.destination = config.label;
  approvals::PlanStep step;
  step.description = fmt::format("Copy {} over SSH to {}", text::count(PL_TRY(sources(input)).size(), "item"), to);
  step.command = std::move(command);
  plan.steps.push_back(std::move(step));
  for (const auto& a : input.artifacts) plan.files.push_back(common::p(a.path));
  plan.notes = std::move(notes);
  plan.irreversible = true;
  return plan;
}

Result<PublishResult> Server::execute(const PublishInput& input, secrets::Secrets&, jobs::JobCtx& job) const {
  const model::CommandSpec command = PL_TRY(upload_cmd(input));
  const std::string to = PL_TRY(remote(input));
  const common::Output out = PL_TRY(common::exec(job, command, input.product.root, {}, {}));
  if (out.code == 0) {
    PublishResult result;
    result.url = common::opt(input.config, "public_url");
    result.remote_id = to;
    return result;
  }
  const std::string text = out.out + "\n" + out.err;
  for (std::string_view phrase : {"Host key verification failed", "Permission denied", "IDENTIFICATION HAS CHANGED"})
    if (text.find(phrase) != std::string::npos) {
      const ConnectionReport why = explain_ssh(input.config, text);
      return std::unexpected(msg(fmt::format(
          "Nothing was uploaded. {}{}", why.message,
          why.state == ConnectionState::unknown_host
              ? " Open the destination's setup and use Test connection to trust the server."
              : "")));
    }
  return std::unexpected(*common::exec_fail(command, out));
}

std::unique_ptr<Destination> make() { return std::make_unique<Server>(); }

// ---- Rollback ----

bool Server::serves_update_feed(const model::DestinationConfig&) const { return true; }

const release::rollback::Recipe* Server::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .reads = {{"host", {"host"}},
                {"path", {"path"}},
                {.name = "place", .otherwise = {"{host}:{path}", "{host}", "the server"}}},
      .description = "Upload the update feed rebuilt with {target} as the newest version to {place} ({label})."};
  return &recipe;
}

}  // namespace pl::publish::server
