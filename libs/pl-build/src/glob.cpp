// The glob matcher: patterns are checked once, then walked folder by folder so
// that each folder is listed at most once per pattern component.
#include "pl/build/glob.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace pl::build::glob {

namespace {

// One code point and its byte length. A byte that does not begin a valid
// UTF-8 sequence stands for itself, above the Unicode range, so names that are
// not UTF-8 still match byte for byte.
std::pair<uint32_t, size_t> next_char(std::string_view s, size_t pos) {
  // The position must lie inside the string; callers test that first. The cast matters because
  // char may be signed, and a byte such as 0xC3 would then compare as negative.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  // Unicode ends at 0x10FFFF, so a stray 0xFF becomes 0x1100FF and cannot collide with a real
  // character.
  const uint32_t stray = 0x110000u + c;
  if (c < 0x80) return {c, 1};
  // Includes the bounds test, so a sequence cut off by the end of the name is treated as stray
  // bytes instead of being read past the end.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only begin overlong forms and are left to the stray case. For "é", the
  // bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(pos + 1)) return {stray, 1};
    return {((c & 0x1Fu) << 6) | (b(pos + 1) & 0x3Fu), 2};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(pos + 1) || !cont(pos + 2)) return {stray, 1};
    const unsigned char c1 = b(pos + 1);
    // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one from 0xA0
    // up would encode a surrogate.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return {stray, 1};
    return {((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (b(pos + 2) & 0x3Fu), 3};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return {stray, 1};
    const unsigned char c1 = b(pos + 1);
    // The same for four bytes: F0 with less than 0x90 is overlong, and F4 with 0x90 or more lies
    // above 0x10FFFF.
    if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return {stray, 1};
    return {((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((b(pos + 2) & 0x3Fu) << 6) | (b(pos + 3) & 0x3Fu), 4};
  }
  return {stray, 1};
}

struct Token {
  enum Kind { literal, one, star, set } kind = literal;
  std::string text;                               // literal bytes
  bool negated = false;                           // set
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // set, inclusive
};

Token token(Token::Kind kind) {
  Token t;
  t.kind = kind;
  return t;
}

bool set_has(const Token& t, uint32_t c) {
  bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](const auto& r) { return r.first <= c && c <= r.second; });
  // The comparison flips the result for a negated class, so "[!a]" also accepts a stray byte.
  return in != t.negated;
}

// Whether a whole name matches: greedy, going back only to the last "*".
bool match_name(const std::vector<Token>& tokens, std::string_view name) {
  // ti and ni are the positions in the tokens and in the name. star_ti stays npos until a "*" has
  // been met, and star_ni is where the text after that star's share begins.
  size_t ti = 0, ni = 0;
  size_t star_ti = std::string::npos, star_ni = 0;
  while (ti < tokens.size() || ni < name.size()) {
    if (ti < tokens.size()) {
      const Token& t = tokens[ti];
      // Inside the switch, continue means the token matched and the loop goes on, while break
      // falls through to the retry below. For "*.tar" and "a.b.tar", the literal fails at 0, 1 and
      // 2, then fits at 3 and ends at 7, the end of the name.
      switch (t.kind) {
        case Token::star:
          // The star first takes nothing and grows only when what follows fails. A leading dot
          // gets no special treatment, so "*" matches hidden names too.
          star_ti = ti++;
          star_ni = ni;
          continue;
        case Token::literal:
          if (name.substr(ni).starts_with(t.text)) {
            ni += t.text.size();
            ++ti;
            continue;
          }
          break;
        case Token::one:
          if (ni < name.size()) {
            ni += next_char(name, ni).second;
            ++ti;
            continue;
          }
          break;
        case Token::set:
          if (ni < name.size()) {
            auto [c, len] = next_char(name, ni);
            if (set_has(t, c)) {
              ni += len;
              ++ti;
              continue;
            }
          }
          break;
      }
    }
    // Reached on a mismatch or when name text is left over. Without a star, or with one that has
    // already taken the whole name, nothing is left to try.
    if (star_ti == std::string::npos || star_ni >= name.size()) return false;
    // Grows by a whole character, so that a following "?" or class never starts in the middle of
    // one.
    star_ni += next_char(name, star_ni).second;
    ni = star_ni;
    ti = star_ti + 1;
  }
  return true;
}

// After parsing, a literal component uses text, a wild one uses tokens and a globstar uses
// neither.
struct Component {
  enum Kind { literal, wild, globstar } kind = literal;
  std::string text;  // the name, for a literal component
  std::vector<Token> tokens;
};

}  // namespace

struct Pattern::Impl {
  bool absolute = false;
  // Only expand reads this flag; matches compares text and does not look at the disk.
  bool dirs_only = false;
  std::vector<Component> parts;

  bool matches(const std::vector<std::string_view>& names) const;
  void walk(const fs::path& base, size_t ci, std::vector<fs::path>& out) const;
  void globstar(const fs::path& base, size_t ci, std::vector<fs::path>& out) const;
};

namespace {

// Parses one component s, which contains no slash. The full pattern is passed along only for the
// error messages.
Result<Component> parse_component(std::string_view pattern, std::string_view s) {
  Component comp;
  if (s == "**") {
    comp.kind = Component::globstar;
    return comp;
  }
  std::vector<Token>& tokens = comp.tokens;
  auto add_literal = [&](std::string_view bytes) {
    // Neighbouring literals are joined, so "a[*]b" ends as the single literal "a*b" and can count
    // as a literal component below.
    if (tokens.empty() || tokens.back().kind != Token::literal) tokens.push_back(token(Token::literal));
    tokens.back().text += bytes;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '*') {
      // A component that is exactly "**" returned earlier, so two stars in a row here mean
      // something like "a**".
      if (!tokens.empty() && tokens.back().kind == Token::star)
        return std::unexpected(
            msg(fmt::format("In the pattern {}, \"**\" must stand alone between two slashes.", pattern)));
      tokens.push_back(token(Token::star));
      ++i;
    } else if (c == '?') {
      tokens.push_back(token(Token::one));
      ++i;
    } else if (c == '[') {
      Token t = token(Token::set);
      size_t j = i + 1;
      if (j < s.size() && s[j] == '!') {
        t.negated = true;
        ++j;
      }
      bool first = true;
      std::string_view only;  // the member's bytes, while the class holds one character
      while (true) {
        if (j >= s.size())
          return std::unexpected(msg(fmt::format("The pattern {} has a \"[\" without its \"]\".", pattern)));
        // A "]" directly after "[" or "[!" is a member and does not close the class, so "[]]"
        // matches "]".
        if (s[j] == ']' && !first) break;
        first = false;
        auto [lo, len] = next_char(s, j);
        only = s.substr(j, len);
        j += len;
        // A "-" just before the closing bracket is an ordinary member: "[a-c]" is one range, while
        // "[a-]" holds "a" and "-".
        if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
          auto [hi, hi_len] = next_char(s, j + 1);
          if (hi < lo)
            return std::unexpected(msg(fmt::format("The pattern {} has a range that runs backwards ({}).", pattern,
                                                   s.substr(j - len, 1 + len + hi_len))));
          t.ranges.emplace_back(lo, hi);
          j += 1 + hi_len;
        } else {
          t.ranges.emplace_back(lo, lo);
        }
      }
      // An escaped character ("[*]", "[[]") is plain text, so escaped folder
      // names are looked up directly instead of listed.
      if (!t.negated && t.ranges.size() == 1 && t.ranges[0].first == t.ranges[0].second) add_literal(only);
      else tokens.push_back(std::move(t));
      i = j + 1;
    } else {
      size_t len = next_char(s, i).second;
      add_literal(s.substr(i, len));
      i += len;
    }
  }
  // A lone "*" or "?" is also a single token, which is why the kind is tested as well as the
  // count.
  if (tokens.size() <= 1 && (tokens.empty() || tokens[0].kind == Token::literal)) {
    comp.kind = Component::literal;
    comp.text = tokens.empty() ? std::string() : tokens[0].text;
    tokens.clear();
  } else {
    comp.kind = Component::wild;
  }
  return comp;
}

bool component_matches(const Component& c, std::string_view name) {
  switch (c.kind) {
    case Component::literal:
      return c.text == name;
    case Component::wild:
      return match_name(c.tokens, name);
    case Component::globstar:
      return true;
  }
  return false;
}

// Empty and "." parts vanish, so "a//./b/" gives "a" and "b", but ".." is kept. The views point
// into the caller's text.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return out;
}

struct Entry {
  std::string name;
  bool real_dir = false;  // a folder, not a link to one
  bool maybe_dir = false;  // a folder or something that may lead to one (a link, an unknown type)
};

// The entries of a folder, without "." and ".."; nothing when it cannot be read.
std::vector<Entry> list(const fs::path& dir) {
  std::vector<Entry> out;
  const char* where = dir.empty() ? "." : dir.c_str();
  // O_DIRECTORY makes the open fail on anything but a folder, so walking into a maybe_dir entry
  // that turns out not to be one yields an empty list.
  int fd = ::open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  if (!d) {
    ::close(fd);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type. The lookup does not follow links, so a link stays a
    // link, and if it fails the entry remains a possible folder.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
        else if (S_ISLNK(st.st_mode)) type = DT_LNK;
        else type = DT_REG;
      }
    }
    out.push_back(Entry{std::string(name), type == DT_DIR, type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN});
  }
  ::closedir(d);
  return out;
}

bool exists_entry(const fs::path& p) {
  struct stat st {};
  // lstat does not follow the link, so a dangling link counts as existing.
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link to a folder passes a pattern that ends in a slash.
  return ::stat(p.empty() ? "." : p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool Pattern::Impl::matches(const std::vector<std::string_view>& names) const {
  // seen[ci * (n + 1) + ni]: that state was already tried and failed.
  const size_t n = names.size();
  // The extra column is for ni == n, when all names are used up. Without this table, several "**"
  // would try the same states again and again.
  std::vector<char> seen((parts.size() + 1) * (n + 1), 0);
  auto go = [&](auto& self, size_t ci, size_t ni) -> bool {
    if (ci == parts.size()) return ni == n;
    char& mark = seen[ci * (n + 1) + ni];
    if (mark) return false;
    // Marking before the attempt is enough: success returns straight to the caller, and ci grows
    // with each call, so a state is never met again while it is still being tried.
    mark = 1;
    const Component& c = parts[ci];
    if (c.kind == Component::globstar) {
      for (size_t k = ni; k <= n; ++k)
        if (self(self, ci + 1, k)) return true;
      return false;
    }
    return ni < n && component_matches(c, names[ni]) && self(self, ci + 1, ni + 1);
  };
  return go(go, 0, 0);
}

void Pattern::Impl::walk(const fs::path& base, size_t ci, std::vector<fs::path>& out) const {
  if (ci == parts.size()) {
    // Literal steps are added unchecked, so existence is tested here. An empty base means a
    // relative pattern without components, which stands for the current folder.
    if (base.empty() ? true : exists_entry(base)) out.push_back(base.empty() ? fs::path(".") : base);
    return;
  }
  const Component& c = parts[ci];
  switch (c.kind) {
    case Component::literal:
      // No listing: the name is known, the next step or the end checks it.
      walk(base / c.text, ci + 1, out);
      return;
    case Component::globstar:
      globstar(base, ci, out);
      return;
    case Component::wild:
      break;
  }
  const bool last = ci + 1 == parts.size();
  for (const Entry& e : list(base)) {
    if (!match_name(c.tokens, e.name)) continue;
    fs::path p = base / e.name;
    // The name came from a listing, so the last component needs no further existence test.
    if (last) out.push_back(std::move(p));
    else if (e.maybe_dir) walk(p, ci + 1, out);
  }
}

// "**" at parts[ci] under base: the rest of the pattern is tried here and in
// every folder below, each folder listed once; links to folders are not entered.
void Pattern::Impl::globstar(const fs::path& base, size_t ci, std::vector<fs::path>& out) const {
  const bool last = ci + 1 == parts.size();
  const Component* next = last ? nullptr : &parts[ci + 1];
  if (last) {
    // For a final "**" each folder adds itself here, which is why the loop below counts only
    // entries that are not real folders as hits.
    if (base.empty() || exists_entry(base)) out.push_back(base.empty() ? fs::path(".") : base);
  } else if (next->kind != Component::wild) {
    // A literal next component is looked up directly. A wild one is matched against the listing
    // below instead, so that this folder is not read twice.
    walk(base, ci + 1, out);
  }
  const bool next_last = ci + 2 == parts.size();
  for (const Entry& e : list(base)) {
    const bool hit = last ? !e.real_dir : next->kind == Component::wild && match_name(next->tokens, e.name);
    if (!hit && !e.real_dir) continue;
    fs::path p = base / e.name;
    if (hit) {
      if (last || next_last) out.push_back(p);
      else if (e.maybe_dir) walk(p, ci + 2, out);
    }
    // ci stays the same, so "**" remains active below. Going only into real folders keeps a circle
    // of links from recursing without end.
    if (e.real_dir) globstar(p, ci, out);
  }
}

// The special members are defined here because Impl is complete only in this file and unique_ptr
// needs that to delete it. A moved-from Pattern has no Impl, so matches and expand must not be
// called on it.
Pattern::Pattern() : impl_(std::make_unique<Impl>()) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

bool Pattern::matches(std::string_view path) const {
  if (path.starts_with('/') != impl_->absolute) return false;
  return impl_->matches(split(path));
}

std::vector<fs::path> Pattern::expand() const {
  std::vector<fs::path> out;
  impl_->walk(impl_->absolute ? fs::path("/") : fs::path(), 0, out);
  if (impl_->dirs_only) std::erase_if(out, [](const fs::path& p) { return !is_dir(p); });
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  out.erase(std::unique(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); }),
            out.end());
  return out;
}

Result<Pattern> compile(std::string_view text) {
  Pattern p;
  Pattern::Impl& impl = *p.impl_;
  impl.absolute = text.starts_with('/');
  // The length test keeps "/" alone from counting as a pattern with a trailing slash.
  impl.dirs_only = text.size() > 1 && text.ends_with('/');
  for (std::string_view part : split(text)) {
    Component c = PL_TRY(parse_component(text, part));
    // "**/**" means no more than "**".
    if (c.kind == Component::globstar && !impl.parts.empty() && impl.parts.back().kind == Component::globstar) continue;
    impl.parts.push_back(std::move(c));
  }
  return p;
}

std::vector<fs::path> glob(std::string_view pattern) {
  auto p = compile(pattern);
  // A malformed pattern looks the same as one without matches; callers that need the message use
  // compile.
  if (!p) return {};
  return p->expand();
}

}  // namespace pl::build::glob
