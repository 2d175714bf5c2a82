#include "pl/publish/kinds/command.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/net/url.hpp"
#include "pl/publish/common.hpp"
#include "pl/publish/input.hpp"
#include "pl/release/rollback.hpp"
#include "pl/runner/own_command.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"
#include "pl/model/host.hpp"

namespace pl::publish::command {

namespace {

const std::string& setting(const model::DestinationConfig& config, std::string_view key) {
  static const std::string empty;
  auto it = config.settings.find(std::string(key));
  return it == config.settings.end() ? empty : it->second;
}

// The commands of a setting, none when it does not parse.
std::vector<model::CommandSpec> parsed_or_none(const model::DestinationConfig& config, std::string_view key) {
  auto r = own_command::parse_commands(setting(config, key));
  return r ? std::move(*r) : std::vector<model::CommandSpec>{};
}

// A bare program name as the pins and the request check look it up.
bool is_bare(std::string_view program) {
  return program.find('/') == std::string_view::npos && !program.starts_with('~') &&
         program.find('{') == std::string_view::npos;
}

// The saved pins of the destination's last good run; none when missing or unreadable.
std::optional<std::map<std::string, std::string>> saved_pins(const fs::path& file) {
  auto bytes = fsx::read_if_exists(file);
  if (!bytes || !*bytes) return std::nullopt;
  auto pins = json::from_text<std::map<std::string, std::string>>(**bytes);
  if (!pins) return std::nullopt;
  return std::move(*pins);
}

Error not_passed_on(std::string_view label, const fs::path& path, std::string_view reason) {
  return msg(fmt::format("{}: {} {}, so it is not passed on in {{files}}.", label, common::p(path), reason));
}

}  // namespace

// ---- The kind ----

DestinationInfo OwnCommand::info() const {
  using model::Platform;
  DestinationInfo d;
  d.kind = std::string(kKind);
  d.name = "Your own command";
  d.platforms = {Platform::web, Platform::api, Platform::linux, Platform::mac_o_s, Platform::windows, Platform::cli};
  d.automation = Automation::full;
  d.requirements = {
      Requirement(RequirementKind::setting, "commands", "Commands",
                  "One per line. Use {version}, {tag}, {product}, {files} and {notes} in the arguments."),
      Requirement(RequirementKind::setting, "rollback", "Rollback", "Run when you roll back."),
      Requirement(RequirementKind::setting, "env", "Secrets",
                  fmt::format("The values stay in the {}.", model::keychain())),
  };
  d.requirements[1].optional = true;
  d.requirements[2].optional = true;
  // What the shared modules read of this kind.
  d.further = {
      Requirement::setting("check_url", "Check address", "Asked after the last command. A failed check fails the publish."),
  };
  d.reads = {"scope"};
  d.lines = {"commands", "rollback", "env"};
  d.timeout_minutes = 30;
  d.services = {{"command", "Your own command"}};
  return d;
}

std::vector<Requirement> OwnCommand::requirements(const model::DestinationConfig& config) const {
  std::vector<Requirement> out = info().requirements;
  if (auto names = env_names_of(config)) {
    const auto scope = common::opt(config, "scope");
    for (const std::string& name : *names)
      out.emplace_back(RequirementKind::secret,
                       own_command::account_for(scope ? std::optional<std::string_view>(*scope) : std::nullopt, name),
                       name, fmt::format("Saved in the {} from this destination's setup.", model::keychain()));
  }
  // A program that only macOS has is never installed here: the destination
  // is not ready, rather than refused only when a publish is filed.
  for (std::string_view key : {"commands", "rollback"})
    for (const model::CommandSpec& c : parsed_or_none(config, key)) {
      if (!is_bare(c.program) || std::ranges::find(out, c.program, &Requirement::key) != out.end()) continue;
      if (auto elsewhere = model::only_on_macos(c.program))
        out.push_back(Requirement::tool(c.program, c.program, std::move(*elsewhere)));
    }
  return out;
}

bool OwnCommand::uses_work_dir(const model::DestinationConfig& config) const {
  return uses_in(config, "files") || uses_in(config, "notes");
}

bool OwnCommand::uploads_files(const model::DestinationConfig& config) const { return uses_in(config, "files"); }

bool OwnCommand::publishes_notes(const model::DestinationConfig& config) const { return uses_in(config, "notes"); }

void OwnCommand::pin(PublishInput& input) const {
  std::map<std::string, std::string> programs;
  for (const auto& c : parsed_or_none(input.config, "commands"))
    if (is_bare(c.program))
      if (auto found = tools::find(c.program)) programs[c.program] = common::p(*found);
  input.programs = std::move(programs);
  auto commands = filled(input);
  input.project_files = commands ? own_pins::pins_for(input.product.root, *commands) : std::vector<own_pins::PinnedFile>{};
}

Status OwnCommand::check_request(const model::Product& product, const model::DestinationConfig& config,
                                 std::string_view) const {
  const auto commands = PL_TRY(parse("commands", config));
  const auto rollback = PL_TRY(parse("rollback", config));
  for (auto [list, word] : {std::pair{&commands, "command"}, std::pair{&rollback, "rollback command"}}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string& program = (*list)[i].program;
      std::string_view rest = program;
      fs::path where;
      if (rest.starts_with("~/")) {
        where = store::home_dir() / rest.substr(2);
      } else if (rest.find('/') != std::string_view::npos && !rest.starts_with('/')) {
        while (rest.starts_with("./")) rest.remove_prefix(2);
        where = product.root / rest;
      } else {
        where = program;
      }
      if (tools::find(where.native())) continue;
      if (auto elsewhere = model::only_on_macos(program))
        return std::unexpected(msg(fmt::format("{}: {} {} runs {}, so nothing was filed. {}", config.label, word,
                                               i + 1, program, *elsewhere)));
      return std::unexpected(msg(fmt::format(
          "{}: {} {} runs {}, which is not installed (or not on PATH), so nothing was filed.", config.label, word,
          i + 1, program)));
    }
  }
  return ok();
}

std::vector<std::string> OwnCommand::request_notes(Context& ctx, const PublishInput& input,
                                                   approvals::Requester requester) const {
  std::vector<std::string> notes;
  if (auto saved = saved_pins(pins_file(ctx.store, input))) {
    for (const auto& pin : input.project_files) {
      auto it = saved->find(pin.path);
      if (it != saved->end() && it->second != pin.sha256)
        notes.push_back(fmt::format("{} changed since the last release.",
                                    own_pins::relative(input.product.root, fs::path(pin.path))));
    }
  }
  if (requester == approvals::Requester::mcp) {
    auto commands = filled(input);
    if (commands && own_pins::runs_project_code(input.product.root, *commands, input.project_files))
      notes.emplace_back("Filed by an agent. This runs project code the agent can edit.");
  }
  return notes;
}

void OwnCommand::after_success(Context& ctx, const PublishInput& input) const {
  // Advisory only: a pins file that cannot be written costs the next request a note.
  const fs::path file = pins_file(ctx.store, input);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  std::map<std::string, std::string> pins;
  for (const auto& pin : input.project_files) pins[pin.path] = pin.sha256;
  (void)store::write_atomic(file, json::to_pretty(pins));
}

Result<approvals::Plan> OwnCommand::plan(const PublishInput& input) const {
  const auto& config = input.config;
  const std::string& label = config.label;
  const auto commands = PL_TRY(filled(input));
  const auto names = PL_TRY(env_names_of(config));
  const auto own = approvals::OwnStep::from_settings(label, approvals::exact_settings(config.settings));

  approvals::Plan plan;
  plan.title = fmt::format("Run your commands for {} {}", input.product.name, input.version);
  plan.destination = label;
  const size_t n = commands.size();
  for (size_t i = 0; i < n; ++i)
    plan.steps.push_back(approvals::PlanStep{n == 1 ? std::string("Run your command")
                                                    : fmt::format("Run command {} of {}", i + 1, n),
                                             masked_for_plan(commands[i], names), std::nullopt, own});

  const fs::path& root = input.product.root;
  plan.notes.push_back(
      fmt::format("Runs in {}, in this order. The first one that fails stops the rest.", common::p(root)));
  if (!names.empty())
    plan.notes.push_back(fmt::format("Secret variables from the {}, their values never shown: {}.", model::keychain(),
                                     fmt::join(names, ", ")));
  if (uses_in(config, "files")) {
    Counted total;
    for (const auto& a : input.artifacts) {
      const Counted one = PL_TRY(survey(label, root, a.path));
      total.files += one.files;
      total.bytes += one.bytes;
    }
    PL_TRY(work_dir(input));
    plan.notes.push_back(fmt::format(
        "{{files}} is a read only folder of copies of the files listed here ({}, {}), checked against the SHA-256 "
        "you approve, made just before the run and deleted after: {}.",
        text::count(total.files, "file"), detect::artifact::human_size(total.bytes),
        common::p(*files_dir(input))));
    for (const auto& a : input.artifacts) plan.files.push_back(common::p(a.path));
  }
  if (auto note = own_pins::code_note(root, commands, input.project_files)) plan.notes.push_back(*note);
  if (auto url = common::opt(config, "check_url"))
    plan.notes.push_back(fmt::format("After the last command Portlark checks {}.", *url));
  const auto rollback = PL_TRY(parse("rollback", config));
  plan.notes.push_back(rollback.empty() ? std::string("No rollback commands are saved, so a rollback is left to you.")
                                        : fmt::format("{} saved to run when you roll back.",
                                                      text::count(rollback.size(), "rollback command")));
  plan.notes.emplace_back("Portlark cannot undo what your commands do.");
  plan.irreversible = true;
  return plan;
}

std::unique_ptr<Destination> make() { return std::make_unique<OwnCommand>(); }

// ---- Shared functions ----

Result<std::vector<model::CommandSpec>> parse(std::string_view key, const model::DestinationConfig& config) {
  auto r = own_command::parse_commands(setting(config, key));
  if (!r) return std::unexpected(msg(fmt::format("{}: the {} setting. {}", config.label, key, r.error())));
  return std::move(*r);
}

Result<std::vector<std::string>> env_names_of(const model::DestinationConfig& config) {
  auto r = own_command::env_names(setting(config, "env"));
  if (!r) return std::unexpected(msg(fmt::format("{}: the env setting. {}", config.label, r.error())));
  return std::move(*r);
}

bool uses_in(const model::DestinationConfig& config, std::string_view placeholder) {
  return own_command::uses(parsed_or_none(config, "commands"), placeholder);
}

Result<std::vector<model::CommandSpec>> filled(const PublishInput& input) {
  const std::string& label = input.config.label;
  const auto commands = PL_TRY(parse("commands", input.config));
  if (commands.empty())
    return std::unexpected(
        msg(fmt::format("{}: set \"Commands\" (commands) in the destination settings, one command per line", label)));
  own_command::Values values{input.version, common::tag(input), input.product.name, std::nullopt, std::nullopt};
  if (input.work_dir) {
    if (!input.artifacts.empty()) values.files = common::p(*files_dir(input));
    values.notes = common::p(*notes_file(input));
  } else if (own_command::uses(commands, "files") || own_command::uses(commands, "notes")) {
    return std::unexpected(work_dir(input).error());
  }
  std::vector<model::CommandSpec> out;
  const size_t n = commands.size();
  for (size_t i = 0; i < n; ++i) {
    auto one = own_command::fill(commands[i], values, input.product.root);
    if (!one) return std::unexpected(msg(fmt::format("{}: command {} of {}. {}", label, i + 1, n, one.error())));
    if (auto it = input.programs.find(one->program); it != input.programs.end()) one->program = it->second;
    out.push_back(std::move(*one));
  }
  return out;
}

Result<Counted> survey(std::string_view label, const fs::path& product_dir, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found)
    return std::unexpected(msg(fmt::format("{}: {} is gone. Prepare the publish again.", label, common::p(path))));
  if (fs::is_symlink(status)) return std::unexpected(not_passed_on(label, path, "is a link"));

  std::error_code path_ec, root_ec;
  const fs::path real = fs::canonical(path, path_ec);
  const fs::path real_root = fs::canonical(product_dir, root_ec);
  const bool resolved = !path_ec && !root_ec;
  if (resolved && fsx::inside(real_root, real))
    return std::unexpected(not_passed_on(label, path, "is the product folder or holds it"));
  if (is_private_name(fsx::file_name_text(path)))
    return std::unexpected(not_passed_on(label, path, "is a repository or secrets file (.git, .env)"));
  if (resolved) {
    if (auto below = fsx::strip_prefix(real, real_root))
      for (const auto& part : *below)
        if (is_private_name(text::from_utf8_lossy(part.native())))
          return std::unexpected(not_passed_on(label, path, "is inside a repository or holds secrets (.git, .env)"));
  }

  Counted total;
  if (fs::is_directory(status)) {
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path entry = it->path();
      if (is_private_name(fsx::file_name_text(entry)))
        return std::unexpected(
            not_passed_on(label, path, fmt::format("holds {} (a repository or secrets file)", common::p(entry))));
      const fs::file_status s = it->symlink_status(ec);
      if (ec) break;
      if (fs::is_directory(s)) {
        const Counted inner = PL_TRY(survey(label, product_dir, entry));
        total.files += inner.files;
        total.bytes += inner.bytes;
      } else if (fs::is_symlink(s)) {
        return std::unexpected(not_passed_on(label, path, fmt::format("holds a link ({})", common::p(entry))));
      } else if (!fs::is_regular_file(s)) {
        return std::unexpected(
            not_passed_on(label, path, fmt::format("holds something that is not a plain file ({})", common::p(entry))));
      } else {
        const uintmax_t size = it->file_size(ec);
        if (ec) break;
        total.files += 1;
        total.bytes += size;
      }
    }
    if (ec) return std::unexpected(io_error(ec.value()));
    return total;
  }
  if (fs::is_regular_file(status)) {
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    return Counted{1, size};
  }
  return std::unexpected(not_passed_on(label, path, "is not a plain file or folder"));
}

bool is_private_name(std::string_view name) {
  const std::string lower = text::to_ascii_lower(name);
  return lower == ".git" || lower == ".env" || lower == ".envrc" || lower.starts_with(".env.");
}

model::CommandSpec masked_for_plan(const model::CommandSpec& command, const std::vector<std::string>& names) {
  return common::masked(command, names);
}

fs::path pins_file(const store::Store& store, const PublishInput& input) {
  const auto scope = common::opt(input.config, "scope");
  const std::string key = scope ? *scope : input.product.id + "." + input.config.label;
  std::string name;
  for (size_t i = 0; i < key.size();) {
    const char c = key[i];
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    (void)text::decode_at(key, i);  // one "_" per character, whatever its length in bytes
    const bool kept = ascii && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_');
    name += kept ? c : '_';
  }
  return store.root() / kPinsFolder / (name + ".json");
}

Checked<void> check_settings(const std::map<std::string, std::string>& settings) {
  auto text = [&](std::string_view key) -> std::string_view {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? std::string_view() : std::string_view(it->second);
  };
  for (std::string_view key : {"commands", "rollback"})
    if (auto r = own_command::parse_commands(text(key)); !r)
      return std::unexpected(fmt::format("{}: {}", key, r.error()));
  if (auto r = own_command::env_names(text("env")); !r) return std::unexpected(fmt::format("env: {}", r.error()));
  const std::string_view url = text::trim_unicode(text("check_url"));
  if (!url.empty()) {
    auto parts = http::url_parts(url);
    if (!parts || (parts->scheme != "https" && parts->scheme != "http") || parts->host.empty())
      return std::unexpected(std::string("check_url: use an address that starts with https:// (or http://)."));
  }
  return {};
}

// ---- Rollback ----

const release::rollback::Recipe* OwnCommand::rollback_recipe() const {
  static const release::rollback::Recipe recipe{
      .own_commands = true};
  return &recipe;
}

}  // namespace pl::publish::command
