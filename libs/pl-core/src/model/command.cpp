// Commands: the git builder, the display form and word quoting.
#include "pl/model/command.hpp"

#include "pl/base/text.hpp"
#include "pl/model/program_name.hpp"

namespace pl::model {

namespace {
bool plain(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '/': case ':': case '=': case '@': case '+': case ',': case '%':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string quote(std::string_view word) {
  bool safe = !word.empty();
  for (char c : word)
    if (!plain(static_cast<unsigned char>(c))) {
      safe = false;
      break;
    }
  return safe ? std::string(word) : text::sh_quote(word);
}

std::filesystem::path CommandSpec::workdir(const std::filesystem::path& base) const {
  if (cwd.empty()) return base;
  return base / std::filesystem::path(cwd);
}

CommandSpec CommandSpec::git(std::vector<std::string> args) {
  std::vector<std::string> all = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return CommandSpec("git", std::move(all));
}

std::string display_all(const std::vector<CommandSpec>& commands) {
  std::string out;
  for (const auto& c : commands) out += (out.empty() ? "" : " && ") + c.display();
  return out;
}

std::string CommandSpec::display() const {
  std::string out;
  for (const auto& [name, value] : env) {
    out += name;
    out += '=';
    out += quote(value);
    out += ' ';
  }
  out += quote(program);
  for (const auto& a : args) {
    out += ' ';
    out += quote(a);
  }
  return out;
}

std::string_view program_name(std::string_view program) {
  auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

}  // namespace pl::model
