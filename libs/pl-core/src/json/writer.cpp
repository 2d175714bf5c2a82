// The compact and pretty JSON writers.
#include <charconv>
#include <cmath>
#include <cstring>

#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"

namespace pl::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t c) {
  const char buf[6] = {'\\', 'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15], kHex[c & 15]};
  out.append(buf, 6);
}

}  // namespace

void escape_string(std::string& out, std::string_view s) {
  out += '"';
  size_t run = 0;  // start of the pending stretch that needs no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t len = text::utf8_sequence(s, i);
      // C1 controls (lead byte C2), the line and paragraph separators and the
      // bidirectional controls (lead byte E2) are written as \uXXXX: JSON
      // read at a terminal, or pasted into a script, stays what it shows.
      if (len && (c == 0xC2 || c == 0xE2)) {
        size_t at = i;
        if (const char32_t scalar = text::decode_at(s, at); text::is_control_text(scalar)) {
          out.append(s.data() + run, i - run);
          append_u_escape(out, scalar);
          i += len - 1;
          run = i + 1;
          continue;
        }
      }
      if (len) {
        i += len - 1;
        continue;
      }
      // Bytes that are not UTF-8 (a path from the file system, say) become
      // U+FFFD, so that what is written always reads back as JSON.
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      run = i + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: append_u_escape(out, c);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest digits, then laid out as integer, decimal, or d.ddde±x for very
  // large and very small magnitudes.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view t(sci, static_cast<size_t>(r.ptr - sci));
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.remove_prefix(1);
  size_t epos = t.find('e');
  std::string digits;
  digits += t[0];
  if (epos > 1) digits.append(t.substr(2, epos - 2));  // skip "d."
  int exp10 = 0;
  std::from_chars(t.data() + epos + 1 + (t[epos + 1] == '+' ? 1 : 0), t.data() + t.size(), exp10);
  int len = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // value = 0.digits * 10^kk
  if (neg) out += '-';
  if (len <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - len), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(digits, static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void Writer::newline_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent(has_items_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(uint64_t u) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::number(double d) {
  before_value();
  append_number(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  escape_string(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::key(std::string_view k) {
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (style_ == Style::Pretty) newline_indent(has_items_.size());
  escape_string(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::close(char bracket) {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent(has_items_.size());
  out_ += bracket;
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() { close(']'); }

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: null(); break;
    case Value::Type::Bool: boolean(*v.as_bool()); break;
    case Value::Type::Int: integer(*v.as_i64()); break;
    case Value::Type::UInt: uinteger(*v.as_u64()); break;
    case Value::Type::Float: number(*v.as_f64()); break;
    case Value::Type::String: string(*v.as_string()); break;
    case Value::Type::Array:
      begin_array();
      for (const auto& item : *v.as_array()) value(item);
      end_array();
      break;
    case Value::Type::Object:
      begin_object();
      for (const auto& [k, item] : *v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      break;
  }
}

}  // namespace pl::json
