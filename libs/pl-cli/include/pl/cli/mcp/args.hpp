#pragma once
// The arguments of the MCP tools: the readers that make a record from a call's
// "arguments" object, forgiving in the ways coding agents write values, the
// message that names what was wrong, and the JSON Schema a record publishes.
// A record declares its fields once (records.hpp) and both its reading and
// its schemas come from that one table, so the two never disagree.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::cli::args {

// How a refused value is named: "null", "a boolean", "a number", "a string",
// "a list", "an object".
std::string_view kind_word(const json::Value& v);

// The six readers. Each refusal is a reason without a final full stop.
// true/false, or the two words in any ASCII case; null is false.
Checked<bool> flag(const json::Value& v);
Checked<std::optional<bool>> opt_flag(const json::Value& v);
// A string as it is, or a whole number of 64 bits in decimal.
Checked<std::string> text(const json::Value& v);
Checked<std::optional<std::string>> opt_text(const json::Value& v);
// A list of strings, or one string as a list of one.
Checked<std::optional<std::vector<std::string>>> opt_texts(const json::Value& v);
// An unsigned count, or a string holding one (white space around it and one
// leading "+" allowed).
Checked<std::optional<uint64_t>> opt_usize(const json::Value& v);

// The plain rules of a type: null is absent, anything else must already be
// of the type ("invalid type: {given}, expected {wanted}").
Checked<std::optional<std::string>> plain_text(const json::Value& v);
Checked<std::optional<bool>> plain_flag(const json::Value& v);
Checked<std::optional<uint64_t>> plain_u64(const json::Value& v);
// A failure inside the map names the key whose value was refused.
struct Refusal {
  std::string key;  // empty: the field itself
  std::string reason;
};
std::expected<std::optional<std::map<std::string, std::string>>, Refusal> plain_text_map(const json::Value& v);
// How a value is written in the plain rules' messages: "string \"ab\"",
// "integer `5`", "floating point `1.5`" (shortest form), "boolean `true`",
// "sequence", "map", "null".
std::string given(const json::Value& v);

// Property schemas for fields that take a string or a number.
json::Value string_or_integer();
json::Value string_or_integer_opt();

// ---------------------------------------------------------------- field tables

enum class Type : uint8_t { text, flag, count, run_id, texts, text_map };
enum class Reader : uint8_t { text, opt_text, opt_texts, flag, opt_flag, opt_usize, plain };
enum class Need : uint8_t { required, default_ };

// The type-erased table of one record, built once per record type.
struct FieldOps {
  std::string_view name;
  Type type;
  Reader reader;
  Need need;
  bool nullable;  // the member is optional: null in its schema type and default
  std::string_view description;
  json::Value (*schema)();  // replaces the type's property schema when set
  std::optional<uint64_t> minimum;
  std::expected<void, Refusal> (*read)(Reader, const json::Value&, void* record);
  json::Value (*to_value)(const void* record);
};
struct RecordOps {
  std::string_view name;
  std::span<const FieldOps> fields;
};

// Specialised per record with `static const RecordOps& ops();`.
template <class T>
struct Args;

// The refusal of a call's arguments: JSON-RPC invalid parameters, no data.
struct InvalidParams {
  static constexpr int code = -32602;
  std::string message;
};

// Reads an arguments object (nullptr: the call had none) into `record`,
// which holds the defaults. Keys are visited in byte order, unknown ones
// skipped; the first refusal ends reading, then the first missing required
// field in declaration order.
std::expected<void, InvalidParams> read_record(const RecordOps& ops, std::string_view tool,
                                               const json::Object* arguments, void* record);
// The record's fields in declaration order, absent values as null.
json::Value record_to_value(const RecordOps& ops, const void* record);

// The argument labels of a record schema: its properties in byte order, the
// required ones with " (required)".
std::vector<std::string> fields_of(const json::Value& schema);

// Built once per record and kept for the life of the process; keys in byte order.
// The record schema carries "title" and "$schema".
std::shared_ptr<const json::Value> record_schema(const RecordOps& ops);
// What a tool publishes: the record schema without "title" and top-level "description".
std::shared_ptr<const json::Value> input_schema(const RecordOps& ops);

// A tool's argument record, read from the call.
template <class T>
struct Parameters {
  T value{};

  static std::expected<Parameters, InvalidParams> from_call(std::string_view tool, const json::Object* arguments) {
    Parameters p;
    auto read = read_record(Args<T>::ops(), tool, arguments, &p.value);
    if (!read) return std::unexpected(std::move(read).error());
    return p;
  }
  static std::shared_ptr<const json::Value> schema() { return input_schema(Args<T>::ops()); }
};

// ---------------------------------------------------------------- declaring a record

// One field of a record's table:
//   Arg<&ListJobsArgs::limit>{"limit", Type::count, Reader::opt_usize, Need::default_, "How many ..."}
template <auto Member>
struct Arg {
  std::string_view name;
  Type type;
  Reader reader;
  Need need;
  std::string_view description = {};
  json::Value (*schema)() = nullptr;
  std::optional<uint64_t> minimum = {};
};

namespace detail {
template <auto M>
struct member_of;
template <class C, class F, F C::*M>
struct member_of<M> {
  using Owner = C;
  using Type = F;
};
template <class T>
struct is_opt : std::false_type {};
template <class T>
struct is_opt<std::optional<T>> : std::true_type {};

using Texts = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;

// The member types each value type and reader may fill; a required field is a
// text read by `text`.
template <class F>
constexpr bool type_fits(Type type, Reader reader, Need need) {
  const bool required = need == Need::required;
  if constexpr (std::is_same_v<F, std::string>)
    return type == Type::text && reader == Reader::text && required;
  else if (required)
    return false;
  else if constexpr (std::is_same_v<F, std::optional<std::string>>)
    return type == Type::text && (reader == Reader::opt_text || reader == Reader::plain);
  else if constexpr (std::is_same_v<F, bool>)
    return type == Type::flag && reader == Reader::flag;
  else if constexpr (std::is_same_v<F, std::optional<bool>>)
    return type == Type::flag && (reader == Reader::opt_flag || reader == Reader::plain);
  else if constexpr (std::is_same_v<F, std::optional<uint64_t>>)
    return (type == Type::count && reader == Reader::opt_usize) || (type == Type::run_id && reader == Reader::plain);
  else if constexpr (std::is_same_v<F, Texts> || std::is_same_v<F, std::optional<Texts>>)
    return type == Type::texts && reader == Reader::opt_texts;
  else if constexpr (std::is_same_v<F, std::optional<TextMap>>)
    return type == Type::text_map && reader == Reader::plain;
  else
    return false;
}

template <class F>
std::expected<void, Refusal> read_member(Reader reader, const json::Value& v, F& out) {
  auto take = [&out](auto checked) -> std::expected<void, Refusal> {
    if (!checked) return std::unexpected(Refusal{{}, std::move(checked).error()});
    if constexpr (std::is_same_v<F, Texts>)
      out = std::move(*checked).value_or(Texts{});
    else
      out = std::move(*checked);
    return {};
  };
  if constexpr (std::is_same_v<F, std::string>) {
    return take(text(v));
  } else if constexpr (std::is_same_v<F, std::optional<std::string>>) {
    return reader == Reader::plain ? take(plain_text(v)) : take(opt_text(v));
  } else if constexpr (std::is_same_v<F, bool>) {
    return take(flag(v));
  } else if constexpr (std::is_same_v<F, std::optional<bool>>) {
    return reader == Reader::plain ? take(plain_flag(v)) : take(opt_flag(v));
  } else if constexpr (std::is_same_v<F, std::optional<uint64_t>>) {
    return reader == Reader::plain ? take(plain_u64(v)) : take(opt_usize(v));
  } else if constexpr (std::is_same_v<F, Texts> || std::is_same_v<F, std::optional<Texts>>) {
    return take(opt_texts(v));
  } else {
    static_assert(std::is_same_v<F, std::optional<TextMap>>);
    auto m = plain_text_map(v);
    if (!m) return std::unexpected(std::move(m).error());
    out = std::move(*m);
    return {};
  }
}

template <class F>
json::Value member_value(const F& v) {
  if constexpr (is_opt<F>::value) {
    return v ? member_value(*v) : json::Value();
  } else if constexpr (std::is_same_v<F, Texts>) {
    json::Array a(v.begin(), v.end());
    return json::Value(std::move(a));
  } else if constexpr (std::is_same_v<F, TextMap>) {
    json::Object o;
    for (const auto& [k, item] : v) o.push_back_unchecked(k, json::Value(item));  // the map's byte order
    return json::Value(std::move(o));
  } else {
    return json::Value(v);
  }
}

template <auto M>
FieldOps field_ops(const Arg<M>& a) {
  using O = typename member_of<M>::Owner;
  using F = typename member_of<M>::Type;
  return FieldOps{
      a.name,
      a.type,
      a.reader,
      a.need,
      is_opt<F>::value,
      a.description,
      a.schema,
      a.minimum,
      [](Reader r, const json::Value& v, void* o) { return read_member<F>(r, v, static_cast<O*>(o)->*M); },
      [](const void* o) { return member_value(static_cast<const O*>(o)->*M); },
  };
}

template <class T, auto M>
constexpr bool fits(const Arg<M>& a) {
  return std::is_same_v<typename member_of<M>::Owner, T> && type_fits<typename member_of<M>::Type>(a.type, a.reader, a.need);
}
}  // namespace detail

// The table of record T from its fields (a constexpr tuple of Arg), checked
// at compile time: each reader fits its member's type.
template <class T, const auto& Fields>
const RecordOps& table(std::string_view name) {
  static_assert(std::apply([](const auto&... f) { return (detail::fits<T>(f) && ...); }, Fields),
                "a field's value type, reader or need does not fit its member");
  static const auto fields =
      std::apply([](const auto&... f) { return std::array<FieldOps, sizeof...(f)>{detail::field_ops(f)...}; }, Fields);
  static const RecordOps ops{name, fields};
  return ops;
}

}  // namespace pl::cli::args
