// Small texts shared by the commands' answers.
#include <array>
#include <string_view>

#include "pl/base/unicode.hpp"
#include "pl/cli/words.hpp"

namespace pl::cli {

std::string stack_name(const model::Stack& stack) {
  static constexpr std::array<std::string_view, 22> names = {
      "Xcode",      "Swift package", "Tauri",          "Electron",       "Flutter", "React Native",
      "Expo",       "Android",       "Next.js",        "Vite",           "Astro",   "SvelteKit",
      "Nuxt",       "Remix",         "Static site",    "Node package",   "Rust crate", "Go module",
      "Python package", "Docker",    "Web extension",  "Cloudflare Worker"};
  if (stack.is_other()) return stack.text();
  return std::string(names[stack.kind()]);
}

Result<detect::source::ImportInput> import_input(std::string_view text, std::optional<std::string> branch) {
  return detect::source::parse_source(text, std::move(branch));
}

std::string padded(std::string_view s, size_t width) {
  const size_t chars = text::char_count(s);
  std::string out(s);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace pl::cli
