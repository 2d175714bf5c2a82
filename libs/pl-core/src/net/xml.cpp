#include "pl/net/xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/text.hpp"

namespace pl::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Offset of the first byte that is not part of well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or npos.
size_t invalid_utf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of markup.
    uint64_t word;
    while (i + 8 <= n && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t at = i;
    // A bad sequence decodes as U+FFFD; a written U+FFFD is fine.
    if (text::decode_at(s, i) == 0xFFFD && s.substr(at, 3) != "\xEF\xBF\xBD") return at;
  }
  return std::string_view::npos;
}

bool name_start(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool name_char(char32_t c) {
  if (c < 0x80)
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  return name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The end of the XML name that starts at i, or i when none starts there.
size_t scan_name(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size()) {
    size_t k = j;
    char32_t c = text::decode_at(s, k);
    if (j == i ? !name_start(c) : !name_char(c)) break;
    j = k;
  }
  return j;
}

bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// One reference at s[i] == '&'.
struct Ref {
  enum class What { Char, Named, Bad, BadChar, Unfinished } what = What::Bad;
  size_t end = 0;  // just past the ';'
  std::string_view name;
  char32_t code = 0;
};

Ref ref(Ref::What what, size_t end = 0, std::string_view name = {}, char32_t code = 0) {
  Ref r;
  r.what = what;
  r.end = end;
  r.name = name;
  r.code = code;
  return r;
}

Event event(Kind kind, size_t begin, size_t end, std::string_view name = {}, std::string_view text = {},
            char32_t code = 0) {
  Event e;
  e.kind = kind;
  e.begin = begin;
  e.end = end;
  e.name = name;
  e.text = text;
  e.code = code;
  return e;
}

Ref read_ref(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && s[j] == 'x';
    if (hex) ++j;
    size_t digits = j;
    uint32_t value = 0;
    while (j < s.size()) {
      char c = s[j];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      // Saturate above the Unicode range so long digit runs cannot overflow.
      value = std::min<uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
      ++j;
    }
    if (j >= s.size()) return ref(Ref::What::Unfinished);
    if (j == digits || s[j] != ';') return ref(Ref::What::Bad, j);
    if (!xml_char(value)) return ref(Ref::What::BadChar, j + 1);
    return ref(Ref::What::Char, j + 1, {}, static_cast<char32_t>(value));
  }
  size_t e = scan_name(s, j);
  if (e >= s.size()) return ref(Ref::What::Unfinished);
  if (e == j || s[e] != ';') return ref(Ref::What::Bad, e);
  return ref(Ref::What::Named, e + 1, s.substr(j, e - j));
}

std::string quoted(std::string_view s, size_t max = 40) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace

std::optional<char> predefined(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

std::string escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    Ref r = read_ref(raw, amp);
    switch (r.what) {
      case Ref::What::Char:
        text::append_utf8(out, r.code);
        break;
      case Ref::What::Named:
        if (auto c = predefined(r.name)) out += *c;
        else return std::unexpected(fmt::format("unknown reference `&{};`", r.name));
        break;
      case Ref::What::BadChar:
        return std::unexpected(fmt::format("character reference `{}` is not an XML character",
                                           raw.substr(amp, r.end - amp)));
      case Ref::What::Bad:
      case Ref::What::Unfinished:
        return std::unexpected(std::string("`&` is not followed by a name and `;`"));
    }
    i = r.end;
  }
  return out;
}

std::expected<std::optional<Attribute>, std::string> Attributes::next() {
  if (failed_) return std::nullopt;
  auto fail = [&](std::string text) -> std::expected<std::optional<Attribute>, std::string> {
    failed_ = true;
    return std::unexpected(std::move(text));
  };
  const std::string_view s = text_;
  while (pos_ < s.size() && is_space(s[pos_])) ++pos_;
  if (pos_ >= s.size()) return std::nullopt;
  const size_t start = pos_;
  size_t e = scan_name(s, start);
  if (e == start) return fail(fmt::format("bad attribute name at byte {}", base_ + start));
  std::string_view name = s.substr(start, e - start);
  size_t i = e;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '=')
    return fail(fmt::format("attribute `{}` at byte {} has no value", name, base_ + start));
  ++i;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
    return fail(fmt::format("the value of attribute `{}` at byte {} is not quoted", name, base_ + start));
  char q = s[i];
  size_t close = s.find(q, i + 1);
  if (close == std::string_view::npos)
    return fail(fmt::format("the value of attribute `{}` at byte {} is not closed", name, base_ + start));
  std::string_view raw = s.substr(i + 1, close - i - 1);
  if (raw.find('<') != std::string_view::npos)
    return fail(fmt::format("`<` in the value of attribute `{}` at byte {}", name, base_ + start));
  pos_ = close + 1;
  if (pos_ < s.size() && !is_space(s[pos_]))
    return fail(fmt::format("no space before byte {} in the attribute list", base_ + pos_));
  // Few attributes per tag: a short linear list, then a set for hostile lists.
  bool repeated;
  if (seen_.size() < 16) {
    repeated = std::find(seen_.begin(), seen_.end(), name) != seen_.end();
  } else {
    if (seen_set_.empty()) seen_set_.insert(seen_.begin(), seen_.end());
    repeated = seen_set_.contains(name);
  }
  if (repeated) return std::unexpected(fmt::format("attribute `{}` is repeated at byte {}", name, base_ + start));
  seen_.push_back(name);
  if (!seen_set_.empty()) seen_set_.insert(name);
  return Attribute{name, raw, base_ + start};
}

PullReader::PullReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::expected<Event, Error> PullReader::fail(std::string text, bool truncated) {
  error_ = Error{std::move(text), truncated};
  return std::unexpected(*error_);
}

Attributes PullReader::attributes(const Event& tag) const {
  return Attributes(tag.text, static_cast<size_t>(tag.text.data() - text_.data()));
}

std::expected<Event, Error> PullReader::next() {
  if (error_) return std::unexpected(*error_);
  if (!checked_) {
    checked_ = true;
    size_t bad = invalid_utf8(text_);
    if (bad != std::string_view::npos) return fail(fmt::format("invalid UTF-8 at byte {}", bad));
  }
  const std::string_view s = text_;
  if (pos_ >= s.size()) return event(Kind::End, s.size(), s.size());
  if (s[pos_] == '<') return markup();
  if (s[pos_] == '&') return reference();
  size_t start = pos_;
  size_t i = pos_;
  while (i < s.size() && s[i] != '<' && s[i] != '&') ++i;
  pos_ = i;
  return event(Kind::Text, start, i, {}, s.substr(start, i - start));
}

std::expected<Event, Error> PullReader::reference() {
  const std::string_view s = text_;
  const size_t start = pos_;
  Ref r = read_ref(s, start);
  switch (r.what) {
    case Ref::What::Unfinished:
      return fail(fmt::format("the text ends inside the reference at byte {}", start), true);
    case Ref::What::Bad:
      return fail(fmt::format("`&` at byte {} is not followed by a name and `;`", start));
    case Ref::What::BadChar:
      return fail(fmt::format("character reference `{}` at byte {} is not an XML character",
                              s.substr(start, r.end - start), start));
    case Ref::What::Char:
      pos_ = r.end;
      return event(Kind::CharRef, start, r.end, {}, {}, r.code);
    case Ref::What::Named:
      pos_ = r.end;
      return event(Kind::NamedRef, start, r.end, r.name);
  }
  return fail("unreachable");
}

std::expected<Event, Error> PullReader::markup() {
  const std::string_view s = text_;
  const size_t start = pos_;
  const size_t n = s.size();
  auto ends_inside = [&](std::string_view what) {
    return fail(fmt::format("the text ends inside the {} that starts at byte {}", what, start), true);
  };
  if (start + 1 >= n) return ends_inside("tag");
  const char c = s[start + 1];

  if (c == '/') {
    size_t ne = scan_name(s, start + 2);
    if (ne >= n) return ends_inside("end tag");
    if (ne == start + 2) return fail(fmt::format("`</` at byte {} is not followed by a name", start));
    std::string_view name = s.substr(start + 2, ne - start - 2);
    size_t i = ne;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) return ends_inside("end tag");
    if (s[i] != '>') return fail(fmt::format("unexpected `{}` in the end tag at byte {}", quoted(s.substr(i, 1)), start));
    if (open_.empty())
      return fail(fmt::format("end tag `</{}>` at byte {} has no start tag", quoted(name), start));
    if (open_.back() != name)
      return fail(fmt::format("end tag `</{}>` does not match `<{}>` at byte {}", quoted(name), quoted(open_.back()),
                              start));
    open_.pop_back();
    pos_ = i + 1;
    return event(Kind::EndTag, start, pos_, name);
  }

  if (c == '!') {
    std::string_view rest = s.substr(start);
    if (rest.starts_with("<!--")) {
      size_t e = s.find("-->", start + 4);
      if (e == std::string_view::npos) return ends_inside("comment");
      pos_ = e + 3;
      return event(Kind::Comment, start, pos_, {}, s.substr(start + 4, e - start - 4));
    }
    if (rest.starts_with("<![CDATA[")) {
      size_t e = s.find("]]>", start + 9);
      if (e == std::string_view::npos) return ends_inside("CDATA section");
      pos_ = e + 3;
      return event(Kind::CData, start, pos_, {}, s.substr(start + 9, e - start - 9));
    }
    if (rest.starts_with("<!DOCTYPE")) {
      // Skipped whole: quoted literals, the internal subset in brackets and
      // comments inside it may hold '>'. Entities declared there are never used.
      size_t i = start + 9;
      int depth = 0;
      while (i < n) {
        char d = s[i];
        if (d == '"' || d == '\'') {
          size_t e = s.find(d, i + 1);
          if (e == std::string_view::npos) return ends_inside("document type");
          i = e + 1;
          continue;
        }
        if (depth > 0 && s.substr(i).starts_with("<!--")) {
          size_t e = s.find("-->", i + 4);
          if (e == std::string_view::npos) return ends_inside("document type");
          i = e + 3;
          continue;
        }
        if (d == '[') ++depth;
        else if (d == ']' && depth > 0) --depth;
        else if (d == '>' && depth == 0) break;
        ++i;
      }
      if (i >= n) return ends_inside("document type");
      pos_ = i + 1;
      return event(Kind::DocType, start, pos_, {}, s.substr(start + 9, i - start - 9));
    }
    if (std::string_view("<![CDATA[").starts_with(rest) || std::string_view("<!DOCTYPE").starts_with(rest) ||
        std::string_view("<!--").starts_with(rest))
      return ends_inside("markup");
    return fail(fmt::format("`<!` at byte {} starts no comment, CDATA section or document type", start));
  }

  if (c == '?') {
    size_t ne = scan_name(s, start + 2);
    if (ne >= n) return ends_inside("processing instruction");
    if (ne == start + 2) return fail(fmt::format("bad processing instruction target at byte {}", start));
    std::string_view target = s.substr(start + 2, ne - start - 2);
    size_t e = s.find("?>", ne);
    if (e == std::string_view::npos) return ends_inside("processing instruction");
    if (ne < e && !is_space(s[ne]))
      return fail(fmt::format("bad processing instruction target at byte {}", start));
    pos_ = e + 2;
    std::string_view body = s.substr(ne, e - ne);
    if (target == "xml") return event(Kind::Declaration, start, pos_, target, body);
    return event(Kind::Pi, start, pos_, target, body);
  }

  // A start tag or an empty-element tag.
  size_t ne = scan_name(s, start + 1);
  if (ne >= n) return ends_inside("tag");
  if (ne == start + 1) return fail(fmt::format("`<` at byte {} does not start a tag", start));
  std::string_view name = s.substr(start + 1, ne - start - 1);
  char after = s[ne];
  if (!is_space(after) && after != '>' && after != '/')
    return fail(fmt::format("unexpected `{}` after the tag name `{}` at byte {}", quoted(s.substr(ne, 1)),
                            quoted(name), start));
  // Find the closing '>' outside quoted values.
  size_t i = ne;
  char quote = 0;
  for (; i < n; ++i) {
    char d = s[i];
    if (quote) {
      if (d == quote) quote = 0;
    } else if (d == '"' || d == '\'') {
      quote = d;
    } else if (d == '>') {
      break;
    } else if (d == '<') {
      return fail(fmt::format("`<` inside the tag `{}` that starts at byte {}", quoted(name), start));
    }
  }
  if (i >= n) return ends_inside("tag");
  const bool empty = s[i - 1] == '/' && i - 1 >= ne;
  if (after == '/' && !(empty && i - 1 == ne))
    return fail(fmt::format("unexpected `/` in the tag `{}` at byte {}", quoted(name), start));
  size_t attrs_end = empty ? i - 1 : i;
  pos_ = i + 1;
  Event ev = event(empty ? Kind::EmptyTag : Kind::StartTag, start, pos_, name, s.substr(ne, attrs_end - ne));
  if (!empty) open_.push_back(name);
  return ev;
}

}  // namespace pl::xml
