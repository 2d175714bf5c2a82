#include "pl/runner/own_command.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "pl/base/ids.hpp"
#include "pl/store/store.hpp"
#include "pl/base/text.hpp"

namespace pl::own_command {

namespace {

constexpr std::array<std::string_view, 5> kPlaceholders = {"version", "tag", "product", "files", "notes"};

bool is_hidden(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
      {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [&](const auto& r) { return c >= r.first && c <= r.second; });
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The line with its quoted sections taken out, for the shell-syntax check.
std::string outside_quotes(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      bool closed = false;
      while (j < line.size()) {
        if (c == '"' && line[j] == '\\') {
          j += 2;
          continue;
        }
        if (line[j] == c) {
          closed = true;
          break;
        }
        ++j;
      }
      // A quote without a partner is dropped; the rest is read as outside.
      i = closed ? j + 1 : i + 1;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string with_line(size_t line, std::string_view message) { return fmt::format("Line {}: {}", line, message); }

}  // namespace

bool is_name(std::string_view text) {
  if (text.empty() || !(is_ascii_alpha(text[0]) || text[0] == '_')) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '_'; });
}

Checked<std::vector<std::string>> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool begun = false;
  char quote = 0;
  for (size_t i = 0; i < line.size();) {
    size_t at = i;
    char32_t c = text::decode_at(line, i);
    std::string_view bytes = line.substr(at, i - at);
    // Adds the character after a backslash unchanged, whatever it is.
    auto take_next = [&] {
      size_t from = i;
      text::decode_at(line, i);
      word.append(line.substr(from, i - from));
    };
    if (quote) {
      if (c == static_cast<char32_t>(quote)) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i < line.size()) {
        take_next();
      } else {
        word.append(bytes);
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
      begun = true;
    } else if (c == '\\') {
      begun = true;
      if (i < line.size())
        take_next();
      else
        word.push_back('\\');
    } else if (text::is_unicode_space(c)) {
      if (begun) words.push_back(std::exchange(word, {}));
      begun = false;
    } else {
      word.append(bytes);
      begun = true;
    }
  }
  if (quote) return std::unexpected("A quote is not closed.");
  if (begun) words.push_back(std::move(word));
  return words;
}

std::vector<Piece> pieces(std::string_view arg) {
  std::vector<Piece> out;
  std::string literal;
  size_t i = 0;
  while (i < arg.size()) {
    size_t brace = arg.find('{', i);
    if (brace == std::string_view::npos) {
      literal.append(arg.substr(i));
      break;
    }
    literal.append(arg.substr(i, brace - i));
    if (brace + 1 < arg.size() && arg[brace + 1] == '{') {
      size_t close = arg.find("}}", brace + 2);
      if (close != std::string_view::npos && is_name(arg.substr(brace + 2, close - brace - 2))) {
        literal += '{';
        literal.append(arg.substr(brace + 2, close - brace - 2));
        literal += '}';
        i = close + 2;
        continue;
      }
    }
    size_t close = arg.find('}', brace + 1);
    if (close != std::string_view::npos && is_name(arg.substr(brace + 1, close - brace - 1))) {
      if (!literal.empty()) out.push_back({false, std::exchange(literal, {})});
      out.push_back({true, std::string(arg.substr(brace + 1, close - brace - 1))});
      i = close + 1;
      continue;
    }
    literal += '{';
    i = brace + 1;
  }
  if (!literal.empty()) out.push_back({false, std::move(literal)});
  return out;
}

std::string unknown(std::string_view name) {
  std::string list;
  for (auto p : kPlaceholders) list += fmt::format("{}{{{}}}", list.empty() ? "" : ", ", p);
  return fmt::format("{{{}}} is not a placeholder. Use {}.", name, list);
}

Checked<void> check_placeholders(const model::CommandSpec& command) {
  auto program = pieces(command.program);
  if (std::any_of(program.begin(), program.end(), [](const Piece& p) { return p.placeholder; }))
    return std::unexpected(fmt::format("placeholders go in the arguments, not in the program ({}).", command.program));
  for (const auto& arg : command.args)
    for (const auto& p : pieces(arg))
      if (p.placeholder && std::find(kPlaceholders.begin(), kPlaceholders.end(), p.text) == kPlaceholders.end())
        return std::unexpected(unknown(p.text));
  return {};
}

Checked<void> check_value(std::string_view name, std::string_view value) {
  if (value.starts_with('-'))
    return std::unexpected(fmt::format(
        "{{{}}} is \"{}\", which starts with a dash, so a command could read it as an option.", name, value));
  // Bytes that are not UTF-8 cannot be shown either.
  bool hidden = !text::is_utf8(value);
  for (size_t i = 0; i < value.size() && !hidden;) hidden = is_hidden(text::decode_at(value, i));
  if (hidden)
    return std::unexpected(fmt::format("{{{}}} holds a control or hidden character, so it is not passed to a command.", name));
  return {};
}

Checked<std::vector<model::CommandSpec>> parse_commands(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::unexpected(fmt::format("Keep the commands under {} characters.", kMaxTextBytes));
  std::vector<model::CommandSpec> commands;
  size_t number = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = text::trim_unicode(raw);
    if (line.empty() || line.starts_with('#')) continue;
    auto words = split_words(line);
    if (!words) return std::unexpected(with_line(number, words.error()));
    if (outside_quotes(line).find_first_of("|&;<>`$") != std::string::npos)
      return std::unexpected(with_line(
          number, "this is shell syntax (pipes, &&, $). Nothing runs through a shell: write one command per line."));
    model::CommandSpec command;
    command.program = std::move(words->front());
    command.args.assign(std::make_move_iterator(words->begin() + 1), std::make_move_iterator(words->end()));
    if (auto checked = check_placeholders(command); !checked) return std::unexpected(with_line(number, checked.error()));
    commands.push_back(std::move(command));
    if (commands.size() > kMaxCommands) return std::unexpected(fmt::format("Keep it to {} commands.", kMaxCommands));
  }
  return commands;
}

Checked<model::CommandSpec> fill(const model::CommandSpec& command, const Values& values, const fs::path& base) {
  if (auto checked = check_placeholders(command); !checked) return std::unexpected(checked.error());
  std::pair<std::string_view, const std::string*> given[] = {
      {"version", &values.version},
      {"tag", &values.tag},
      {"product", &values.product},
      {"files", values.files ? &*values.files : nullptr},
      {"notes", values.notes ? &*values.notes : nullptr},
  };
  for (const auto& [name, value] : given)
    if (value)
      if (auto checked = check_value(name, *value); !checked) return std::unexpected(checked.error());

  model::CommandSpec out = command;
  for (auto& arg : out.args) {
    std::string joined;
    for (const auto& p : pieces(arg)) {
      if (!p.placeholder) {
        joined += p.text;
      } else if (p.text == "files" && !values.files) {
        return std::unexpected("{files} needs packaged files here, and there are none.");
      } else if (p.text == "notes" && !values.notes) {
        return std::unexpected("{notes} has no release notes file here.");
      } else {
        for (const auto& [name, value] : given)
          if (name == p.text) joined += *value;
      }
    }
    arg = std::move(joined);
  }

  std::string_view program = command.program;
  if (program.starts_with("~/")) {
    out.program = text::from_utf8_lossy((store::home_dir() / program.substr(2)).native());
  } else if (program.find('/') != std::string_view::npos && !program.starts_with('/')) {
    while (program.starts_with("./")) program.remove_prefix(2);
    // The folder the command runs in, so the pins cover the file that starts.
    out.program = text::from_utf8_lossy((command.workdir(base) / program).native());
  }
  return out;
}

bool uses(const std::vector<model::CommandSpec>& commands, std::string_view name) {
  for (const auto& c : commands)
    for (const auto& arg : c.args)
      for (const auto& p : pieces(arg))
        if (p.placeholder && p.text == name) return true;
  return false;
}

Checked<std::vector<std::string>> env_names(std::string_view text) {
  static constexpr std::string_view set_by_us[] = {"PATH", "TERM", "CI", "NO_COLOR"};
  static constexpr std::string_view loader_prefixes[] = {"DYLD_", "LD_", "BASH_FUNC_", "GIT_CONFIG_", "NPM_CONFIG_"};
  static constexpr std::string_view loader_names[] = {
      "ENV",          "IFS",           "PS4",           "HOME",          "TMPDIR",
      "RUBYOPT",      "RUBYLIB",       "ZDOTDIR",       "GIT_SSH",       "GOFLAGS",
      "PERLLIB",      "BASH_ENV",      "PERL5OPT",      "PERL5LIB",      "SHELLOPTS",
      "NODE_PATH",    "PYTHONPATH",    "KUBECONFIG",    "PYTHONHOME",    "GIT_ASKPASS",
      "SSH_ASKPASS",  "NODE_OPTIONS",  "OPENSSL_CONF",  "PYTHONSTARTUP", "GIT_EXEC_PATH",
      "DOCKER_CONFIG", "_JAVA_OPTIONS", "RUSTC_WRAPPER", "BUNDLE_GEMFILE", "GIT_SSH_COMMAND",
      "AWS_CONFIG_FILE", "XDG_CONFIG_HOME", "JDK_JAVA_OPTIONS", "GRADLE_USER_HOME", "JAVA_TOOL_OPTIONS",
      "GIT_PROXY_COMMAND", "NODE_EXTRA_CA_CERTS", "AWS_SHARED_CREDENTIALS_FILE",
  };
  auto reason = [&](std::string_view name) -> std::string_view {
    std::string upper = text::to_ascii_upper(name);
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), upper) != std::end(list); };
    auto prefixed = [&](const auto& list) {
      return std::any_of(std::begin(list), std::end(list), [&](std::string_view p) { return upper.starts_with(p); });
    };
    if (in(set_by_us) || upper.starts_with("PORTLARK_")) return "is set by Portlark";
    if (in(loader_names) || prefixed(loader_prefixes)) return "changes how programs start or load code";
    return {};
  };

  std::vector<std::string> names;
  size_t i = 0;
  while (i < text.size()) {
    // Skip separators, then take one piece up to the next separator.
    auto separator_at = [&](size_t k, size_t& len) {
      size_t j = k;
      char32_t c = text::decode_at(text, j);
      len = j - k;
      return c == ',' || text::is_unicode_space(c);
    };
    size_t len = 0;
    if (separator_at(i, len)) {
      i += len;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !separator_at(end, len)) end += len;
    std::string_view piece = text.substr(i, end - i);
    i = end;
    if (piece.size() > kMaxVariableBytes || !is_name(piece))
      return std::unexpected(
          fmt::format("\"{}\" is not a variable name. Use letters, digits and _, not starting with a digit.", piece));
    if (auto why = reason(piece); !why.empty()) return std::unexpected(fmt::format("{} {}. Pick another name.", piece, why));
    if (std::find(names.begin(), names.end(), piece) == names.end()) names.emplace_back(piece);
  }
  if (names.size() > kMaxVariables) return std::unexpected(fmt::format("Keep it to {} variables.", kMaxVariables));
  return names;
}

std::string env_account(std::string_view scope, std::string_view name) {
  return fmt::format("command:{}.{}", scope, name);
}

std::string legacy_env_account(std::string_view name) { return fmt::format("command:{}", name); }

std::string account_for(std::optional<std::string_view> scope, std::string_view name) {
  if (scope && !scope->empty()) return env_account(*scope, name);
  return legacy_env_account(name);
}

std::string new_scope(std::string_view product_id) { return ids::own_command_scope(product_id); }

bool is_scope_of(std::string_view scope, std::string_view product_id) {
  if (scope.size() != product_id.size() + 13 || !scope.starts_with(product_id) || scope[product_id.size()] != '.')
    return false;
  auto digits = scope.substr(product_id.size() + 1);
  return std::all_of(digits.begin(), digits.end(), is_hex);
}

}  // namespace pl::own_command
