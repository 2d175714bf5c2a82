// The layout-keeping TOML document. The TOML reader checks the text first;
// this file's own scanner then only has to find where things stand.
#include "tovik/toml_doc.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/json/toml.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

namespace {

using Path = toml_doc::Path;
using Container = toml_doc::Container;
using Member = toml_doc::Member;
constexpr size_t npos = std::string::npos;

Path operator+(Path a, const Path& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool starts_with(const Path& p, const Path& prefix) {
  return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

size_t common(const Path& a, const Path& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

bool bare_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// A TOML basic string: JSON's escapes are TOML's too.
std::string basic_string(std::string_view text) { return tovik::config::quoted(pl::json::Value(text)); }

std::string toml_key(std::string_view key) {
  if (!key.empty() && std::all_of(key.begin(), key.end(), bare_char)) return std::string(key);
  return basic_string(key);
}

// A JSON value as TOML; none for null, which lists and tables leave out.
std::optional<std::string> to_toml(const pl::json::Value& v) {
  using T = pl::json::Value::Type;
  switch (v.type()) {
    case T::Null: return std::nullopt;
    case T::Bool: return *v.as_bool() ? "true" : "false";
    case T::Int: return std::to_string(*v.as_i64());
    case T::UInt:
      if (auto i = v.as_i64()) return std::to_string(*i);
      return fmt::format("{:.1f}", static_cast<double>(*v.as_u64()));
    case T::Float: {
      std::string out;
      pl::json::append_number(out, *v.as_f64());
      if (out.find_first_of(".eE") == std::string::npos) out += ".0";
      return out;
    }
    case T::String: return basic_string(*v.as_string());
    case T::Array: {
      std::string out = "[";
      for (const auto& item : *v.as_array())
        if (auto t = to_toml(item)) out += (out.size() > 1 ? ", " : "") + *t;
      return out + "]";
    }
    case T::Object: {
      std::string out = "{";
      for (const auto& [k, m] : *v.as_object())
        if (auto t = to_toml(m)) out += (out.size() > 1 ? ", " : " ") + toml_key(k) + " = " + *t;
      return out + (out.size() > 1 ? " }" : "}");
    }
  }
  return std::nullopt;
}

// Finds the structure of text that the TOML reader has already accepted.
class Scanner {
 public:
  Scanner(std::string_view t, std::vector<Container>& cs, std::vector<Member>& ms) : t_(t), cs_(cs), ms_(ms) {}

  bool run() {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    cs_.push_back({Container::Is::root, {}, 0, 0, {}});
    size_t current = 0;
    while (i_ < t_.size()) {
      const size_t line = i_;
      spaces();
      if (i_ == t_.size() || at('#') || at('\r') || at('\n')) {
        if (!line_end()) return false;
        continue;
      }
      if (at('[')) {
        const bool array = starts("[[");
        i_ += array ? 2 : 1;
        auto k = key();
        if (!k) return false;
        spaces();
        if (array ? !starts("]]") : !at(']')) return false;
        i_ += array ? 2 : 1;
        if (!line_end()) return false;
        current = cs_.size();
        cs_.push_back({array ? Container::Is::array : Container::Is::table, *k, line, i_, {}});
        continue;
      }
      if (!member(current, line, true)) return false;
    }
    return true;
  }

 private:
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool starts(std::string_view s) const { return t_.substr(i_).starts_with(s); }
  void spaces() {
    while (at(' ') || at('\t')) ++i_;
  }
  void comment() {
    if (at('#'))
      while (i_ < t_.size() && t_[i_] != '\n') ++i_;
  }
  // White space, line ends and comments, as lists allow between items.
  void gaps() {
    for (;;) {
      spaces();
      comment();
      if (!at('\r') && !at('\n')) return;
      ++i_;
    }
  }
  // The rest of a line: spaces, a comment, the line end (or the end of the text).
  bool line_end() {
    spaces();
    comment();
    if (at('\r')) ++i_;
    if (i_ == t_.size()) return true;
    if (!at('\n')) return false;
    ++i_;
    return true;
  }

  std::optional<Path> key() {
    Path path;
    for (;;) {
      spaces();
      std::string part;
      if (at('"')) {
        if (!basic(part)) return std::nullopt;
      } else if (at('\'')) {
        const size_t close = t_.find('\'', i_ + 1);
        if (close == npos) return std::nullopt;
        part = t_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
      } else {
        const size_t from = i_;
        while (i_ < t_.size() && bare_char(t_[i_])) ++i_;
        if (i_ == from) return std::nullopt;
        part = t_.substr(from, i_ - from);
      }
      path.push_back(std::move(part));
      spaces();
      if (!at('.')) return path;
      ++i_;
    }
  }

  // A basic string's text, escapes decoded, for comparing keys.
  bool basic(std::string& out) {
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') {
      if (t_[i_] != '\\') {
        out += t_[i_++];
        continue;
      }
      if (i_ + 1 >= t_.size()) return false;
      const char e = t_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 'u':
        case 'U': {
          const size_t n = e == 'u' ? 4 : 8;
          if (i_ + n > t_.size()) return false;
          char32_t c = 0;
          for (size_t k = 0; k < n; ++k) {
            const char h = t_[i_ + k];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            c = c * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                                            : (h | 0x20) - 'a' + 10);
          }
          i_ += n;
          pl::text::append_utf8(out, c);
          break;
        }
        default: return false;
      }
    }
    if (!at('"')) return false;
    ++i_;
    return true;
  }

  bool multi_line(char q) {
    const std::string close(3, q);
    i_ += 3;
    while (i_ < t_.size() && !starts(close)) i_ += (q == '"' && t_[i_] == '\\') ? 2 : 1;
    if (i_ >= t_.size()) return false;
    i_ += 3;
    // Up to two quotes of the text itself may stand right before the closing three.
    for (int k = 0; k < 2 && at(q); ++k) ++i_;
    return true;
  }

  // One key/value: a line of a section, or a member of an inline table.
  bool member(size_t container, size_t begin, bool line) {
    auto k = key();
    if (!k) return false;
    spaces();
    if (!at('=')) return false;
    ++i_;
    spaces();
    const size_t m = ms_.size();
    ms_.push_back({*k, container, begin, 0, i_, 0, std::nullopt});
    cs_[container].members.push_back(m);
    if (!value(cs_[container].base + *k, m)) return false;
    ms_[m].vend = i_;
    if (line && !line_end()) return false;
    ms_[m].end = i_;
    return true;
  }

  // Inline tables inside arrays are skipped over, not recorded (owner npos).
  bool value(const Path& path, size_t owner) {
    if (starts("\"\"\"")) return multi_line('"');
    if (starts("'''")) return multi_line('\'');
    if (at('"')) {
      std::string ignored;
      return basic(ignored);
    }
    if (at('\'')) {
      const size_t close = t_.find('\'', i_ + 1);
      if (close == npos) return false;
      i_ = close + 1;
      return true;
    }
    if (at('[')) {
      ++i_;
      for (;;) {
        gaps();
        if (at(']')) break;
        if (!value(path, npos)) return false;
        gaps();
        if (at(',')) {
          ++i_;
          continue;
        }
        if (!at(']')) return false;
      }
      ++i_;
      return true;
    }
    if (at('{')) return inline_table(path, owner);
    const size_t from = i_;
    const auto scalar_end = [&] {
      while (i_ < t_.size() && std::string_view(" \t\r\n#,]}").find(t_[i_]) == npos) ++i_;
    };
    scalar_end();
    // A date and a time may be parted by a space.
    if (i_ - from == 10 && t_[from + 4] == '-' && t_[from + 7] == '-' && at(' ') && i_ + 1 < t_.size() &&
        std::isdigit(static_cast<unsigned char>(t_[i_ + 1]))) {
      ++i_;
      scalar_end();
    }
    return i_ > from;
  }

  bool inline_table(const Path& path, size_t owner) {
    const size_t open = i_++;
    size_t c = npos;
    if (owner != npos) {
      c = cs_.size();
      cs_.push_back({Container::Is::inline_table, path, open, 0, {}});
      ms_[owner].inner = c;
    }
    gaps();
    while (!at('}')) {
      if (c != npos) {
        if (!member(c, i_, false)) return false;
      } else {
        if (!key()) return false;
        spaces();
        if (!at('=')) return false;
        ++i_;
        spaces();
        if (!value(path, npos)) return false;
      }
      gaps();
      if (at(',')) {
        ++i_;
        gaps();
      } else if (!at('}')) {
        return false;
      }
    }
    ++i_;
    if (c != npos) cs_[c].end = i_;
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
  std::vector<Container>& cs_;
  std::vector<Member>& ms_;
};

pl::Error said(std::string text) { return pl::msg(std::move(text)); }

}  // namespace

// Where the line before the one starting at `at` starts.
size_t toml_doc::line_before(size_t at) const {
  const size_t prev = at >= 2 ? text_.rfind('\n', at - 2) : npos;
  return prev == npos ? 0 : prev + 1;
}

pl::Result<toml_doc> toml_doc::parse(std::string_view text) {
  PL_TRY(pl::json::from_toml(text));
  toml_doc doc;
  doc.text_ = std::string(text);
  PL_TRY(doc.splice(0, 0, ""));
  return doc;
}

std::string toml_doc::dotted(const Path& path) {
  std::string out;
  for (const auto& k : path) out += (out.empty() ? "" : ".") + toml_key(k);
  return out;
}

// Every change goes through here: the text changes, then is read again.
pl::Status toml_doc::splice(size_t begin, size_t end, std::string_view with) {
  text_.replace(begin, end - begin, with);
  nl_ = text_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  containers_.clear();
  members_.clear();
  if (!Scanner(text_, containers_, members_).run())
    return std::unexpected(said("could not be followed by the TOML editor"));
  return {};
}

toml_doc::Path toml_doc::absolute(const Member& m) const { return containers_[m.container].base + m.key; }

toml_doc::Found toml_doc::find(const Path& path) const {
  if (path.empty()) return {Kind::table, 0};
  for (size_t c = 0; c < containers_.size(); ++c) {
    const auto& box = containers_[c];
    if (box.base == path && box.is == Container::Is::table) return {Kind::table, c};
    if (box.base == path && box.is == Container::Is::array) return {Kind::array_of_tables, c};
  }
  for (size_t m = 0; m < members_.size(); ++m)
    if (absolute(members_[m]) == path) return {members_[m].inner ? Kind::inline_table : Kind::value, m};
  for (const auto& m : members_) {
    const Path abs = absolute(m);
    if (abs.size() > path.size() && starts_with(abs, path) && containers_[m.container].base.size() < path.size())
      return {Kind::dotted, m.container};
  }
  for (const auto& box : containers_)
    if ((box.is == Container::Is::table || box.is == Container::Is::array) && box.base.size() > path.size() &&
        starts_with(box.base, path))
      return {Kind::implicit, 0};
  return {};
}

toml_doc::Kind toml_doc::kind(const Path& path) const { return find(path).kind; }

size_t toml_doc::section_end(size_t container) const {
  size_t end = containers_[container].end;
  for (size_t m : containers_[container].members) end = std::max(end, members_[m].end);
  return end;
}

pl::Status toml_doc::insert_into(size_t container, const Path& rel, const std::string& value) {
  const Container& box = containers_[container];
  const std::string line = dotted(rel) + " = " + value;
  // Next to the member that shares the most leading keys, else after the last.
  std::optional<size_t> anchor;
  size_t best = 0;
  for (size_t m : box.members)
    if (const size_t n = common(members_[m].key, rel); !anchor || n >= best) {
      anchor = m;
      best = n;
    }
  if (box.is == Container::Is::inline_table) {
    if (!anchor) return splice(box.begin + 1, box.end - 1, " " + line + " ");
    return splice(members_[*anchor].end, members_[*anchor].end, ", " + line);
  }
  size_t at = 0;
  std::string indent;
  if (anchor) {
    const Member& m = members_[*anchor];
    at = m.end;
    const size_t text = text_.find_first_not_of(" \t", m.begin);
    indent = text_.substr(m.begin, text - m.begin);
  } else if (box.is != Container::Is::root) {
    at = box.end;
  } else {
    // A root without keys: before the first section and the comments right above it.
    at = text_.size();
    for (const auto& other : containers_)
      if (other.is == Container::Is::table || other.is == Container::Is::array) {
        at = other.begin;
        while (at > 0) {
          const size_t start = line_before(at);
          const size_t first = text_.find_first_not_of(" \t", start);
          if (first >= at || text_[first] != '#') break;
          at = start;
        }
        return splice(at, at, line + nl_ + nl_);
      }
  }
  const std::string before = (at > 0 && text_[at - 1] != '\n') ? nl_ : "";
  return splice(at, at, before + indent + line + nl_);
}

pl::Status toml_doc::new_section(const Path& table, const std::optional<std::string>& line) {
  std::optional<size_t> anchor;
  size_t best = 1;
  for (size_t c = 0; c < containers_.size(); ++c) {
    const auto& box = containers_[c];
    if (box.is != Container::Is::table && box.is != Container::Is::array) continue;
    const size_t n = common(box.base, table);
    if (n >= best) {
      anchor = c;
      best = n;
    }
  }
  const size_t at = anchor ? section_end(*anchor) : text_.size();
  std::string add;
  if (at > 0 && text_[at - 1] != '\n') add += nl_;
  if (text_.substr(0, at).find_first_not_of(" \t\r\n") != npos) add += nl_;
  add += "[" + dotted(table) + "]" + nl_;
  if (line) add += *line + nl_;
  return splice(at, at, add);
}

// The deepest inline table on the way to `table`: anything below it has to be
// written inside it. Fails when a value or an array of tables is on the way.
pl::Result<std::optional<size_t>> toml_doc::way(const Path& table) const {
  std::optional<size_t> inside;
  for (size_t n = 1; n <= table.size(); ++n) {
    const Path prefix(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
    const Found f = find(prefix);
    if (f.kind == Kind::value || f.kind == Kind::array_of_tables)
      return std::unexpected(said(fmt::format("{} is not a table", dotted(prefix))));
    if (f.kind == Kind::inline_table) inside = members_[f.at].inner;
    if (f.kind == Kind::dotted && containers_[f.at].is == Container::Is::inline_table) inside = f.at;
  }
  return inside;
}

pl::Status toml_doc::put(const Path& table, const std::optional<std::string>& key, const std::string& text) {
  const Path full = key ? table + Path{*key} : table;
  auto inside = PL_TRY(way(table));
  const auto below = [&](size_t c) {
    return Path(full.begin() + static_cast<std::ptrdiff_t>(containers_[c].base.size()), full.end());
  };
  const Found f = find(table);
  if (key) switch (f.kind) {
      case Kind::table: return insert_into(f.at, {*key}, text);
      case Kind::inline_table: return insert_into(*members_[f.at].inner, {*key}, text);
      case Kind::dotted: return insert_into(f.at, below(f.at), text);
      default: break;
    }
  if (inside) return insert_into(*inside, below(*inside), text);
  return new_section(table, key ? std::optional(toml_key(*key) + " = " + text) : std::nullopt);
}

pl::Status toml_doc::set(const Path& table, std::string_view key, const pl::json::Value& value) {
  const auto text = to_toml(value);
  if (!text) return std::unexpected(said("cannot hold an empty value"));
  PL_TRY(way(table));
  const Path full = table + Path{std::string(key)};
  const Found here = find(full);
  if (here.kind == Kind::value || here.kind == Kind::inline_table)
    return splice(members_[here.at].vbegin, members_[here.at].vend, *text);
  if (here.kind != Kind::none) remove(full);
  return put(table, std::string(key), *text);
}

pl::Status toml_doc::add_table(const Path& table) {
  if (table.empty()) return {};
  const Path parent(table.begin(), table.end() - 1);
  const auto inside = PL_TRY(way(parent));
  const Kind k = kind(table);
  if (k == Kind::value || k == Kind::array_of_tables)
    return std::unexpected(said(fmt::format("{} is not a table", dotted(table))));
  if (k != Kind::none && k != Kind::implicit) return {};
  // Inside an inline table the new table is an empty inline table; elsewhere a section.
  if (inside) return put(parent, table.back(), "{}");
  return put(table, std::nullopt, "");
}

bool toml_doc::remove(const Path& path) {
  bool removed = false;
  for (;;) {
    std::optional<std::pair<size_t, size_t>> span;
    for (const auto& box : containers_) {
      if ((box.is != Container::Is::table && box.is != Container::Is::array) || !starts_with(box.base, path))
        continue;
      const size_t c = static_cast<size_t>(&box - containers_.data());
      size_t begin = box.begin;
      // The blank lines just above go with the section.
      while (begin > 0) {
        const size_t start = line_before(begin);
        if (text_.find_first_not_of(" \t\r\n", start) < begin) break;
        begin = start;
      }
      span = {begin, section_end(c)};
      break;
    }
    if (!span)
      for (const auto& m : members_) {
        if (!starts_with(absolute(m), path)) continue;
        const auto& box = containers_[m.container];
        if (box.is != Container::Is::inline_table) {
          span = {m.begin, m.end};
          break;
        }
        const auto& all = box.members;
        const size_t k = static_cast<size_t>(std::find(all.begin(), all.end(), &m - members_.data()) - all.begin());
        if (all.size() == 1)
          span = {box.begin + 1, box.end - 1};
        else if (k + 1 < all.size())
          span = {m.begin, members_[all[k + 1]].begin};
        else
          span = {members_[all[k - 1]].end, m.end};
        break;
      }
    if (!span || !splice(span->first, span->second, "")) return removed;
    removed = true;
  }
}

}  // namespace tovik::config
