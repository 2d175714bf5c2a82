// The JSON editor: the text is read as a tree of spans (comments and white
// space are left where they are), and each change splices only the bytes of
// the members it sets, adds or removes.
#include <fmt/format.h>

#include "pl/base/replace.hpp"
#include "pl/json/json.hpp"
#include "tovik/config.hpp"

namespace tovik::config {

namespace {

constexpr size_t npos = std::string::npos;

struct Node;
struct Member {
  std::string key;
  size_t start = 0;  // the key's opening quote
  std::unique_ptr<Node> value;
  size_t comma = npos;  // the comma after the value, when there is one
};
struct Node {
  char kind = 0;  // '{', '[' or 'v' for any other value
  size_t start = 0, end = 0;
  std::vector<Member> members;
};

// Reads JSON with comments and trailing commas, keeping only where things are.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  pl::Result<std::unique_ptr<Node>> document() {
    auto root = value(0);
    if (!root) return root;
    skip();
    if (i_ != t_.size()) return fail("text after the value");
    return root;
  }

 private:
  pl::Error fail_error(std::string_view what) const {
    return pl::msg(fmt::format("is not valid JSON ({} at byte {})", what, i_));
  }
  std::unexpected<pl::Error> fail(std::string_view what) const { return std::unexpected(fail_error(what)); }

  void skip() {
    for (;;) {
      while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
      if (t_.substr(i_).starts_with("//")) {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else if (t_.substr(i_).starts_with("/*")) {
        size_t e = t_.find("*/", i_ + 2);
        i_ = e == npos ? t_.size() : e + 2;
      } else {
        return;
      }
    }
  }
  pl::Result<std::string> string() {
    size_t s = i_++;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    if (i_ >= t_.size()) return std::unexpected(fail_error("a string is not closed"));
    ++i_;
    auto decoded = pl::json::parse_value(t_.substr(s, i_ - s));
    if (!decoded || !decoded->as_string()) return std::unexpected(fail_error("a bad string"));
    return *decoded->as_string();
  }
  pl::Result<std::unique_ptr<Node>> value(int depth) {
    if (depth > pl::json::kMaxDepth) return fail("nesting too deep");
    skip();
    if (i_ >= t_.size()) return fail("a value is missing");
    auto n = std::make_unique<Node>();
    n->start = i_;
    char c = t_[i_];
    if (c == '{' || c == '[') {
      n->kind = c;
      const char close = c == '{' ? '}' : ']';
      ++i_;
      for (;;) {
        skip();
        if (i_ >= t_.size()) return fail("a list or object is not closed");
        if (t_[i_] == close) break;
        Member m;
        if (c == '{') {
          if (t_[i_] != '"') return fail("a key is missing");
          m.start = i_;
          auto key = string();
          if (!key) return std::unexpected(key.error());
          m.key = std::move(*key);
          skip();
          if (i_ >= t_.size() || t_[i_] != ':') return fail("a colon is missing");
          ++i_;
        }
        auto v = value(depth + 1);
        if (!v) return v;
        m.value = std::move(*v);
        skip();
        if (i_ < t_.size() && t_[i_] == ',') m.comma = i_++;
        const bool more = m.comma != npos;
        n->members.push_back(std::move(m));
        skip();
        if (!more && (i_ >= t_.size() || t_[i_] != close)) return fail("a comma is missing");
      }
      n->end = ++i_;
      return n;
    }
    n->kind = 'v';
    if (c == '"') {
      auto s = string();
      if (!s) return std::unexpected(s.error());
    } else {
      size_t s = i_;
      while (i_ < t_.size() && std::string_view(",}]/ \t\r\n").find(t_[i_]) == npos) ++i_;
      if (!pl::json::parse_value(t_.substr(s, i_ - s))) return fail("a bad value");
    }
    n->end = i_;
    return n;
  }
  std::string_view t_;
  size_t i_ = 0;
};

const Member* member(const Node& o, std::string_view key) {
  for (const auto& m : o.members)
    if (m.key == key) return &m;
  return nullptr;
}

std::string line_indent(std::string_view t, size_t at) {
  size_t b = t.rfind('\n', at);
  b = b == npos ? 0 : b + 1;
  size_t e = b;
  while (e < at && (t[e] == ' ' || t[e] == '\t')) ++e;
  return std::string(t.substr(b, e - b));
}

// Pretty JSON whose later lines sit under `indent`.
std::string printed(const pl::json::Value& v, const std::string& indent) {
  std::string out;
  for (char c : pl::json::to_pretty(v)) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Appends a member after the object's last member, in the layout of its siblings.
std::string append_member(std::string_view t, const Node& o, std::string_view key, const pl::json::Value& v) {
  std::string text(t);
  std::string name;
  pl::json::escape_string(name, key);
  if (o.members.empty()) {
    const std::string outer = line_indent(t, o.start);
    const std::string inner = outer + "  ";
    const std::string body = "\n" + inner + name + ": " + printed(v, inner) + "\n" + outer;
    const auto inside = t.substr(o.start + 1, o.end - 1 - (o.start + 1));
    if (inside.find_first_not_of(" \t\r\n") == npos) return text.replace(o.start + 1, inside.size(), body);
    return text.insert(o.start + 1, "\n" + inner + name + ": " + printed(v, inner));
  }
  const Member& last = o.members.back();
  const bool multiline = t.substr(o.start, last.start - o.start).find('\n') != npos;
  const std::string indent = multiline ? line_indent(t, last.start) : std::string();
  const std::string entry = name + ": " + printed(v, indent);
  if (last.comma != npos) {
    // A trailing comma stays trailing: ours gets one too.
    size_t at = last.comma + 1;
    return text.insert(at, (multiline ? "\n" + indent : std::string(" ")) + entry + ",");
  }
  return text.insert(last.value->end, "," + (multiline ? "\n" + indent : std::string(" ")) + entry);
}

std::string remove_member(std::string_view t, const Node& o, size_t index) {
  std::string text(t);
  const Member& m = o.members[index];
  if (m.comma != npos) {
    // A member on lines of its own goes with those lines; otherwise only its bytes and comma go.
    size_t b = m.start;
    while (b > 0 && (t[b - 1] == ' ' || t[b - 1] == '\t')) --b;
    size_t e = m.comma + 1;
    while (e < t.size() && (t[e] == ' ' || t[e] == '\t' || t[e] == '\r')) ++e;
    if ((b == 0 || t[b - 1] == '\n') && e < t.size() && t[e] == '\n') return text.erase(b, e + 1 - b);
    return text.erase(m.start, m.comma + 1 - m.start);
  }
  if (index > 0) {
    const Member& prev = o.members[index - 1];
    return text.erase(prev.comma, m.value->end - prev.comma);
  }
  return text.erase(m.start, m.value->end - m.start);
}

pl::Result<std::unique_ptr<Node>> root_object(std::string_view text) {
  auto root = Reader(text).document();
  if (!root) return root;
  if ((*root)->kind != '{') return std::unexpected(pl::msg("does not hold an object at the top"));
  return root;
}


pl::Result<std::string> edit_plain(std::string_view input, std::string_view key, std::string_view name,
                                   const Wanted& fields) {
  const bool blank = input.find_first_not_of(" \t\r\n") == npos;
  std::string text = blank ? std::string("{}\n") : std::string(input);
  auto root = PL_TRY(root_object(text));
  const Member* section = member(*root, key);
  if (!fields) {
    if (!section || section->value->kind != '{') return text;
    const auto& ms = section->value->members;
    for (size_t i = 0; i < ms.size(); ++i)
      if (ms[i].key == name) return remove_member(text, *section->value, i);
    return text;
  }
  if (!section) {
    text = append_member(text, *root, key, pl::json::Value(pl::json::Object()));
    root = PL_TRY(root_object(text));
    section = member(*root, key);
  }
  if (section->value->kind != '{')
    return std::unexpected(pl::msg(fmt::format("has a {} that is not a list of servers", key)));
  const Member* entry = member(*section->value, name);
  if (entry && entry->value->kind == '{') {
    for (const auto& [field, value] : *fields) {
      const Member* old = member(*entry->value, field);
      if (old) {
        text.replace(old->value->start, old->value->end - old->value->start,
                     printed(value, line_indent(text, old->start)));
      } else {
        text = append_member(text, *entry->value, field, value);
      }
      root = PL_TRY(root_object(text));
      entry = member(*member(*root, key)->value, name);
    }
  } else {
    pl::json::Object whole;
    for (const auto& [field, value] : *fields) whole.set(field, value);
    whole.sort_keys();
    pl::json::Value v(std::move(whole));
    if (entry) text.replace(entry->value->start, entry->value->end - entry->value->start,
                            printed(v, line_indent(text, entry->start)));
    else text = append_member(text, *section->value, name, v);
  }
  if (blank && !text.ends_with('\n')) text += '\n';
  return text;
}

}  // namespace

pl::Result<std::string> edit_json(std::string_view input, std::string_view key, std::string_view name,
                                  const Wanted& fields) {
  // The file keeps its own form: its byte-order mark, and the line ending of
  // its first line for every line.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  const bool bom = input.starts_with(kBom);
  if (bom) input.remove_prefix(kBom.size());
  const size_t first_break = input.find('\n');
  const bool crlf = first_break != npos && first_break > 0 && input[first_break - 1] == '\r';
  std::string text = PL_TRY(edit_plain(crlf ? pl::text::replace_all(input, "\r\n", "\n") : std::string(input), key, name, fields));
  if (crlf) text = pl::text::replace_all(text, "\n", "\r\n");
  return bom ? std::string(kBom) + text : text;
}

}  // namespace tovik::config
