#pragma once
// How an agent opens on a product: a command-line agent in a new terminal
// window through a small script that deletes itself as it runs, an editor app
// on the folder through an opener program. Also the option words for a chosen
// model, effort and mode, the preview of the command line, what the interface
// may offer, and the model names an agent can list.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/eco/agents/clients.hpp"
#include "pl/eco/agents/env.hpp"
#include "pl/json/record.hpp"

namespace pl::agents::launch {

namespace fs = std::filesystem;

enum class LaunchKind { terminal, app };

// The person's choices for one opening; absent or blank means no choice.
struct LaunchOptions {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> mode;  // "ask", "plan" or "edit"
};

// How one choice is passed on the command line.
struct LaunchFlag {
  enum class Style {
    separate,  // the word, then the value
    joined,    // "{word}={value}"
    config,    // "-c", then "{word}=\"{value}\""
  };
  Style style;
  std::string_view word;
};

using Words = std::span<const std::string_view>;

// Where the prompt goes on a terminal agent's command line.
struct PromptWords {
  Words before{};  // right after the program
  Words flag{};    // right before the prompt
  Words after{};   // after the prompt
};

// Where the full list of an agent's models comes from.
enum class ModelSource { fixed, codex_cache, opencode_list };

struct AppWay {
  std::string_view app;  // the application's name for the opener's "-a"
};

struct TerminalWay {
  std::string_view program{};  // looked up with AgentEnv::find
  std::optional<LaunchFlag> model_flag{};
  std::optional<LaunchFlag> effort_flag{};
  Words efforts{};
  Words models{};  // offered; any other valid name may still be typed
  ModelSource model_source = ModelSource::fixed;
  Words plan_words{};  // empty: no plan-first mode
  Words edit_words{};  // empty: no edit-without-asking mode
  std::optional<PromptWords> prompt_words{};  // absent: the prompt goes to standard input
};

// The launch recipe of one agent.
struct LaunchWay {
  std::variant<AppWay, TerminalWay> how;
  LaunchKind kind() const { return std::holds_alternative<AppWay>(how) ? LaunchKind::app : LaunchKind::terminal; }
};

struct ModelInfo {
  std::vector<std::string> names;  // the recipe's offered models
  bool listed = false;             // the agent can list more (models_within)
};

// What the interface may offer for one agent.
struct LaunchInfo {
  LaunchKind kind = LaunchKind::terminal;
  std::string default_prompt;
  std::optional<ModelInfo> model;  // none: no model choice
  std::vector<std::string> efforts;
  std::vector<std::string> modes;
};

// The answer of a successful opening.
struct Opened {
  LaunchKind kind = LaunchKind::terminal;
  std::string message;
};

// The first prompt when the person gives none.
inline constexpr std::string_view kDefaultPrompt =
    "You can use Portlark (MCP server portlark) to build, package and prepare releases of this project. Start "
    "by asking Portlark for its readiness.";
// The longest prompt passed on, in characters.
inline constexpr size_t kPromptMax = 20'000;
// How long the opener may take.
inline constexpr std::chrono::milliseconds kOpenLimit{45'000};
// Launch scripts older than this are removed by the next opening.
inline constexpr std::chrono::seconds kStaleScript{86'400};

// The recipe of the agent with exactly this id ("devin" and "windsurf" both
// open Windsurf); none for every other text.
std::optional<LaunchWay> way(std::string_view agent);

// The client row of an agent text (ids, names and aliases), else "Portlark
// does not know the agent {}." with the text as given.
Checked<ClientRow> known(std::string_view agent);

// An agent with a terminal recipe: its row and recipe, else the preview's
// sentences ("Portlark cannot start {} for you.", "{} opens as an app: there
// is no command line.").
struct Terminal {
  ClientRow row;
  TerminalWay way;
};
Checked<Terminal> terminal_recipe(std::string_view agent);

std::vector<std::string> flag_words(const LaunchFlag& flag, std::string_view value);

// 1 to 100 bytes: an ASCII letter or digit, then ASCII letters, digits and
// . _ : / @ # + - only.
bool model_ok(std::string_view name);

// The words for the model, effort and mode chosen, in that order, or the
// sentence naming the agent by `name`.
Checked<std::vector<std::string>> option_words(std::string_view name, const TerminalWay& way,
                                               const LaunchOptions& options);

// Trimmed; the default prompt when blank; at most 20,000 characters, with a
// line feed and "(The rest was cut.)" when cut; "Task: " in front of a prompt
// that begins with "-".
std::string clean_prompt(std::string_view prompt);

struct CommandParts {
  std::string prefix;   // "printf '%s\n' '{prompt}' | " for standard input, else empty
  std::string command;  // every word quoted for the shell
};
CommandParts command_parts(std::string_view program, const std::optional<PromptWords>& prompt_words,
                           std::span<const std::string> option_words, std::string_view prompt);

// The six-line launch script, or "A value has a null character." or "The
// folder is not an absolute path.".
Checked<std::string> script(std::span<const fs::path> search, const fs::path& program,
                            const std::optional<PromptWords>& prompt_words, std::span<const std::string> option_words,
                            const fs::path& folder, std::string_view prompt);

// "tmp/open-in-agent" under the store root; without one, under
// $XDG_RUNTIME_DIR/portlark when that is an absolute path, else under
// "portlark-{uid}" in the temporary folder (never a folder shared by users).
// The script that opening the agent on the (absolute) folder writes: the
// option words, the program found along env.path ("{} is not installed on
// this Mac." otherwise) and `script`.
Checked<std::string> script_for(const AgentEnv& env, const Terminal& agent, const fs::path& folder,
                                std::string_view prompt, const LaunchOptions& options);

fs::path scripts_dir(const AgentEnv& env);

// Makes the folder (0700, refused when it or a parent below the first
// administrator-owned one is a link or belongs to another user), removes
// ".command" files older than a day and writes the text to a new
// "open-{32 hex}.command" (0700). Answers its path.
Checked<fs::path> write_script(const fs::path& folder, std::string_view text);

// Runs the opener for at most 45 seconds; a failed exit gives "open failed:
// {last line of standard error}" or "open failed.".
Checked<void> run_open(const std::string& opener, const std::vector<std::string>& args, const fs::path& folder);

// Opens the agent on the folder with the opener program: an app through "-a",
// a terminal agent through a launch script the opener shows in a terminal.
Checked<Opened> agent_open_with(const AgentEnv& env, const std::string& opener, std::string_view agent,
                                const fs::path& folder, std::string_view prompt, const LaunchOptions& options);

// The command line the opening would run, with the bare program name when it
// is not found; no PATH line, no "cd", no "exec".
Checked<std::string> preview(const AgentEnv& env, std::string_view agent, std::string_view prompt,
                             const LaunchOptions& options);

Checked<LaunchInfo> launch_info(std::string_view agent);

// The model names to offer for an agent: its own list (Codex's cache file,
// `opencode models`) kept for the process once read, else the recipe's.
// Never fails; app agents and unknown texts give the empty list.
std::vector<std::string> models_within(const AgentEnv& env, std::string_view agent,
                                       std::chrono::milliseconds limit);

// The listed names of ".codex/models_cache.json" under home; none when the
// file is missing, not a plain file of at most 16 MiB, or does not read.
std::optional<std::vector<std::string>> codex_models(const fs::path& home);

// The names `opencode models` prints in the agent home; none when it is not
// found, fails or runs past the limit.
std::optional<std::vector<std::string>> opencode_models(const AgentEnv& env, std::chrono::milliseconds limit);

// The usable model names among the lines: trimmed, passing model_ok, no
// repeats, at most 500.
std::vector<std::string> unique(std::string_view lines);

}  // namespace pl::agents::launch

template <>
struct pl::json::Enum<pl::agents::launch::LaunchKind> {
  static constexpr std::string_view names[] = {"terminal", "app"};
};

template <>
struct pl::json::Record<pl::agents::launch::LaunchOptions> {
  using T = pl::agents::launch::LaunchOptions;
  static constexpr std::string_view name = "LaunchOptions";
  static constexpr auto fields = std::make_tuple(Field<&T::model>{"model", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::effort>{"effort", Need::Optional, Emit::NullIfAbsent},
                                                 Field<&T::mode>{"mode", Need::Optional, Emit::NullIfAbsent});
};

template <>
struct pl::json::Record<pl::agents::launch::ModelInfo> {
  using T = pl::agents::launch::ModelInfo;
  static constexpr std::string_view name = "ModelInfo";
  static constexpr auto fields =
      std::make_tuple(Field<&T::names>{"names", Need::Default}, Field<&T::listed>{"listed", Need::Default});
};

template <>
struct pl::json::Record<pl::agents::launch::LaunchInfo> {
  using T = pl::agents::launch::LaunchInfo;
  static constexpr std::string_view name = "LaunchInfo";
  static constexpr auto fields = std::make_tuple(
      Field<&T::kind>{"kind", Need::Required}, Field<&T::default_prompt>{"default_prompt", Need::Required},
      Field<&T::model>{"model", Need::Optional, Emit::NullIfAbsent}, Field<&T::efforts>{"efforts", Need::Default},
      Field<&T::modes>{"modes", Need::Default});
};

template <>
struct pl::json::Record<pl::agents::launch::Opened> {
  using T = pl::agents::launch::Opened;
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields =
      std::make_tuple(Field<&T::kind>{"kind", Need::Required}, Field<&T::message>{"message", Need::Required});
};
