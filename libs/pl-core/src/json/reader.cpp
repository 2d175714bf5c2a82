// The strict JSON reader: RFC 8259, UTF-8 checked, nesting limited.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/json/in_order.hpp"
#include "pl/json/json5.hpp"

namespace pl::json {

namespace {
constexpr const char* kDepthLimit = "recursion limit exceeded";
constexpr const char* kOutOfRange = "number out of range";

struct SyntaxError {
  const char* message;
  uint32_t offset;  // bytes consumed when reading stopped
};
}  // namespace

class Parser {
 public:
  explicit Parser(Document& d, bool json5 = false)
      : doc_(d), s_(d.text_.data()), n_(static_cast<uint32_t>(d.text_.size())), json5_(json5) {}

  // Returns false with err_ set on failure.
  bool run(bool leading = false) {
    doc_.nodes_.reserve(n_ / 8 + 1);
    skip_ws();
    if (!value(0)) return false;
    if (leading) return true;
    skip_ws();
    if (open_comment_) return fail("EOF while parsing a comment", n_);
    if (i_ < n_) return fail("trailing characters", i_ + 1);
    return true;
  }

  // The syntax alone, without recursion, the depth limit or the range of
  // numbers: whether the text would be one JSON value but for those limits.
  bool syntax_only() {
    std::vector<char> open;  // the '[' and '{' not yet closed
    for (;;) {
      skip_ws();  // a value is due
      if (i_ >= n_) return false;
      const char c = s_[i_];
      if (c == '[' || c == '{') {
        ++i_;
        skip_ws();
        if (i_ < n_ && s_[i_] == (c == '[' ? ']' : '}')) {
          ++i_;
        } else {
          open.push_back(c);
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      for (;;) {  // a value ended
        skip_ws();
        if (open.empty()) return i_ == n_;
        if (i_ >= n_) return false;
        const char d = s_[i_++];
        if (d == ',') {
          if (open.back() == '{' && !key()) return false;
          break;
        }
        if (d != (open.back() == '[' ? ']' : '}')) return false;
        open.pop_back();
      }
    }
  }

  SyntaxError err_{"", 0};

  // The whole text read as JSON5 (the parser is the document's friend).
  static Result<Value> json5_value(std::string_view text) {
    Document d;
    if (text.size() >= UINT32_MAX) return std::unexpected(json_error("document too large"));
    d.text_.assign(text);
    Parser p(d, true);
    if (!p.run()) {
      Pos pos = d.pos(p.err_.offset);
      return std::unexpected(json_error(p.err_.message, error::JsonPos{pos.line, pos.column}));
    }
    return d.to_value();
  }

 private:
  Document& doc_;
  const char* s_;
  uint32_t n_;
  uint32_t i_ = 0;
  const bool json5_ = false;
  bool open_comment_ = false;  // a block comment ran to the end of the text

  bool fail(const char* message, uint32_t offset) {
    err_ = {message, std::min(offset, n_)};
    return false;
  }

  void skip_ws() {
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
        ++i_;
      else if (!json5_ || !skip_json5_space())
        break;
    }
  }

  bool ahead(std::string_view word) const { return std::string_view(s_ + i_, n_ - i_).starts_with(word); }

  // What JSON5 reads as white space besides JSON's at i_: a comment, a
  // vertical tab or form feed, a no-break space, a byte order mark, a line or
  // paragraph separator. False when there is none.
  bool skip_json5_space() {
    if (s_[i_] == '\v' || s_[i_] == '\f') {
      ++i_;
      return true;
    }
    for (std::string_view w : {"\xc2\xa0", "\xef\xbb\xbf", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
      if (ahead(w)) {
        i_ += static_cast<uint32_t>(w.size());
        return true;
      }
    }
    if (ahead("//")) {
      while (i_ < n_ && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      return true;
    }
    if (ahead("/*")) {
      const void* end = memmem(s_ + i_ + 2, n_ - i_ - 2, "*/", 2);
      if (!end) {
        open_comment_ = true;
        i_ = n_;
      } else {
        i_ = static_cast<uint32_t>(static_cast<const char*>(end) - s_) + 2;
      }
      return true;
    }
    return false;
  }

  uint32_t push(Kind k, uint32_t start) {
    auto& n = doc_.nodes_.emplace_back();
    n.kind = k;
    n.start = start;
    return static_cast<uint32_t>(doc_.nodes_.size() - 1);
  }

  bool literal(const char* word, uint32_t len) {
    for (uint32_t k = 0; k < len; ++k) {
      if (i_ + k >= n_) return fail("EOF while parsing a value", n_);
      if (s_[i_ + k] != word[k]) return fail("expected ident", i_ + k + 1);
    }
    i_ += len;
    return true;
  }

  bool value(int depth) {
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    uint32_t start = i_;
    char c = s_[i_];
    switch (c) {
      case 'n': {
        uint32_t at = push(Kind::Null, start);
        if (!literal("null", 4)) return false;
        finish(at);
        return true;
      }
      case 't':
      case 'f': {
        uint32_t at = push(Kind::Bool, start);
        bool b = c == 't';
        if (!(b ? literal("true", 4) : literal("false", 5))) return false;
        doc_.nodes_[at].flag = b;
        finish(at);
        return true;
      }
      case '"': {
        uint32_t at = push(Kind::String, start);
        return string(at);
      }
      case '[': return array(depth + 1);
      case '{': return object(depth + 1);
      default:
        if (json5_) {
          if (c == '\'') return string(push(Kind::String, start), '\'');
          if (c == '+' || c == '-' || c == '.' || c == 'I' || c == 'N' || (c >= '0' && c <= '9')) return number5();
          return fail("expected value", i_ + 1);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return fail("expected value", i_ + 1);
    }
  }

  // A member's key and its colon.
  bool key() {
    skip_ws();
    if (i_ >= n_ || s_[i_] != '"') return false;
    if (!string(push(Kind::String, i_))) return false;
    skip_ws();
    if (i_ >= n_ || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  // A value that is no list or object; a number out of range passes.
  bool scalar() {
    const char c = s_[i_];
    if (c == '[' || c == '{') return false;
    if (c == '-' || (c >= '0' && c <= '9')) return number() || std::strcmp(err_.message, kOutOfRange) == 0;
    return value(0);
  }

  void finish(uint32_t at) {
    auto& n = doc_.nodes_[at];
    n.end = i_;
    n.next = static_cast<uint32_t>(doc_.nodes_.size());
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return fail(kDepthLimit, i_ + 1);
    uint32_t at = push(Kind::Array, i_);
    ++i_;  // [
    uint32_t count = 0;
    skip_ws();
    if (i_ < n_ && s_[i_] == ']') {
      ++i_;
      finish(at);
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      ++count;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing a list", n_);
      char c = s_[i_];
      if (c == ']') {
        ++i_;
        break;
      }
      if (c != ',') return fail("expected `,` or `]`", i_ + 1);
      ++i_;
      skip_ws();
      if (i_ < n_ && s_[i_] == ']') {
        if (!json5_) return fail("trailing comma", i_ + 1);
        ++i_;
        break;
      }
    }
    doc_.nodes_[at].count = count;
    finish(at);
    return true;
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return fail(kDepthLimit, i_ + 1);
    uint32_t at = push(Kind::Object, i_);
    ++i_;  // {
    uint32_t count = 0;
    skip_ws();
    if (i_ < n_ && s_[i_] == '}') {
      ++i_;
      finish(at);
      return true;
    }
    for (;;) {
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      const char q = s_[i_];
      if (json5_ && name_start(q)) {
        name(push(Kind::String, i_));
      } else {
        if (q != '"' && !(json5_ && q == '\'')) return fail("key must be a string", i_ + 1);
        if (!string(push(Kind::String, i_), q)) return false;
      }
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      if (s_[i_] != ':') return fail("expected `:`", i_ + 1);
      ++i_;
      skip_ws();
      if (!value(depth)) return false;
      ++count;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      char c = s_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (c != ',') return fail("expected `,` or `}`", i_ + 1);
      ++i_;
      skip_ws();
      if (i_ < n_ && s_[i_] == '}') {
        if (!json5_) return fail("trailing comma", i_ + 1);
        ++i_;
        break;
      }
    }
    doc_.nodes_[at].count = count;
    finish(at);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits at i_; advances past them.
  bool hex4(uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      int h = hex(s_[i_]);
      ++i_;
      if (h < 0) return fail("invalid escape", i_);
      out = out * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  static void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Checks one UTF-8 sequence starting at i_ (a byte >= 0x80); advances past it.
  bool utf8() {
    size_t len = text::utf8_sequence(std::string_view(s_, n_), i_);
    if (len == 0) {
      // A sequence cut off by the end of the text is an unterminated string.
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      uint32_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (c >= 0xC2 && c <= 0xF4 && i_ + want > n_) return fail("EOF while parsing a string", n_);
      return fail("invalid unicode code point", i_ + 1);
    }
    i_ += static_cast<uint32_t>(len);
    return true;
  }

  // JSON5's unquoted member name: ASCII letters, digits, "_" and "$", and any
  // other letter as UTF-8 (not checked further); it cannot start with a digit.
  static bool name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  bool name(uint32_t at) {
    const uint32_t begin = i_;
    while (i_ < n_ && (name_start(s_[i_]) || digit(s_[i_]))) {
      if (static_cast<unsigned char>(s_[i_]) < 0x80)
        ++i_;
      else if (!utf8())
        return false;
    }
    auto& n = doc_.nodes_[at];
    n.s.off = begin;
    n.s.len = i_ - begin;
    finish(at);
    return true;
  }

  // A control character inside a string: JSON5 takes all but line breaks.
  bool control_allowed(unsigned char c) const { return json5_ && c != '\n' && c != '\r'; }

  // The escapes JSON5 adds, the escaped character already read into e.
  bool escape5(char e, std::string& out) {
    switch (e) {
      case 'v': out += '\v'; return true;
      case '0':
        if (i_ < n_ && digit(s_[i_])) return fail("invalid escape", i_);
        out += '\0';
        return true;
      case 'x': {
        uint32_t cp = 0;
        for (int k = 0; k < 2; ++k) {
          if (i_ >= n_) return fail("EOF while parsing a string", n_);
          const int h = hex(s_[i_++]);
          if (h < 0) return fail("invalid escape", i_);
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        put_utf8(out, cp);
        return true;
      }
      case '\n': return true;  // a line continued
      case '\r':
        if (i_ < n_ && s_[i_] == '\n') ++i_;
        return true;
      default: break;
    }
    if (digit(e)) return fail("invalid escape", i_);
    if (static_cast<unsigned char>(e) < 0x80) {
      out += e;  // any other character stands for itself
      return true;
    }
    const uint32_t from = --i_;
    if (!utf8()) return false;
    const std::string_view seq(s_ + from, i_ - from);
    if (seq != "\xe2\x80\xa8" && seq != "\xe2\x80\xa9") out.append(seq);
    return true;
  }

  bool string(uint32_t at, char quote = '"') {
    ++i_;  // opening quote
    uint32_t begin = i_;
    // Fast path: no escapes, the text stays in place.
    for (;;) {
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == static_cast<unsigned char>(quote)) {
        auto& n = doc_.nodes_[at];
        n.s.off = begin;
        n.s.len = i_ - begin;
        ++i_;
        finish(at);
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20 && !control_allowed(c))
        return fail("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c < 0x80)
        ++i_;
      else if (!utf8())
        return false;
    }
    std::string& out = doc_.decoded_;
    uint32_t off = static_cast<uint32_t>(out.size());
    out.append(s_ + begin, i_ - begin);
    for (;;) {
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == static_cast<unsigned char>(quote)) {
        ++i_;
        break;
      }
      if (c < 0x20 && !control_allowed(c)) return fail("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c >= 0x80) {
        uint32_t from = i_;
        if (!utf8()) return false;
        out.append(s_ + from, i_ - from);
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point", i_);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A leading surrogate must be followed by an escaped trailing one.
            if (i_ + 1 >= n_ || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= n_ || (i_ + 1 >= n_ && s_[i_] == '\\')) return fail("EOF while parsing a string", n_);
              return fail("lone leading surrogate in hex escape", i_);
            }
            i_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape", i_);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          if (!json5_) return fail("invalid escape", i_);
          if (!escape5(e, out)) return false;
      }
    }
    auto& n = doc_.nodes_[at];
    n.flag = true;
    n.s.off = off;
    n.s.len = static_cast<uint32_t>(out.size()) - off;
    finish(at);
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    uint32_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    if (!digit(s_[i_])) return fail("invalid number", i_ + 1);
    bool integral = true;
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < n_ && digit(s_[i_])) return fail("invalid number", i_ + 1);
    } else {
      while (i_ < n_ && digit(s_[i_])) ++i_;
    }
    if (i_ < n_ && s_[i_] == '.') {
      integral = false;
      ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!digit(s_[i_])) return fail("invalid number", i_ + 1);
      while (i_ < n_ && digit(s_[i_])) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!digit(s_[i_])) return fail("invalid number", i_ + 1);
      while (i_ < n_ && digit(s_[i_])) ++i_;
    }
    return store_number(start, std::string_view(s_ + start, i_ - start), integral);
  }

  // JSON5's numbers: a sign either way, hexadecimal, a bare decimal point on
  // either side, Infinity and NaN. Stored as the JSON number they stand for.
  bool number5() {
    const uint32_t start = i_;
    std::string lexeme;
    if (s_[i_] == '+' || s_[i_] == '-') lexeme = s_[i_++] == '-' ? "-" : "";
    if (ahead("Infinity") || ahead("NaN")) {
      const bool inf = s_[i_] == 'I';
      i_ += inf ? 8 : 3;
      const uint32_t at_node = push(Kind::Float, start);
      const double d = inf ? HUGE_VAL : std::nan("");
      doc_.nodes_[at_node].d = lexeme.empty() ? d : -d;
      finish(at_node);
      return true;
    }
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    if (ahead("0x") || ahead("0X")) {
      i_ += 2;
      const uint32_t from = i_;
      while (i_ < n_ && hex(s_[i_]) >= 0) ++i_;
      if (i_ == from) return fail(i_ >= n_ ? "EOF while parsing a value" : "invalid number", i_ + 1);
      uint64_t u = 0;
      if (std::from_chars(s_ + from, s_ + i_, u, 16).ec != std::errc()) return fail(kOutOfRange, i_);
      lexeme += std::to_string(u);
      return store_number(start, lexeme, true);
    }
    const uint32_t whole_from = i_;
    while (i_ < n_ && digit(s_[i_])) ++i_;
    const std::string_view whole(s_ + whole_from, i_ - whole_from);
    if (whole.size() > 1 && whole[0] == '0') return fail("invalid number", whole_from + 2);
    lexeme += whole.empty() ? std::string_view("0") : whole;
    bool integral = true;
    if (i_ < n_ && s_[i_] == '.') {
      integral = false;
      const uint32_t from = ++i_;
      while (i_ < n_ && digit(s_[i_])) ++i_;
      if (whole.empty() && i_ == from)
        return fail(i_ >= n_ ? "EOF while parsing a value" : "invalid number", i_ + 1);
      lexeme += '.';
      lexeme += i_ == from ? std::string_view("0") : std::string_view(s_ + from, i_ - from);
    } else if (whole.empty()) {
      return fail("invalid number", i_ + 1);
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      lexeme += 'e';
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) lexeme += s_[i_++];
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!digit(s_[i_])) return fail("invalid number", i_ + 1);
      const uint32_t from = i_;
      while (i_ < n_ && digit(s_[i_])) ++i_;
      lexeme.append(s_ + from, i_ - from);
    }
    return store_number(start, lexeme, integral);
  }

  // A number node from its JSON text (the source's bytes, or JSON5's number
  // written as JSON); `start` is where it began in the source.
  bool store_number(uint32_t start, std::string_view lexeme, bool integral) {
    const bool neg = lexeme.starts_with('-');
    uint32_t at = push(Kind::Float, start);
    auto& node = doc_.nodes_[at];
    const char* first = lexeme.data() + (neg ? 1 : 0);
    const char* last = lexeme.data() + lexeme.size();
    if (integral) {
      uint64_t u = 0;
      auto [p, ec] = std::from_chars(first, last, u);
      if (ec == std::errc() && p == last) {
        if (!neg) {
          node.kind = Kind::UInt;
          node.u = u;
        } else if (u <= static_cast<uint64_t>(INT64_MAX) + 1) {
          node.kind = u == 0 ? Kind::UInt : Kind::Int;  // -0 is the integer 0
          node.u = 0 - u;
        } else {
          integral = false;
        }
      } else {
        integral = false;  // beyond 64 bits: a float
      }
    }
    if (!integral) {
      double d = 0;
      auto [p, ec] = std::from_chars(lexeme.data(), last, d);
      if (ec == std::errc::result_out_of_range) {
        std::string copy(lexeme);
        errno = 0;
        d = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(d)) return fail(kOutOfRange, i_);
      } else if (ec != std::errc()) {
        return fail("invalid number", i_);
      }
      node.kind = Kind::Float;
      node.d = d;
    }
    finish(at);
    return true;
  }
};

Pos Document::pos(uint32_t offset) const {
  offset = std::min<uint32_t>(offset, static_cast<uint32_t>(text_.size()));
  uint32_t line = 1;
  uint32_t line_start = 0;
  const char* p = text_.data();
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', p + offset - q))) != nullptr; ++q) {
    ++line;
    line_start = static_cast<uint32_t>(q - p) + 1;
  }
  return Pos{line, offset - line_start};
}

// The tree of one node; objects in file order unless `sorted`.
static Value tree_of(const Document& doc, uint32_t at, bool sorted) {
  using Node = Document::Node;
  const Node& n = doc.node(at);
  switch (n.kind) {
    case Kind::Null: return Value();
    case Kind::Bool: return Value(n.flag);
    case Kind::Int: return Value(static_cast<long long>(n.i));
    case Kind::UInt: return Value(static_cast<unsigned long long>(n.u));
    case Kind::Float: return Value(n.d);
    case Kind::String: return Value(doc.str(n));
    case Kind::Array: {
      Array a;
      a.reserve(n.count);
      for (uint32_t c = at + 1; c < n.next; c = doc.node(c).next) a.push_back(tree_of(doc, c, sorted));
      return Value(std::move(a));
    }
    case Kind::Object: {
      Object o;
      o.reserve(n.count);
      // Small objects look keys up directly; large ones through an index, so a
      // document of many members stays linear.
      std::unordered_map<std::string_view, size_t> index;
      bool indexed = n.count > 16;
      std::vector<Member> members;
      members.reserve(n.count);
      for (uint32_t k = at + 1; k < n.next;) {
        uint32_t v = k + 1;
        std::string_view key = doc.str(doc.node(k));
        size_t found = SIZE_MAX;
        if (indexed) {
          auto it = index.find(key);
          if (it != index.end()) found = it->second;
        } else {
          for (size_t m = 0; m < members.size(); ++m)
            if (members[m].first == key) found = m;
        }
        if (found != SIZE_MAX) {
          members[found].second = tree_of(doc, v, sorted);  // last value, first place
        } else {
          if (indexed) index.emplace(key, members.size());
          members.emplace_back(std::string(key), tree_of(doc, v, sorted));
        }
        k = doc.node(v).next;
      }
      for (auto& m : members) o.push_back_unchecked(std::move(m.first), std::move(m.second));
      if (sorted) o.sort_keys();
      return Value(std::move(o));
    }
  }
  return Value();
}

Value Document::to_value(uint32_t at) const { return tree_of(*this, at, object_order() == ObjectOrder::Sorted); }

Value value_in_file_order(const Document& doc, uint32_t node) { return tree_of(doc, node, false); }

Result<Document> parse(std::string_view text) {
  Document d;
  if (text.size() >= UINT32_MAX) return std::unexpected(json_error("document too large"));
  d.text_.assign(text);
  Parser p(d);
  if (!p.run()) {
    Pos pos = d.pos(p.err_.offset);
    return std::unexpected(json_error(p.err_.message, error::JsonPos{pos.line, pos.column}));
  }
  return d;
}

Result<Value> parse_leading(std::string_view text) {
  Document d;
  if (text.size() >= UINT32_MAX) return std::unexpected(json_error("document too large"));
  d.text_.assign(text);
  Parser p(d);
  if (!p.run(true)) {
    Pos pos = d.pos(p.err_.offset);
    return std::unexpected(json_error(p.err_.message, error::JsonPos{pos.line, pos.column}));
  }
  return d.to_value();
}

Result<Value> parse_value(std::string_view text) {
  Document d = PL_TRY(parse(text));
  return d.to_value();
}

Result<Value> parse_json5(std::string_view text) { return Parser::json5_value(text); }

bool is_json(std::string_view text) { return parse(text).has_value(); }

std::optional<std::string> limit_passed(std::string_view text) {
  if (text.size() >= UINT32_MAX) return std::nullopt;
  Document d;
  d.text_.assign(text);
  Parser p(d);
  if (p.run()) return std::nullopt;
  const bool deep = std::strcmp(p.err_.message, kDepthLimit) == 0;
  if (!deep && std::strcmp(p.err_.message, kOutOfRange) != 0) return std::nullopt;
  Document again;
  again.text_.assign(text);
  Parser check(again);
  if (!check.syntax_only()) return std::nullopt;
  if (deep) return fmt::format("it nests deeper than {} levels", kMaxDepth);
  return std::string("it holds a number too large to read");
}

}  // namespace pl::json
