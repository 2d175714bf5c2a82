// Reading tool arguments and the schemas their records publish.
#include "pl/cli/mcp/args.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <shared_mutex>

#include "pl/base/locked.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::args {

namespace {

constexpr std::string_view kDraft = "https://json-schema.org/draft/2020-12/schema";

std::string refused(std::string_view expected, const json::Value& v) {
  return fmt::format("expected {}, got {}", expected, kind_word(v));
}

std::string invalid_type(const json::Value& v, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", given(v), wanted);
}

// A whole number of 64 bits in decimal, or none for any other value.
std::optional<std::string> whole_number(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::UInt: return std::to_string(*v.as_u64());
    case json::Value::Type::Int: return std::to_string(*v.as_i64());
    default: return std::nullopt;
  }
}

std::optional<bool> boolean_word(std::string_view s) {
  if (text::eq_ignore_ascii_case(s, "true")) return true;
  if (text::eq_ignore_ascii_case(s, "false")) return false;
  return std::nullopt;
}

// White space around it, one leading "+", then only digits of a u64.
std::optional<uint64_t> count_in(std::string_view s) {
  std::string_view t = text::trim_unicode(s);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::ranges::all_of(t, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

json::Value type_of(std::string_view word, bool nullable) {
  if (!nullable) return json::Value(word);
  return json::Value(json::Array{json::Value(word), json::Value("null")});
}

json::Value object_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.push_back_unchecked(std::string(k), v);
  return json::Value(std::move(o));
}

json::Value type_schema(Type type, bool nullable) {
  const json::Value string_items = object_of({{"type", json::Value("string")}});
  switch (type) {
    case Type::text: return object_of({{"type", type_of("string", nullable)}});
    case Type::flag: return object_of({{"type", type_of("boolean", nullable)}});
    case Type::count:
      return object_of({{"type", type_of("integer", nullable)}, {"format", json::Value("uint")}, {"minimum", 0}});
    case Type::run_id:
      return object_of({{"type", type_of("integer", nullable)}, {"format", json::Value("uint64")}, {"minimum", 0}});
    case Type::texts: return object_of({{"type", type_of("array", nullable)}, {"items", string_items}});
    case Type::text_map:
      return object_of({{"type", type_of("object", nullable)}, {"additionalProperties", string_items}});
  }
  return json::Value();
}

json::Value default_of(const FieldOps& f) {
  if (f.nullable) return json::Value();
  if (f.type == Type::texts) return json::Value(json::Array());
  return json::Value(false);
}

json::Value property_schema(const FieldOps& f) {
  json::Value p = f.schema != nullptr ? f.schema() : type_schema(f.type, f.nullable);
  json::Object& o = *p.as_object();
  if (!f.description.empty()) o.set("description", json::Value(model::said_on(f.description)));
  if (f.need == Need::default_) o.set("default", default_of(f));
  if (f.minimum) o.set("minimum", json::Value(*f.minimum));
  return p;
}

json::Value build_record_schema(const RecordOps& ops) {
  json::Object root;
  root.push_back_unchecked("type", json::Value("object"));
  json::Object properties;
  json::Array required;
  for (const FieldOps& f : ops.fields) {
    properties.push_back_unchecked(std::string(f.name), property_schema(f));
    if (f.need == Need::required) required.emplace_back(f.name);
  }
  if (!properties.empty()) root.push_back_unchecked("properties", json::Value(std::move(properties)));
  if (!required.empty()) root.push_back_unchecked("required", json::Value(std::move(required)));
  root.push_back_unchecked("title", json::Value(ops.name));
  root.push_back_unchecked("$schema", json::Value(kDraft));
  return json::sorted_deep(json::Value(std::move(root)));
}

json::Value build_input_schema(const RecordOps& ops) {
  json::Value v = *record_schema(ops);
  v.as_object()->erase("title");
  v.as_object()->erase("description");
  return v;
}

using Kept = std::map<const RecordOps*, std::shared_ptr<const json::Value>>;
struct Stores {
  Kept record;
  Kept input;
};

Locked<Stores, std::shared_mutex>& stores() {
  static auto* s = new Locked<Stores, std::shared_mutex>();  // never destroyed: tool threads may outlive main
  return *s;
}

// A lookup holds the read lock only; a miss builds with no lock held, and the
// first schema stored wins.
std::shared_ptr<const json::Value> kept(Kept Stores::*which, const RecordOps& ops,
                                        json::Value (*build)(const RecordOps&)) {
  auto found = stores().read([&](const Stores& s) -> std::shared_ptr<const json::Value> {
    auto it = (s.*which).find(&ops);
    return it == (s.*which).end() ? nullptr : it->second;
  });
  if (found && *found) return *found;
  auto built = std::make_shared<const json::Value>(build(ops));
  auto stored = stores().with([&](Stores& s) { return (s.*which).try_emplace(&ops, built).first->second; });
  return stored ? *stored : built;
}

// The members in byte order of their keys, whatever order the object keeps:
// the first refusal is then the same in every program.
std::vector<const json::Member*> by_key(const json::Object& o) {
  std::vector<const json::Member*> members;
  members.reserve(o.size());
  for (const auto& m : o) members.push_back(&m);
  std::ranges::sort(members, {}, [](const json::Member* m) -> std::string_view { return m->first; });
  return members;
}

std::string message(const RecordOps& ops, std::string_view tool, std::string_view path, std::string_view reason) {
  std::string out = path == "." ? fmt::format("Bad arguments for {}: {}.", tool, reason)
                                : fmt::format("Bad argument `{}` for {}: {}.", path, tool, reason);
  const auto labels = fields_of(*record_schema(ops));
  if (!labels.empty()) out += fmt::format(" Arguments of {}: {}.", tool, fmt::join(labels, ", "));
  return out;
}

}  // namespace

std::string_view kind_word(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null: return "null";
    case json::Value::Type::Bool: return "a boolean";
    case json::Value::Type::Int:
    case json::Value::Type::UInt:
    case json::Value::Type::Float: return "a number";
    case json::Value::Type::String: return "a string";
    case json::Value::Type::Array: return "a list";
    case json::Value::Type::Object: return "an object";
  }
  return "a value";
}

std::string given(const json::Value& v) {
  if (v.type() != json::Value::Type::Float) return json::In(v).found();
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, *v.as_f64());
  return fmt::format("floating point `{}`", std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

Checked<std::optional<bool>> opt_flag(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (auto b = v.as_bool()) return *b;
  if (const auto* s = v.as_string())
    if (auto b = boolean_word(*s)) return *b;
  return std::unexpected(refused("true or false", v));
}

Checked<bool> flag(const json::Value& v) {
  auto b = PL_TRY(opt_flag(v));
  return b.value_or(false);
}

Checked<std::optional<std::string>> opt_text(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return text(v);
}

Checked<std::string> text(const json::Value& v) {
  if (const auto* s = v.as_string()) return *s;
  if (auto n = whole_number(v)) return *n;
  return std::unexpected(refused("a string (or a whole number)", v));
}

Checked<std::optional<std::vector<std::string>>> opt_texts(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (const auto* s = v.as_string()) return std::vector<std::string>{*s};
  const auto* items = v.as_array();
  if (items == nullptr) return std::unexpected(refused("a list of strings", v));
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    const auto* s = item.as_string();
    if (s == nullptr) return std::unexpected(fmt::format("expected a list of strings, one was {}", kind_word(item)));
    out.push_back(*s);
  }
  return out;
}

Checked<std::optional<uint64_t>> opt_usize(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null: return std::nullopt;
    case json::Value::Type::UInt: return *v.as_u64();
    case json::Value::Type::Int:
    case json::Value::Type::Float: return std::unexpected(std::string("expected a whole number of 0 or more"));
    case json::Value::Type::String:
      if (auto n = count_in(*v.as_string())) return *n;
      return std::unexpected(fmt::format("expected a whole number, got \"{}\"", *v.as_string()));
    default: return std::unexpected(refused("a whole number", v));
  }
}

Checked<std::optional<std::string>> plain_text(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (const auto* s = v.as_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

Checked<std::optional<bool>> plain_flag(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (auto b = v.as_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

Checked<std::optional<uint64_t>> plain_u64(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Null: return std::nullopt;
    case json::Value::Type::UInt: return *v.as_u64();
    case json::Value::Type::Int: return std::unexpected(fmt::format("invalid value: {}, expected u64", given(v)));
    default: return std::unexpected(invalid_type(v, "u64"));
  }
}

std::expected<std::optional<std::map<std::string, std::string>>, Refusal> plain_text_map(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  const auto* o = v.as_object();
  if (o == nullptr) return std::unexpected(Refusal{{}, invalid_type(v, "a map")});
  std::map<std::string, std::string> out;
  for (const json::Member* m : by_key(*o)) {
    const auto* s = m->second.as_string();
    if (s == nullptr) return std::unexpected(Refusal{m->first, invalid_type(m->second, "a string")});
    out.emplace(m->first, *s);
  }
  return out;
}

json::Value string_or_integer() {
  return object_of({{"type", json::Value(json::Array{json::Value("string"), json::Value("integer")})}});
}

json::Value string_or_integer_opt() {
  return object_of(
      {{"type", json::Value(json::Array{json::Value("string"), json::Value("integer"), json::Value("null")})}});
}

std::expected<void, InvalidParams> read_record(const RecordOps& ops, std::string_view tool,
                                               const json::Object* arguments, void* record) {
  std::string path;
  std::string reason;
  std::vector<bool> given_keys(ops.fields.size(), false);
  if (arguments != nullptr) {
    for (const json::Member* m : by_key(*arguments)) {
      auto field = std::ranges::find(ops.fields, std::string_view(m->first), &FieldOps::name);
      if (field == ops.fields.end()) continue;
      given_keys[static_cast<size_t>(field - ops.fields.begin())] = true;
      auto read = field->read(field->reader, m->second, record);
      if (!read) {
        path = read.error().key.empty() ? std::string(field->name) : fmt::format("{}.{}", field->name, read.error().key);
        reason = std::move(read.error().reason);
        break;
      }
    }
  }
  if (path.empty()) {
    for (size_t i = 0; i < ops.fields.size(); ++i) {
      if (ops.fields[i].need == Need::required && !given_keys[i]) {
        path = ".";
        reason = fmt::format("missing field `{}`", ops.fields[i].name);
        break;
      }
    }
  }
  if (path.empty()) return {};
  return std::unexpected(InvalidParams{message(ops, tool, path, reason)});
}

json::Value record_to_value(const RecordOps& ops, const void* record) {
  json::Object o;
  o.reserve(ops.fields.size());
  for (const FieldOps& f : ops.fields) o.push_back_unchecked(std::string(f.name), f.to_value(record));
  return json::Value(std::move(o));
}

std::vector<std::string> fields_of(const json::Value& schema) {
  std::vector<std::string_view> required;
  if (const json::Value* r = schema.find("required"); r != nullptr && r->as_array() != nullptr)
    for (const auto& item : *r->as_array())
      if (const auto* s = item.as_string()) required.push_back(*s);
  std::vector<std::string> labels;
  const json::Value* properties = schema.find("properties");
  if (properties == nullptr || properties->as_object() == nullptr) return labels;
  for (const json::Member* m : by_key(*properties->as_object())) {
    const bool needed = std::ranges::find(required, std::string_view(m->first)) != required.end();
    labels.push_back(needed ? m->first + " (required)" : m->first);
  }
  return labels;
}

std::shared_ptr<const json::Value> record_schema(const RecordOps& ops) {
  return kept(&Stores::record, ops, build_record_schema);
}

std::shared_ptr<const json::Value> input_schema(const RecordOps& ops) {
  return kept(&Stores::input, ops, build_input_schema);
}

}  // namespace pl::cli::args
