// The YAML line editor: agents' YAML files are changed line by line, since no
// YAML writer keeps a person's layout and comments.
#include <fmt/format.h>

#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

namespace {

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

std::string_view trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e + 1 - b);
}

bool is_content(std::string_view line) {
  auto t = trimmed(line);
  return !t.empty() && t.front() != '#';
}

std::string field_line(size_t indent, std::string_view name, const pl::json::Value& value) {
  return std::string(indent, ' ') + std::string(name) + ": " + quoted(value);
}

}  // namespace

bool starts_key(std::string_view line, std::string_view key) {
  auto b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return false;
  auto rest = line.substr(b);
  const std::string k(key);
  for (const auto& form : {k + ":", "\"" + k + "\":", "'" + k + "':"})
    if (rest.starts_with(form)) return true;
  return false;
}

std::vector<std::string> yaml_block(std::string_view name, const Fields& fields, size_t indent, size_t step) {
  std::vector<std::string> out{std::string(indent, ' ') + std::string(name) + ":"};
  for (const auto& [field, value] : fields) out.push_back(field_line(indent + step, field, value));
  return out;
}

std::string yaml_header(std::string_view line, std::string_view key, std::string_view value) {
  auto hash = line.find('#');
  std::string_view comment = hash == std::string_view::npos ? std::string_view() : line.substr(hash);
  std::string out = std::string(key) + ":" + std::string(value) + " " + std::string(comment);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r' || out.back() == '\n'))
    out.pop_back();
  return out;
}

size_t yaml_end(const std::vector<std::string>& lines, size_t start, size_t indent, size_t limit) {
  size_t end = limit;
  for (size_t i = start + 1; i < limit; ++i) {
    const auto& line = lines[i];
    if (!is_content(line)) continue;
    size_t n = indent_of(line);
    if (n < indent || (n == indent && line[n] != '-')) {
      end = i;
      break;
    }
  }
  while (end > start + 1) {
    const auto& last = lines[end - 1];
    auto t = trimmed(last);
    if (t.empty() || (t.front() == '#' && indent_of(last) <= indent)) --end;
    else break;
  }
  return end;
}

std::string yaml_by_hand(std::string_view key, const std::vector<std::pair<std::string, Fields>>& servers) {
  std::string out = fmt::format("Add these yourself under `{0}:` (only one `{0}:` in the file):", key);
  for (const auto& [name, fields] : servers)
    for (const auto& line : yaml_block(name, fields, 2, 2)) out += "\n" + line;
  return out;
}

pl::Result<std::string> edit_yaml(std::string_view text, std::string_view key, std::string_view name,
                                  const Wanted& fields) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(at));
      break;
    }
    lines.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  const std::string cr = text.find("\r\n") != std::string_view::npos ? "\r" : "";
  const bool no_final = !text.empty() && text.back() != '\n';
  if (no_final) lines.back() += cr;

  auto join = [&]() {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (no_final) {
      if (!cr.empty() && out.ends_with(cr)) out.pop_back();
    } else {
      out += '\n';
    }
    return out;
  };
  auto with_cr = [&](std::vector<std::string> block) {
    for (auto& l : block) l += cr;
    return block;
  };

  const std::string head = std::string(key) + ":";
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(head)) {
      header = i;
      break;
    }
  if (header == lines.size()) {
    if (!fields) return std::string(text);
    lines.push_back(head + cr);
    for (auto& l : with_cr(yaml_block(name, *fields, 2, 2))) lines.push_back(std::move(l));
    return join();
  }

  std::string_view after = std::string_view(lines[header]).substr(head.size());
  if (auto hash = after.find('#'); hash != std::string_view::npos) after = after.substr(0, hash);
  const auto inline_value = trimmed(after);
  if (inline_value == "{}") {
    if (!fields) return std::string(text);
    lines[header] = yaml_header(lines[header], key, "") + cr;
  } else if (!inline_value.empty()) {
    return std::unexpected(pl::msg(fmt::format("has a {} written inline; edit it by hand", key)));
  }

  size_t section_end = lines.size();
  for (size_t i = header + 1; i < lines.size(); ++i)
    if (is_content(lines[i]) && indent_of(lines[i]) == 0) {
      section_end = i;
      break;
    }
  size_t c = 2;
  for (size_t i = header + 1; i < section_end; ++i)
    if (is_content(lines[i])) {
      c = std::max<size_t>(1, indent_of(lines[i]));
      break;
    }
  size_t entry = section_end;
  for (size_t i = header + 1; i < section_end; ++i)
    if (indent_of(lines[i]) == c && starts_key(lines[i], name)) {
      entry = i;
      break;
    }
  const auto pos = [](size_t i) { return static_cast<std::ptrdiff_t>(i); };

  if (entry == section_end) {
    if (!fields) return std::string(text);
    auto block = with_cr(yaml_block(name, *fields, c, c));
    lines.insert(lines.begin() + pos(header + 1), block.begin(), block.end());
    return join();
  }

  size_t block_end = yaml_end(lines, entry, c, section_end);
  if (!fields) {
    lines.erase(lines.begin() + pos(entry), lines.begin() + pos(block_end));
    bool any = false;
    for (size_t i = header + 1; i < section_end - (block_end - entry); ++i) any = any || is_content(lines[i]);
    if (!any) lines[header] = yaml_header(lines[header], key, " {}") + cr;
    return join();
  }

  std::optional<pl::json::Value> current;
  if (auto doc = parse(table::Format::yaml, text))
    if (const auto* section = doc->find(key))
      if (const auto* e = section->find(name)) current = *e;

  std::string_view entry_rest = lines[entry];
  entry_rest = trimmed(entry_rest.substr(entry_rest.find(':') + 1));
  if (!entry_rest.empty() && entry_rest.front() != '#')
    return std::unexpected(pl::msg("has our entry written inline; edit it by hand"));

  size_t f = 2 * c;
  for (size_t i = entry + 1; i < block_end; ++i)
    if (is_content(lines[i])) {
      f = indent_of(lines[i]);
      break;
    }
  for (const auto& [field, value] : *fields) {
    if (current && current->as_object())
      if (const auto* old = current->find(field); old && *old == value) continue;
    std::string line = field_line(f, field, value);
    size_t found = block_end;
    for (size_t i = entry + 1; i < block_end; ++i)
      if (indent_of(lines[i]) == f && starts_key(lines[i], field)) {
        found = i;
        break;
      }
    if (found == block_end) {
      lines.insert(lines.begin() + pos(block_end), line + cr);
      ++block_end;
      continue;
    }
    size_t extent = yaml_end(lines, found, f, block_end);
    auto comment = lines[found].find(" #");
    if (extent == found + 1 && comment != std::string::npos) line += lines[found].substr(comment);
    else line += cr;
    lines.erase(lines.begin() + pos(found), lines.begin() + pos(extent));
    lines.insert(lines.begin() + pos(found), line);
    block_end = block_end - (extent - found) + 1;
  }
  bool names_enabled = false;
  for (const auto& [field, value] : *fields) names_enabled = names_enabled || field == "enabled";
  if (!names_enabled && current && current->as_object())
    if (const auto* en = current->find("enabled"); en && en->as_bool() == false)
      for (size_t i = entry + 1; i < block_end; ++i)
        if (indent_of(lines[i]) == f && starts_key(lines[i], "enabled")) {
          lines.erase(lines.begin() + pos(i));
          break;
        }
  return join();
}

}  // namespace tovik::config
