// The client table and the agent name lookup.
#include "pl/eco/agents/clients.hpp"

#include <algorithm>
#include <array>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"

namespace pl::agents::clients {

namespace {

using namespace std::string_view_literals;

constexpr std::array kClaudeCode{"claude code"sv};
constexpr std::array kCodex{"codex"sv};
constexpr std::array kClaudeDesktop{"claude ai"sv, "claude desktop"sv};
constexpr std::array kCursor{"cursor"sv};
constexpr std::array kVscode{"visual studio code"sv, "vscode"sv};
constexpr std::array kCopilot{"copilot"sv};
constexpr std::array kDevin{"windsurf"sv, "codeium"sv};
constexpr std::array kZed{"zed"sv};
constexpr std::array kGemini{"gemini"sv};
constexpr std::array kCline{"cline"sv};
constexpr std::array kGoose{"goose"sv};
constexpr std::array kLmStudio{"lm studio"sv, "lmstudio"sv};
constexpr std::array kOpencode{"opencode"sv};
constexpr std::array kKilo{"kilo"sv};
constexpr std::array kAmp{"amp"sv};
constexpr std::array kQwen{"qwen"sv};
constexpr std::array kKiro{"kiro"sv};
constexpr std::array kDroid{"droid"sv, "factory"sv};
constexpr std::array kAuggie{"auggie"sv, "augment"sv};
constexpr std::array kJunie{"junie"sv};
constexpr std::array kAnythingLlm{"anythingllm"sv};

constexpr std::array<ClientRow, 21> kTable{{
    {"claude_code", "Claude Code", kClaudeCode},
    {"codex", "Codex", kCodex},
    {"claude_desktop", "Claude Desktop", kClaudeDesktop},
    {"cursor", "Cursor", kCursor},
    {"vscode", "VS Code", kVscode},
    {"copilot", "GitHub Copilot", kCopilot},
    {"devin", "Devin Desktop (Windsurf)", kDevin},
    {"zed", "Zed", kZed},
    {"gemini", "Gemini CLI", kGemini},
    {"cline", "Cline", kCline},
    {"goose", "Goose", kGoose},
    {"lm_studio", "LM Studio", kLmStudio},
    {"opencode", "OpenCode", kOpencode},
    {"kilo", "Kilo Code", kKilo},
    {"amp", "Amp", kAmp},
    {"qwen", "Qwen Code", kQwen},
    {"kiro", "Kiro", kKiro},
    {"droid", "Factory Droid", kDroid},
    {"auggie", "Auggie", kAuggie},
    {"junie", "Junie", kJunie},
    {"anythingllm", "AnythingLLM", kAnythingLlm},
}};

constexpr size_t kClientMax = 120;
constexpr size_t kNameMax = 40;

// A shown name: trimmed, without control characters, at most 40 characters;
// empty when nothing is left.
std::string shown_name(std::string_view text) {
  const std::string clean = text::without_controls(text::trim_unicode(text));
  return std::string(text::first_chars(text::trim_unicode(clean), kNameMax));
}

}  // namespace

std::span<const ClientRow> table() { return kTable; }

std::vector<std::string> word_list(std::string_view text) {
  std::vector<std::string> list;
  std::string piece;
  // Each piece is lowered on its own: full lower case depends on where a word
  // ends (a final capital sigma).
  auto flush = [&] {
    if (piece.empty()) return;
    list.push_back(text::unicode_lower(piece));
    piece.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(text, i);
    if (text::is_unicode_alnum(c))
      piece.append(text.substr(at, i - at));
    else
      flush();
  }
  flush();
  return list;
}

std::string words(std::string_view text) {
  std::string key;
  for (const auto& word : word_list(text)) key += word;
  return key;
}

std::optional<ClientRow> client(std::string_view text) {
  for (const auto& row : kTable)
    if (row.id == text) return row;
  std::string key = words(text);
  if (key.empty()) return std::nullopt;
  if (key == "claude") key = "claudecode";
  for (const auto& row : kTable) {
    if (words(row.id) == key || words(row.name) == key) return row;
    for (auto alias : row.aliases)
      if (words(alias) == key) return row;
  }
  return std::nullopt;
}

std::optional<ClientRow> by_client_name(std::string_view name) {
  const std::vector<std::string> have = word_list(text::from_utf8_lossy(name));
  for (const auto& row : kTable)
    for (auto alias : row.aliases) {
      const std::vector<std::string> want = word_list(alias);
      if (!want.empty() && std::ranges::search(have, want).begin() != have.end()) return row;
    }
  return std::nullopt;
}

model::AgentRef agent_ref(std::string_view client_name, std::optional<std::string_view> title) {
  const std::string name = text::from_utf8_lossy(client_name);
  model::AgentRef ref;
  ref.client = std::string(text::first_chars(text::without_controls(name), kClientMax));
  if (auto row = by_client_name(name)) {
    ref.name = std::string(row->name);
    ref.id = std::string(row->id);
    return ref;
  }
  // A title of only blanks or control characters says nothing: the client
  // name is the better name then.
  if (title) ref.name = shown_name(text::from_utf8_lossy(*title));
  if (ref.name.empty()) ref.name = shown_name(name);
  if (ref.name.empty()) ref.name = "An agent";
  return ref;
}

}  // namespace pl::agents::clients
