#pragma once
// Reading and writing records as JSON: the machinery behind the declarations
// of record.hpp. Only files that read or write JSON include it. A record
// declares its fields once:
//
//   template <> struct pl::json::Record<model::CommandSpec> {
//     static constexpr std::string_view name = "CommandSpec";
//     static constexpr auto fields = std::make_tuple(
//         Field<&model::CommandSpec::program>{"program", Need::Required},
//         Field<&model::CommandSpec::args>{"args", Need::Default});
//   };
//
// and one type-erased reader and writer (codec.cpp) serve every record; the
// templates here only build a table of small functions per record type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::json {

class Document;
enum class Kind : uint8_t;

// ---------------------------------------------------------------- writing

class Writer {
 public:
  enum class Style { Compact, Pretty };
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void null();
  void boolean(bool b);
  void integer(int64_t i);
  void uinteger(uint64_t u);
  void number(double d);  // not finite: null
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);

 private:
  void before_value();
  void newline_indent(size_t depth);
  void close(char bracket);
  std::string& out_;
  Style style_;
  std::vector<bool> has_items_;  // one per open container
  bool after_key_ = false;
};

// Quote, backslash, \b \f \n \r \t; the other C0 controls, DEL, the C1
// controls, U+2028/9 and the bidirectional controls (text::is_control_text)
// as \uXXXX; the rest raw UTF-8, slash unescaped. Appends the quoted string.
void escape_string(std::string& out, std::string_view s);
// The number form of the writers: shortest round trip, ".0" on integral values.
void append_number(std::string& out, double d);

// ---------------------------------------------------------------- reading

// A value being read: a node of a parsed text (errors carry positions) or a
// Value (errors carry none).
class In {
 public:
  In(const Document& doc, uint32_t node) : doc_(&doc), node_(node) {}
  explicit In(const Value& v) : val_(&v) {}

  Kind kind() const;
  bool from_text() const { return doc_ != nullptr; }
  bool is_null() const;

  bool boolean() const;
  int64_t i64() const;
  uint64_t u64() const;
  double f64() const;
  std::string_view str() const;
  size_t size() const;  // elements or members

  // Walks the elements of an array or the members of an object, in order
  // (repeated keys kept).
  class Cursor;
  Cursor cursor() const;

  // What was found, as the messages name it: "null", "boolean `true`",
  // "integer `3`", "floating point `1.5`", "string \"ab\"", "sequence", "map".
  std::string found() const;
  // "invalid type: {found}, expected {expected}" where the value stands.
  Error type_error(std::string_view expected) const;
  // "invalid value: {found}, expected {expected}".
  Error value_error(std::string_view expected) const;
  // A message placed where the value stands: after a scalar, before an opening bracket.
  Error error(std::string message) const;
  // A message placed after the value (after the closing bracket).
  Error error_after(std::string message) const;
  // A message placed at a given offset of the text (ignored for trees).
  Error error_at(std::string message, uint32_t offset) const;
  uint32_t start_offset() const;
  uint32_t end_offset() const;

  // Every error of this value and below is reported after this value's end
  // (internally tagged unions read from buffered members).
  In pinned_after() const;
  Value to_value() const;

 private:
  In() = default;
  const Document* doc_ = nullptr;
  const Value* val_ = nullptr;
  uint32_t node_ = 0;
  uint32_t pin_ = UINT32_MAX;
};

class In::Cursor {
 public:
  bool next_element(In& out);
  bool next_member(std::string_view& key, In& value, uint32_t& key_end);

 private:
  friend class In;
  In parent_;
  uint32_t at_ = 0;  // node index (text) or element index (tree)
  uint32_t left_ = 0;
  explicit Cursor(const In& p) : parent_(p) {}
};

// The type-erased table of a record.
struct FieldOps {
  std::string_view key;
  Need need;
  Emit emit;
  bool may_leave_off;
  Status (*read)(In, void*);
  void (*write)(Writer&, const void*);
  Value (*to_value)(const void*);
  bool (*absent)(const void*);
};
struct RecordOps {
  std::string_view name;
  const FieldOps* fields;
  size_t count;
};

// `expected` replaces "struct {name}" (for example "struct variant Source::GitHub").
Status read_record(In in, const RecordOps& ops, void* obj, std::string_view expected = {});
void write_record(Writer& w, const RecordOps& ops, const void* obj);
// The members only, for callers that write a tag before them.
void write_fields(Writer& w, const RecordOps& ops, const void* obj);
void fields_to_object(Object& out, const RecordOps& ops, const void* obj);

// Enums: the index of the variant named by a string, or by the key of an
// object with one member (its value must be null for a unit variant).
Result<size_t> read_unit_enum(In in, std::span<const std::string_view> names);
struct EnumTag {
  size_t index;
  std::optional<In> payload;  // the member's value in the object form
};
// Only the name, for enums with newtype variants; the caller checks the payload.
Result<EnumTag> read_enum_tag(In in, std::span<const std::string_view> names);
// "unknown variant `{}`, expected ..." text.
std::string unknown_variant(std::string_view word, std::span<const std::string_view> names);
// Internally tagged unions: the index of the word under `tag`. Errors are
// reported after the object; read the variant from in.pinned_after().
Result<size_t> read_union_tag(In in, std::string_view tag, std::span<const std::string_view> words,
                              std::string_view union_name);

// Parses text and hands the root to fn; parse errors carry positions.
Status with_parsed(std::string_view text, Status (*fn)(In, void*), void* ctx);

// Primitive readers.
Status read_into(In in, std::string& out);
Status read_into(In in, bool& out);
Status read_into(In in, unsigned long& out);
Status read_into(In in, unsigned long long& out);
Status read_into(In in, unsigned int& out);
Status read_into(In in, unsigned short& out);
Status read_into(In in, long& out);
Status read_into(In in, long long& out);
Status read_into(In in, int& out);
Status read_into(In in, double& out);
Status read_into(In in, Value& out);
Status expect_array(In in);   // "a sequence"
Status expect_object(In in);  // "a map"

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T, class C, class A>
struct is_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
concept HasRecord = requires { Record<T>::fields; };
template <class T>
concept HasEnum = requires { Enum<T>::names; };
template <class T>
concept HasCodec = !requires { Codec<T>::undeclared; };

template <auto M>
struct member_traits;
template <class C, class F, F C::*M>
struct member_traits<M> {
  using Owner = C;
  using Type = F;
};
template <class T>
bool is_absent(const T& v) {
  if constexpr (is_optional<T>::value)
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}
}  // namespace detail

template <class T>
const RecordOps& record_ops();

template <class T>
Status read_into(In in, T& out) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    return Codec<T>::read(in, out);
  } else if constexpr (HasRecord<T>) {
    return read_record(in, record_ops<T>(), &out);
  } else if constexpr (HasEnum<T>) {
    size_t i = PL_TRY(read_unit_enum(in, Enum<T>::names));
    out = static_cast<T>(i);
    return ok();
  } else if constexpr (is_optional<T>::value) {
    if (in.is_null()) {
      out.reset();
      return ok();
    }
    out.emplace();
    return read_into(in, *out);
  } else if constexpr (is_vector<T>::value) {
    PL_TRY(expect_array(in));
    out.clear();
    out.reserve(in.size());
    auto c = in.cursor();
    In item = in;
    while (c.next_element(item)) PL_TRY(read_into(item, out.emplace_back()));
    return ok();
  } else if constexpr (is_set<T>::value) {
    PL_TRY(expect_array(in));
    out.clear();
    auto c = in.cursor();
    In item = in;
    while (c.next_element(item)) {
      typename T::value_type v{};
      PL_TRY(read_into(item, v));
      out.insert(std::move(v));
    }
    return ok();
  } else if constexpr (is_map<T>::value) {
    PL_TRY(expect_object(in));
    out.clear();
    auto c = in.cursor();
    std::string_view key;
    In item = in;
    uint32_t key_end = 0;
    while (c.next_member(key, item, key_end)) {
      typename T::mapped_type v{};
      PL_TRY(read_into(item, v));
      out.insert_or_assign(std::string(key), std::move(v));  // a repeated key keeps the last value
    }
    return ok();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare Record<T>, Enum<T> or Codec<T>");
  }
}

template <class T>
Result<T> read(In in) {
  T out{};
  PL_TRY(read_into(in, out));
  return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  PL_TRY(with_parsed(text, [](In in, void* p) -> Status { return read_into(in, *static_cast<T*>(p)); }, &out));
  return out;
}

template <class T>
Result<T> from_value(const Value& v) {
  return read<T>(In(v));
}

template <class T>
void write(Writer& w, const T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    Codec<T>::write(w, v);
  } else if constexpr (HasRecord<T>) {
    write_record(w, record_ops<T>(), &v);
  } else if constexpr (HasEnum<T>) {
    w.string(Enum<T>::names[static_cast<size_t>(v)]);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.uinteger(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(v);
  } else if constexpr (is_optional<T>::value) {
    if (v)
      write(w, *v);
    else
      w.null();
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    w.begin_array();
    for (const auto& item : v) write(w, item);
    w.end_array();
  } else if constexpr (is_map<T>::value) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      write(w, item);
    }
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare Record<T>, Enum<T> or Codec<T>");
  }
}

// Objects of records follow object_order(); maps come out in key order.
template <class T>
Value to_value(const T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    return Codec<T>::to_value(v);
  } else if constexpr (HasRecord<T>) {
    Object o;
    fields_to_object(o, record_ops<T>(), &v);
    return Value(std::move(o));
  } else if constexpr (HasEnum<T>) {
    return Value(Enum<T>::names[static_cast<size_t>(v)]);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Value(v);
  } else if constexpr (is_optional<T>::value) {
    return v ? to_value(*v) : Value();
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    Array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(to_value(item));
    return Value(std::move(a));
  } else if constexpr (is_map<T>::value) {
    Object o;
    o.reserve(v.size());
    for (const auto& [k, item] : v) o.push_back_unchecked(k, to_value(item));
    return Value(std::move(o));
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type: declare Record<T>, Enum<T> or Codec<T>");
  }
}

// Record order; two-space indent, no final newline.
template <class T>
std::string to_pretty(const T& v) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  write(w, v);
  return out;
}

template <class T>
std::string to_compact(const T& v) {
  std::string out;
  Writer w(out);
  write(w, v);
  return out;
}

namespace detail {
template <auto M>
FieldOps field_ops(const Field<M>& f) {
  using O = typename member_traits<M>::Owner;
  using F = typename member_traits<M>::Type;
  return FieldOps{
      f.key,
      f.need,
      f.emit,
      f.may_leave_off,
      [](In in, void* o) -> Status { return read_into(in, static_cast<O*>(o)->*M); },
      [](Writer& w, const void* o) { write<F>(w, static_cast<const O*>(o)->*M); },
      [](const void* o) -> Value { return to_value<F>(static_cast<const O*>(o)->*M); },
      [](const void* o) -> bool { return is_absent(static_cast<const O*>(o)->*M); },
  };
}
}  // namespace detail

template <class T>
const RecordOps& record_ops() {
  static const auto table = std::apply(
      [](const auto&... f) { return std::array<FieldOps, sizeof...(f)>{detail::field_ops(f)...}; },
      Record<T>::fields);
  static const RecordOps ops{Record<T>::name, table.data(), table.size()};
  return ops;
}

// Helpers for internally tagged unions written by a Codec: the tag first, then
// the variant's own fields.
template <class V>
void write_tagged(Writer& w, std::string_view tag, std::string_view word, const V& v) {
  w.begin_object();
  w.key(tag);
  w.string(word);
  write_fields(w, record_ops<V>(), &v);
  w.end_object();
}
template <class V>
Value tagged_to_value(std::string_view tag, std::string_view word, const V& v) {
  Object o;
  o.set(std::string(tag), Value(word));
  fields_to_object(o, record_ops<V>(), &v);
  return Value(std::move(o));
}
// The reading side: once read_union_tag has picked V, its own fields come from
// `body` (the in.pinned_after() of the object) and the V is stored in `out`,
// the union or its variant member. Errors name it "struct variant {name}".
template <class V, class Out>
Status read_tagged(In body, Out& out) {
  static const std::string expected = "struct variant " + std::string(Record<V>::name);
  V v;
  PL_TRY(read_record(body, record_ops<V>(), &v, expected));
  out = std::move(v);
  return ok();
}

}  // namespace pl::json
