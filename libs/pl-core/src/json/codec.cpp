// The record codec: the reading rules written once for every record, the
// primitive readers, enums and internally tagged unions.
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/json/path.hpp"

namespace pl::json {

namespace {
bool is_container(Kind k) { return k == Kind::Array || k == Kind::Object; }

// Debug-style quoting of a string for "string \"ab\"".
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

// Plain decimal, shortest round trip, ".0" on integral values (found texts).
std::string plain_float(double d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos && out.find_first_of("ni") == std::string::npos) out += ".0";
  return out;
}
}  // namespace

// ---------------------------------------------------------------- In

Kind In::kind() const {
  if (doc_) return doc_->node(node_).kind;
  return static_cast<Kind>(val_->type());
}

bool In::is_null() const { return kind() == Kind::Null; }

bool In::boolean() const { return doc_ ? doc_->node(node_).flag : *val_->as_bool(); }

int64_t In::i64() const {
  if (doc_) return doc_->node(node_).i;
  return *val_->as_i64();
}

uint64_t In::u64() const {
  if (doc_) return doc_->node(node_).u;
  return *val_->as_u64();
}

double In::f64() const {
  if (doc_) {
    const auto& n = doc_->node(node_);
    if (n.kind == Kind::Int) return static_cast<double>(n.i);
    if (n.kind == Kind::UInt) return static_cast<double>(n.u);
    return n.d;
  }
  return *val_->as_f64();
}

std::string_view In::str() const {
  if (doc_) return doc_->str(doc_->node(node_));
  return *val_->as_string();
}

size_t In::size() const {
  if (doc_) return doc_->node(node_).count;
  if (auto* a = val_->as_array()) return a->size();
  if (auto* o = val_->as_object()) return o->size();
  return 0;
}

In::Cursor In::cursor() const {
  Cursor c(*this);
  c.left_ = static_cast<uint32_t>(size());
  c.at_ = doc_ ? node_ + 1 : 0;
  return c;
}

bool In::Cursor::next_element(In& out) {
  if (left_ == 0) return false;
  --left_;
  out = In();
  out.pin_ = parent_.pin_;
  if (parent_.doc_) {
    out.doc_ = parent_.doc_;
    out.node_ = at_;
    at_ = parent_.doc_->node(at_).next;
  } else {
    out.val_ = &(*parent_.val_->as_array())[at_++];
  }
  return true;
}

bool In::Cursor::next_member(std::string_view& key, In& value, uint32_t& key_end) {
  if (left_ == 0) return false;
  --left_;
  value = In();
  value.pin_ = parent_.pin_;
  if (parent_.doc_) {
    const Document& d = *parent_.doc_;
    const auto& k = d.node(at_);
    key = d.str(k);
    key_end = k.end;
    value.doc_ = &d;
    value.node_ = at_ + 1;
    at_ = d.node(at_ + 1).next;
  } else {
    const Member& m = *(parent_.val_->as_object()->begin() + at_++);
    key = m.first;
    key_end = 0;
    value.val_ = &m.second;
  }
  return true;
}

std::string In::found() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return fmt::format("integer `{}`", i64());
    case Kind::UInt: return fmt::format("integer `{}`", u64());
    case Kind::Float: return fmt::format("floating point `{}`", plain_float(f64()));
    case Kind::String: return "string " + debug_quote(str());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

uint32_t In::start_offset() const { return doc_ ? doc_->node(node_).start : 0; }
uint32_t In::end_offset() const { return doc_ ? doc_->node(node_).end : 0; }

Error In::error_at(std::string message, uint32_t offset) const {
  if (!doc_) return json_error(std::move(message));
  if (pin_ != UINT32_MAX) offset = pin_;
  Pos p = doc_->pos(offset);
  return json_error(std::move(message), error::JsonPos{p.line, p.column});
}

Error In::error(std::string message) const {
  return error_at(std::move(message), is_container(kind()) ? start_offset() : end_offset());
}

Error In::error_after(std::string message) const { return error_at(std::move(message), end_offset()); }

Error In::type_error(std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", found(), expected));
}

Error In::value_error(std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", found(), expected));
}

In In::pinned_after() const {
  In out = *this;
  if (doc_ && pin_ == UINT32_MAX) out.pin_ = end_offset();
  return out;
}

Value In::to_value() const { return doc_ ? doc_->to_value(node_) : *val_; }

Status with_parsed(std::string_view text, Status (*fn)(In, void*), void* ctx) {
  Document d = PL_TRY(parse(text));
  return fn(In(d, d.root()), ctx);
}

// ---------------------------------------------------------------- primitives

Status read_into(In in, std::string& out) {
  if (in.kind() != Kind::String) return std::unexpected(in.type_error("a string"));
  out.assign(in.str());
  return ok();
}

Status read_into(In in, bool& out) {
  if (in.kind() != Kind::Bool) return std::unexpected(in.type_error("a boolean"));
  out = in.boolean();
  return ok();
}

namespace {
template <class U>
Status read_unsigned(In in, U& out, std::string_view name) {
  switch (in.kind()) {
    case Kind::UInt:
      if (in.u64() > std::numeric_limits<U>::max()) return std::unexpected(in.value_error(name));
      out = static_cast<U>(in.u64());
      return ok();
    case Kind::Int: return std::unexpected(in.value_error(name));
    default: return std::unexpected(in.type_error(name));
  }
}

template <class S>
Status read_signed(In in, S& out, std::string_view name) {
  switch (in.kind()) {
    case Kind::UInt:
      if (in.u64() > static_cast<uint64_t>(std::numeric_limits<S>::max())) return std::unexpected(in.value_error(name));
      out = static_cast<S>(in.u64());
      return ok();
    case Kind::Int:
      if (in.i64() < std::numeric_limits<S>::min()) return std::unexpected(in.value_error(name));
      out = static_cast<S>(in.i64());
      return ok();
    default: return std::unexpected(in.type_error(name));
  }
}
}  // namespace

Status read_into(In in, unsigned long& out) { return read_unsigned(in, out, "u64"); }
Status read_into(In in, unsigned long long& out) { return read_unsigned(in, out, "u64"); }
Status read_into(In in, unsigned int& out) { return read_unsigned(in, out, "u32"); }
Status read_into(In in, unsigned short& out) { return read_unsigned(in, out, "u16"); }
Status read_into(In in, long& out) { return read_signed(in, out, "i64"); }
Status read_into(In in, long long& out) { return read_signed(in, out, "i64"); }
Status read_into(In in, int& out) { return read_signed(in, out, "i32"); }

Status read_into(In in, double& out) {
  switch (in.kind()) {
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float: out = in.f64(); return ok();
    default: return std::unexpected(in.type_error("f64"));
  }
}

Status read_into(In in, Value& out) {
  out = in.to_value();
  return ok();
}

Status read_path(In in, std::filesystem::path& out) {
  if (in.kind() != Kind::String) return std::unexpected(in.type_error("path string"));
  out = std::filesystem::path(std::string(in.str()));
  return ok();
}

Status expect_array(In in) {
  if (in.kind() != Kind::Array) return std::unexpected(in.type_error("a sequence"));
  return ok();
}

Status expect_object(In in) {
  if (in.kind() != Kind::Object) return std::unexpected(in.type_error("a map"));
  return ok();
}

// ---------------------------------------------------------------- records

Status read_record(In in, const RecordOps& ops, void* obj, std::string_view expected) {
  std::string what = expected.empty() ? fmt::format("struct {}", ops.name) : std::string(expected);
  const size_t n_fields = ops.count;
  if (in.kind() == Kind::Object) {
    // Most records have few fields; the vector is only for large ones.
    bool small[64] = {};
    std::vector<bool> large;
    if (n_fields > 64) large.resize(n_fields);
    auto seen = [&](size_t i) -> bool { return n_fields > 64 ? large[i] : small[i]; };
    auto mark = [&](size_t i) {
      if (n_fields > 64)
        large[i] = true;
      else
        small[i] = true;
    };
    auto c = in.cursor();
    std::string_view key;
    In value = in;
    uint32_t key_end = 0;
    while (c.next_member(key, value, key_end)) {
      size_t f = 0;
      while (f < n_fields && ops.fields[f].key != key) ++f;
      if (f == n_fields) continue;  // not a field: skipped
      if (seen(f)) return std::unexpected(in.error_at(fmt::format("duplicate field `{}`", key), key_end));
      mark(f);
      PL_TRY(ops.fields[f].read(value, obj));
    }
    for (size_t f = 0; f < n_fields; ++f)
      if (!seen(f) && ops.fields[f].need == Need::Required)
        return std::unexpected(in.error_after(fmt::format("missing field `{}`", ops.fields[f].key)));
    return ok();
  }
  if (in.kind() == Kind::Array) {
    size_t n = in.size();
    auto c = in.cursor();
    In item = in;
    for (size_t f = 0; f < n_fields && c.next_element(item); ++f) PL_TRY(ops.fields[f].read(item, obj));
    if (n > n_fields)
      return std::unexpected(in.error_after(fmt::format("invalid length {}, expected fewer elements in array", n)));
    for (size_t f = n; f < n_fields; ++f) {
      const FieldOps& fo = ops.fields[f];
      bool may_miss = fo.need == Need::Default || (fo.need == Need::Optional && fo.may_leave_off);
      if (!may_miss)
        return std::unexpected(
            in.error_after(fmt::format("invalid length {}, expected {} with {} elements", n, what, n_fields)));
    }
    return ok();
  }
  return std::unexpected(in.type_error(what));
}

void write_fields(Writer& w, const RecordOps& ops, const void* obj) {
  for (size_t f = 0; f < ops.count; ++f) {
    const FieldOps& fo = ops.fields[f];
    if ((fo.emit == Emit::OmitIfAbsent || fo.emit == Emit::OmitIfEmpty) && fo.absent(obj)) continue;
    w.key(fo.key);
    fo.write(w, obj);
  }
}

void write_record(Writer& w, const RecordOps& ops, const void* obj) {
  w.begin_object();
  write_fields(w, ops, obj);
  w.end_object();
}

void fields_to_object(Object& out, const RecordOps& ops, const void* obj) {
  for (size_t f = 0; f < ops.count; ++f) {
    const FieldOps& fo = ops.fields[f];
    if ((fo.emit == Emit::OmitIfAbsent || fo.emit == Emit::OmitIfEmpty) && fo.absent(obj)) continue;
    out.set(std::string(fo.key), fo.to_value(obj));
  }
}

// ---------------------------------------------------------------- enums

std::string unknown_variant(std::string_view word, std::span<const std::string_view> names) {
  std::string list;
  if (names.empty()) {
    list = "no variants";
  } else if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", word, list);
}

namespace {
std::optional<size_t> index_of(std::string_view word, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == word) return i;
  return std::nullopt;
}
}  // namespace

Result<EnumTag> read_enum_tag(In in, std::span<const std::string_view> names) {
  if (in.kind() == Kind::String) {
    auto i = index_of(in.str(), names);
    if (!i) return std::unexpected(in.error(unknown_variant(in.str(), names)));
    return EnumTag{*i, std::nullopt};
  }
  if (in.kind() == Kind::Object && in.size() == 1) {
    auto c = in.cursor();
    std::string_view key;
    In value = in;
    uint32_t key_end = 0;
    c.next_member(key, value, key_end);
    auto i = index_of(key, names);
    if (!i) return std::unexpected(in.error_at(unknown_variant(key, names), key_end));
    return EnumTag{*i, value};
  }
  if (in.from_text()) {
    // The text reader takes an enum as a string or a one-member object only.
    uint32_t at = in.start_offset() + 1;
    if (in.kind() == Kind::Object && in.size() > 1) {
      auto c = in.cursor();
      std::string_view key;
      In value = in;
      uint32_t key_end = 0;
      c.next_member(key, value, key_end);
      at = value.end_offset();
    } else if (in.kind() == Kind::Object) {
      at = in.end_offset();
    }
    return std::unexpected(in.error_at("expected value", at));
  }
  if (in.kind() == Kind::Object) return std::unexpected(in.error("invalid value: map, expected map with a single key"));
  return std::unexpected(in.type_error("string or map"));
}

Result<size_t> read_unit_enum(In in, std::span<const std::string_view> names) {
  EnumTag tag = PL_TRY(read_enum_tag(in, names));
  if (tag.payload && !tag.payload->is_null()) return std::unexpected(tag.payload->type_error("unit"));
  return tag.index;
}

Result<size_t> read_union_tag(In in, std::string_view tag, std::span<const std::string_view> words,
                              std::string_view union_name) {
  In pinned = in.pinned_after();
  if (in.kind() != Kind::Object)
    return std::unexpected(pinned.type_error(fmt::format("internally tagged enum {}", union_name)));
  std::optional<size_t> found;
  auto c = pinned.cursor();
  std::string_view key;
  In value = pinned;
  uint32_t key_end = 0;
  while (c.next_member(key, value, key_end)) {
    if (key != tag) continue;
    if (found) return std::unexpected(pinned.error(fmt::format("duplicate field `{}`", tag)));
    if (value.kind() != Kind::String) return std::unexpected(value.type_error("variant identifier"));
    auto i = index_of(value.str(), words);
    if (!i) return std::unexpected(value.error(unknown_variant(value.str(), words)));
    found = i;
  }
  if (!found) return std::unexpected(pinned.error(fmt::format("missing field `{}`", tag)));
  return *found;
}

}  // namespace pl::json
