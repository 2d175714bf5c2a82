// The client table and the agent name lookup.
#include "pl/eco/agents/clients.hpp"

#include <unicode/uchar.h>

#include <array>

#include "pl/base/text.hpp"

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

// Unicode Alphabetic, or a number of any kind (decimal, letter or other).
bool alphanumeric(char32_t c) {
  const auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(ch);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::span<const ClientRow> table() { return kTable; }

std::string words(std::string_view text) {
  std::string key;
  std::string piece;
  // Each piece is lowered on its own: full lower case depends on where a word
  // ends (a final capital sigma).
  auto flush = [&] {
    if (piece.empty()) return;
    key += text::unicode_lower(piece);
    piece.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = text::decode_at(text, i);
    if (alphanumeric(c))
      piece.append(text.substr(at, i - at));
    else
      flush();
  }
  flush();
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

}  // namespace pl::agents::clients
