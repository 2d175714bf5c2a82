// Launch recipes, option words, launch scripts, the opener and model lists.
#include "pl/eco/agents/launch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "pl/base/clock.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/eco/agents/exec.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"

namespace pl::agents::launch {

namespace {

using namespace std::string_view_literals;
using Style = LaunchFlag::Style;

constexpr std::array kEfforts{"low"sv, "medium"sv, "high"sv, "xhigh"sv, "max"sv};
constexpr std::array kClaudeModels{"opus"sv, "sonnet"sv, "haiku"sv};
constexpr std::array kCodexModels{"gpt-6.2-sol"sv, "gpt-6.1-sol"sv};
constexpr std::array kCopilotModels{"auto"sv};
constexpr std::array kGeminiModels{"auto"sv, "pro"sv, "flash"sv, "flash-lite"sv};
constexpr std::array kClaudePlan{"--permission-mode"sv, "plan"sv};
constexpr std::array kClaudeEdit{"--permission-mode"sv, "acceptEdits"sv};
constexpr std::array kCodexEdit{"-s"sv, "workspace-write"sv};
constexpr std::array kCopilotPlan{"--mode=plan"sv};
constexpr std::array kGeminiPlan{"--approval-mode"sv, "plan"sv};
constexpr std::array kGeminiEdit{"--approval-mode"sv, "auto_edit"sv};
constexpr std::array kPromptFlag{"--prompt"sv};
constexpr std::array kInteractive{"-i"sv};
constexpr std::array kGooseBefore{"run"sv};
constexpr std::array kGooseFlag{"-t"sv};
constexpr std::array kGooseAfter{"-s"sv};

constexpr PromptWords kLastWord{};  // the prompt is the last word

struct Recipe {
  std::string_view agent;
  LaunchWay way;
};

const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> table{
      {"claude_code", {TerminalWay{.program = "claude",
                                   .model_flag = LaunchFlag{Style::separate, "--model"},
                                   .effort_flag = LaunchFlag{Style::separate, "--effort"},
                                   .efforts = kEfforts,
                                   .models = kClaudeModels,
                                   .plan_words = kClaudePlan,
                                   .edit_words = kClaudeEdit,
                                   .prompt_words = kLastWord}}},
      {"codex", {TerminalWay{.program = "codex",
                             .model_flag = LaunchFlag{Style::separate, "-m"},
                             .effort_flag = LaunchFlag{Style::config, "model_reasoning_effort"},
                             .efforts = kEfforts,
                             .models = kCodexModels,
                             .model_source = ModelSource::codex_cache,
                             .edit_words = kCodexEdit,
                             .prompt_words = kLastWord}}},
      {"opencode", {TerminalWay{.program = "opencode",
                                .model_flag = LaunchFlag{Style::separate, "-m"},
                                .model_source = ModelSource::opencode_list,
                                .prompt_words = PromptWords{.flag = kPromptFlag}}}},
      {"copilot", {TerminalWay{.program = "copilot",
                               .model_flag = LaunchFlag{Style::joined, "--model"},
                               .effort_flag = LaunchFlag{Style::joined, "--effort"},
                               .efforts = kEfforts,
                               .models = kCopilotModels,
                               .plan_words = kCopilotPlan,
                               .prompt_words = PromptWords{.flag = kInteractive}}}},
      {"gemini", {TerminalWay{.program = "gemini",
                              .model_flag = LaunchFlag{Style::separate, "-m"},
                              .models = kGeminiModels,
                              .plan_words = kGeminiPlan,
                              .edit_words = kGeminiEdit,
                              .prompt_words = PromptWords{.flag = kInteractive}}}},
      {"auggie", {TerminalWay{.program = "auggie",
                              .model_flag = LaunchFlag{Style::separate, "--model"},
                              .prompt_words = kLastWord}}},
      {"amp", {TerminalWay{.program = "amp"}}},
      {"qwen", {TerminalWay{.program = "qwen",
                            .model_flag = LaunchFlag{Style::separate, "-m"},
                            .prompt_words = PromptWords{.flag = kInteractive}}}},
      {"goose", {TerminalWay{.program = "goose",
                             .model_flag = LaunchFlag{Style::separate, "--model"},
                             .prompt_words = PromptWords{kGooseBefore, kGooseFlag, kGooseAfter}}}},
      {"cursor", {AppWay{"Cursor"}}},
      {"vscode", {AppWay{"Visual Studio Code"}}},
      {"zed", {AppWay{"Zed"}}},
      {"kiro", {AppWay{"Kiro"}}},
      {"devin", {AppWay{"Windsurf"}}},
      {"windsurf", {AppWay{"Windsurf"}}},
  };
  return table;
}

constexpr std::string_view kNul = "A value has a null character.";
constexpr size_t kModelMax = 100;
constexpr size_t kListMax = 500;
constexpr uint64_t kCodexCacheMax = 16 * 1024 * 1024;

bool blank(const std::optional<std::string>& choice) {
  return !choice || text::trim_unicode(*choice).empty();
}

void add_quoted(std::string& out, std::string_view word) {
  if (!out.empty()) out += ' ';
  out += text::sh_quote(word);
}

void add_quoted(std::string& out, Words words) {
  for (auto w : words) add_quoted(out, w);
}

void add_quoted(std::string& out, std::span<const std::string> words) {
  for (const auto& w : words) add_quoted(out, w);
}

std::vector<std::string> strings(Words words) { return {words.begin(), words.end()}; }

// The path's owner is this user or the administrator.
bool trusted_owner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// The first existing component of the path that another user than this one
// or the administrator owns: that one could rename or replace what is below.
std::optional<fs::path> first_untrusted(const fs::path& path) {
  fs::path at;
  for (const auto& part : path) {
    at /= part;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) continue;
    if (!trusted_owner(st.st_uid)) return at;
  }
  return std::nullopt;
}

// Every existing component of the path is owned by this user or the
// administrator, so nobody else can rename or replace any part of it.
bool trusted_chain(const fs::path& path) { return !first_untrusted(path); }

// A scripts folder nobody else controls: a real folder of this user, reached
// through components no other user owns, also once its links are resolved.
bool own_folder(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  return !ec && trusted_chain(fs::absolute(folder, ec)) && trusted_chain(real);
}

// The first existing folder on the way to `folder` that another user owns,
// also once links are resolved; nothing when there is none.
std::optional<fs::path> others_folder(const fs::path& folder) {
  std::error_code ec;
  if (auto found = first_untrusted(fs::absolute(folder, ec))) return found;
  fs::path existing = fs::absolute(folder, ec);
  while (!existing.empty() && existing != existing.root_path() && !fs::exists(existing, ec))
    existing = existing.parent_path();
  const fs::path real = fs::weakly_canonical(existing, ec);
  return ec ? std::nullopt : first_untrusted(real);
}

void remove_stale(const fs::path& folder) {
  const auto now = clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".command") continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (changed < now && now - changed > kStaleScript) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// Codex's model cache file, only the keys read here.
struct CodexEntry {
  std::string slug;
  std::string visibility;
};
struct CodexCache {
  std::vector<CodexEntry> models;
};

// One process-wide cache of the lists an agent's own source gave.
using ModelCache = Locked<std::map<std::string, std::vector<std::string>>>;
ModelCache& model_cache() {
  static ModelCache cache;
  return cache;
}

}  // namespace

}  // namespace pl::agents::launch

template <>
struct pl::json::Record<pl::agents::launch::CodexEntry> {
  using T = pl::agents::launch::CodexEntry;
  static constexpr std::string_view name = "CodexEntry";
  static constexpr auto fields =
      std::make_tuple(Field<&T::slug>{"slug", Need::Required}, Field<&T::visibility>{"visibility", Need::Default});
};

template <>
struct pl::json::Record<pl::agents::launch::CodexCache> {
  using T = pl::agents::launch::CodexCache;
  static constexpr std::string_view name = "CodexCache";
  static constexpr auto fields = std::make_tuple(Field<&T::models>{"models", Need::Required});
};

namespace pl::agents::launch {

std::optional<LaunchWay> way(std::string_view agent) {
  for (const auto& r : recipes())
    if (r.agent == agent) return r.way;
  return std::nullopt;
}

Checked<ClientRow> known(std::string_view agent) {
  if (auto row = clients::client(agent)) return *row;
  return std::unexpected(fmt::format("Portlark does not know the agent {}.", agent));
}

namespace {

// The recipe or "Portlark cannot start {} for you.".
Checked<LaunchWay> startable(const ClientRow& row, std::string_view agent) {
  if (auto recipe = way(agent)) return *recipe;
  return std::unexpected(fmt::format("Portlark cannot start {} for you.", row.name));
}

}  // namespace

Checked<Terminal> terminal_recipe(std::string_view agent) {
  const ClientRow row = PL_TRY(known(agent));
  const LaunchWay recipe = PL_TRY(startable(row, agent));
  const auto* terminal = std::get_if<TerminalWay>(&recipe.how);
  if (terminal == nullptr)
    return std::unexpected(fmt::format("{} opens as an app: there is no command line.", row.name));
  return Terminal{row, *terminal};
}

std::vector<std::string> flag_words(const LaunchFlag& flag, std::string_view value) {
  switch (flag.style) {
    case Style::separate:
      return {std::string(flag.word), std::string(value)};
    case Style::joined:
      return {fmt::format("{}={}", flag.word, value)};
    case Style::config:
      return {"-c", fmt::format("{}=\"{}\"", flag.word, value)};
  }
  return {};
}

bool model_ok(std::string_view name) {
  if (name.empty() || name.size() > kModelMax) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  return std::ranges::all_of(name, [&](char c) { return alnum(c) || "._:/@#+-"sv.find(c) != std::string_view::npos; });
}

Checked<std::vector<std::string>> option_words(std::string_view name, const TerminalWay& way,
                                               const LaunchOptions& options) {
  std::vector<std::string> words;
  auto add = [&](std::vector<std::string> more) { words.insert(words.end(), more.begin(), more.end()); };
  if (!blank(options.model)) {
    if (!way.model_flag) return std::unexpected(fmt::format("{} has no model choice here.", name));
    if (!model_ok(*options.model))
      return std::unexpected(fmt::format(
          "That model name has characters Portlark will not pass to {}. Use letters, digits and . _ : / @ # + - "
          "only, starting with a letter or digit.",
          name));
    add(flag_words(*way.model_flag, *options.model));
  }
  if (!blank(options.effort)) {
    if (!way.effort_flag) return std::unexpected(fmt::format("{} has no effort choice here.", name));
    if (std::ranges::find(way.efforts, *options.effort) == way.efforts.end())
      return std::unexpected(fmt::format("{} has no effort level of that name.", name));
    add(flag_words(*way.effort_flag, *options.effort));
  }
  if (!blank(options.mode)) {
    const std::string& mode = *options.mode;
    if (mode == "plan") {
      if (way.plan_words.empty()) return std::unexpected(fmt::format("{} has no plan first mode here.", name));
      add(strings(way.plan_words));
    } else if (mode == "edit") {
      if (way.edit_words.empty())
        return std::unexpected(fmt::format("{} has no edit without asking mode here.", name));
      add(strings(way.edit_words));
    } else if (mode != "ask") {
      return std::unexpected(fmt::format("{} has no mode of that name.", name));
    }
  }
  return words;
}

std::string clean_prompt(std::string_view prompt) {
  std::string_view trimmed = text::trim_unicode(prompt);
  if (trimmed.empty()) trimmed = kDefaultPrompt;
  std::string out(text::first_chars(trimmed, kPromptMax));
  if (out.size() < trimmed.size()) out += "\n(The rest was cut.)";
  if (out.starts_with('-')) out.insert(0, "Task: ");
  return out;
}

CommandParts command_parts(std::string_view program, const std::optional<PromptWords>& prompt_words,
                           std::span<const std::string> option_words, std::string_view prompt) {
  CommandParts parts;
  add_quoted(parts.command, program);
  if (prompt_words) {
    add_quoted(parts.command, prompt_words->before);
    add_quoted(parts.command, option_words);
    add_quoted(parts.command, prompt_words->flag);
    add_quoted(parts.command, prompt);
    add_quoted(parts.command, prompt_words->after);
  } else {
    add_quoted(parts.command, option_words);
    parts.prefix = fmt::format("printf '%s\\n' {} | ", text::sh_quote(prompt));
  }
  return parts;
}

Checked<std::string> script(std::span<const fs::path> search, const fs::path& program,
                            const std::optional<PromptWords>& prompt_words, std::span<const std::string> option_words,
                            const fs::path& folder, std::string_view prompt) {
  const std::string folder_text = text::from_utf8_lossy(folder.native());
  const std::string program_text = text::from_utf8_lossy(program.native());
  std::string path_text;
  for (size_t i = 0; i < search.size(); ++i) {
    if (i > 0) path_text += ':';
    path_text += text::from_utf8_lossy(search[i].native());
  }
  const std::string cleaned = clean_prompt(prompt);
  auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (has_nul(folder_text) || has_nul(program_text) || has_nul(path_text) || has_nul(cleaned) ||
      std::ranges::any_of(option_words, has_nul))
    return std::unexpected(std::string(kNul));
  if (!folder_text.starts_with('/')) return std::unexpected("The folder is not an absolute path.");
  const CommandParts parts = command_parts(program_text, prompt_words, option_words, cleaned);
  return fmt::format("#!/bin/sh\nrm -f -- \"$0\"\nPATH={}:\"$PATH\"\nexport PATH\ncd {} || exit 1\n{}exec {}\n",
                     text::sh_quote(path_text), text::sh_quote(folder_text), parts.prefix, parts.command);
}

Checked<std::string> script_for(const AgentEnv& env, const Terminal& agent, const fs::path& folder,
                                std::string_view prompt, const LaunchOptions& options) {
  const std::vector<std::string> words = PL_TRY(option_words(agent.row.name, agent.way, options));
  const auto program = env.find(agent.way.program);
  if (!program)
    return std::unexpected(fmt::format("{} is not installed on {}.", agent.row.name, model::this_computer()));
  return script(env.path, *program, agent.way.prompt_words, words, folder, prompt);
}

fs::path scripts_dir(const AgentEnv& env) {
  fs::path base;
  if (env.root) {
    base = *env.root;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    base = fs::path(run) / "portlark";
  } else {
    // A folder of this user's own: the temporary folder is shared by every user.
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    base = temp / fmt::format("portlark-{}", ::geteuid());
  }
  return base / "tmp" / "open-in-agent";
}

Checked<fs::path> write_script(const fs::path& folder, std::string_view text) {
  // Someone else's folder could have its script swapped before it runs; the
  // refusal names the folder that is theirs, and nothing is made inside it.
  auto refused = [&](const fs::path& theirs) {
    return std::unexpected(theirs == folder ? fmt::format("Cannot make {}: it belongs to another user.", folder.string())
                                            : fmt::format("Cannot make {}: {} belongs to another user.",
                                                          folder.string(), theirs.string()));
  };
  if (auto theirs = others_folder(folder)) return refused(*theirs);
  // The folders made here, deepest last, so a refusal takes them away again.
  std::vector<fs::path> made;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
    made.insert(made.begin(), at);
    if (at == at.parent_path()) break;
  }
  auto take_back = [&] {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
  };
  fs::create_directories(folder, ec);
  if (ec) {
    take_back();
    return std::unexpected(fmt::format("Cannot make {}: {}", folder.string(), io_error(ec.value()).display()));
  }
  if (!own_folder(folder)) {
    take_back();
    return refused(others_folder(folder).value_or(folder));
  }
  ::chmod(folder.c_str(), 0700);
  remove_stale(folder);

  const fs::path file = folder / fmt::format("open-{}.command", ids::uuid_v4_hex32());
  auto cannot_write = [&](const Error& e) {
    return std::unexpected(fmt::format("Cannot write {}: {}", file.string(), e.display()));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return cannot_write(last_os_error());
  Status st = ::fchmod(fd, 0700) == 0 ? ok() : Status(std::unexpected(last_os_error()));
  if (st) st = fsx::write_all(fd, text);
  if (::close(fd) != 0 && st) st = std::unexpected(last_os_error());
  if (!st) {
    // Half a script must never run.
    ::unlink(file.c_str());
    return cannot_write(st.error());
  }
  return file;
}

Checked<void> run_open(const std::string& opener, const std::vector<std::string>& args, const fs::path& folder) {
  const ProgramOutput out = PL_TRY(exec_within(kOpenLimit, opener, args, folder));
  if (out.code == 0) return {};
  std::string_view err = text::trim_unicode(out.stderr);
  if (size_t nl = err.rfind('\n'); nl != std::string_view::npos) err.remove_prefix(nl + 1);
  err = text::trim_unicode(err);
  if (err.empty()) return std::unexpected("open failed.");
  return std::unexpected(fmt::format("open failed: {}", err));
}

Checked<Opened> agent_open_with(const AgentEnv& env, const std::string& opener, std::string_view agent,
                                const fs::path& folder, std::string_view prompt, const LaunchOptions& options) {
  const ClientRow row = PL_TRY(known(agent));
  const LaunchWay recipe = PL_TRY(startable(row, agent));
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(real, ec))
    return std::unexpected(fmt::format("The folder {} is not there.", folder.string()));

  if (const auto* app = std::get_if<AppWay>(&recipe.how)) {
    auto opened = run_open(opener, {"-a", std::string(app->app), text::from_utf8_lossy(real.native())}, real);
    if (!opened) return std::unexpected(fmt::format("{} did not open: {}", row.name, opened.error()));
    return Opened{LaunchKind::app, fmt::format("Opened the folder in {}.", row.name)};
  }
  const Terminal terminal{row, std::get<TerminalWay>(recipe.how)};
  const std::string text = PL_TRY(script_for(env, terminal, real, prompt, options));
  const fs::path file = PL_TRY(write_script(scripts_dir(env), text));
  if (auto opened = run_open(opener, {file.string()}, real); !opened) {
    fs::remove(file, ec);
    return std::unexpected(std::move(opened).error());
  }
  return Opened{LaunchKind::terminal, fmt::format("Started {} in {}.", row.name, model::terminal_app())};
}

Checked<std::string> preview(const AgentEnv& env, std::string_view agent, std::string_view prompt,
                             const LaunchOptions& options) {
  const Terminal t = PL_TRY(terminal_recipe(agent));
  const std::vector<std::string> words = PL_TRY(option_words(t.row.name, t.way, options));
  const std::string cleaned = clean_prompt(prompt);
  if (cleaned.find('\0') != std::string::npos) return std::unexpected(std::string(kNul));
  const auto program = env.find(t.way.program);
  const std::string program_text = program ? text::from_utf8_lossy(program->native()) : std::string(t.way.program);
  const CommandParts parts = command_parts(program_text, t.way.prompt_words, words, cleaned);
  return parts.prefix + parts.command;
}

Checked<LaunchInfo> launch_info(std::string_view agent) {
  const ClientRow row = PL_TRY(known(agent));
  const LaunchWay recipe = PL_TRY(startable(row, agent));
  LaunchInfo info;
  info.kind = recipe.kind();
  info.default_prompt = kDefaultPrompt;
  const auto* terminal = std::get_if<TerminalWay>(&recipe.how);
  if (terminal == nullptr) return info;
  if (terminal->model_flag)
    info.model = ModelInfo{strings(terminal->models), terminal->model_source != ModelSource::fixed};
  if (terminal->effort_flag) info.efforts = strings(terminal->efforts);
  if (!terminal->plan_words.empty() || !terminal->edit_words.empty()) {
    info.modes.emplace_back("ask");
    if (!terminal->plan_words.empty()) info.modes.emplace_back("plan");
    if (!terminal->edit_words.empty()) info.modes.emplace_back("edit");
  }
  return info;
}

std::vector<std::string> unique(std::string_view lines) {
  std::vector<std::string> names;
  while (!lines.empty() && names.size() < kListMax) {
    const size_t nl = lines.find('\n');
    std::string_view line = lines.substr(0, nl);
    lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    line = text::trim_unicode(line);
    if (model_ok(line) && std::ranges::find(names, line) == names.end()) names.emplace_back(line);
  }
  return names;
}

std::optional<std::vector<std::string>> codex_models(const fs::path& home) {
  std::error_code ec;
  // The file may be a link; its target must still be a plain file.
  const fs::path file = fs::canonical(home / ".codex/models_cache.json", ec);
  if (ec) return std::nullopt;
  auto bytes = fsx::read_project_file(file, kCodexCacheMax);
  if (!bytes) return std::nullopt;
  auto cache = json::from_text<CodexCache>(*bytes);
  if (!cache) return std::nullopt;
  std::vector<std::string> names;
  for (auto& entry : cache->models) {
    if (names.size() >= kListMax) break;
    if (entry.visibility == "list" && model_ok(entry.slug) && std::ranges::find(names, entry.slug) == names.end())
      names.push_back(std::move(entry.slug));
  }
  return names;
}

std::optional<std::vector<std::string>> opencode_models(const AgentEnv& env, std::chrono::milliseconds limit) {
  const auto program = env.find("opencode");
  if (!program) return std::nullopt;
  auto out = exec_within(limit, program->string(), {"models"}, env.home);
  if (!out || out->code != 0) return std::nullopt;
  return unique(out->stdout);
}

std::vector<std::string> models_within(const AgentEnv& env, std::string_view agent,
                                       std::chrono::milliseconds limit) {
  const auto recipe = way(agent);
  const auto* terminal = recipe ? std::get_if<TerminalWay>(&recipe->how) : nullptr;
  if (terminal == nullptr) return {};
  const std::string key = fmt::format("{}|{}", agent, env.home.string());
  // The lock is held for the look-up and the store only, never while reading.
  auto hit = model_cache().with([&](auto& map) -> std::optional<std::vector<std::string>> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
  if (hit && *hit) return std::move(**hit);

  std::optional<std::vector<std::string>> own;
  switch (terminal->model_source) {
    case ModelSource::fixed:
      break;
    case ModelSource::codex_cache:
      own = codex_models(env.home);
      break;
    case ModelSource::opencode_list:
      own = opencode_models(env, limit);
      break;
  }
  if (!own || own->empty()) return strings(terminal->models);
  (void)model_cache().with([&](auto& map) { map[key] = *own; });
  return std::move(*own);
}

}  // namespace pl::agents::launch
